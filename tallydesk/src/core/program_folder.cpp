#include "core/program_folder.h"

#include <QCoreApplication>

namespace tallydesk {

namespace {
QString &replacement()
{
    static QString folder;
    return folder;
}
} // namespace

QString programFolder()
{
    return replacement().isEmpty() ? QCoreApplication::applicationDirPath() : replacement();
}

void setProgramFolder(const QString &folder)
{
    replacement() = folder;
}

} // namespace tallydesk
