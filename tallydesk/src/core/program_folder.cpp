/*
 * Picks the folder the console writes beside itself. programFolder returns the replacement set by
 * setProgramFolder when it is not empty; otherwise writableProgramFolder chooses between the
 * executable's folder and the data folder, and the data folder is created when chosen.
 */
#include "core/program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace tallydesk {

namespace {
// The replacement set by setProgramFolder; a function-local static, empty until first set.
QString &replacement()
{
    static QString folder;
    return folder;
}

bool underSystemFolder(const QString &folder)
{
    // A root matches only at a path boundary: /usr/lib is under /usr, /usrlocal is not.
    for (const char *root : {"/usr", "/bin", "/sbin"}) {
        const QString name = QString::fromLatin1(root);
        if (folder == name || folder.startsWith(name + QLatin1Char('/')))
            return true;
    }
    return false;
}
} // namespace

QString writableProgramFolder(const QString &executableFolder, const QString &dataFolder)
{
    const QFileInfo info(executableFolder);
    if (dataFolder.isEmpty()) // nowhere else to go
        return executableFolder;
    // cleanPath first, so that /usr/./bin or a trailing slash is still seen as a system folder.
    if (!underSystemFolder(QDir::cleanPath(executableFolder)) && info.isDir() && info.isWritable())
        return executableFolder;
    return dataFolder;
}

QString programFolder()
{
    if (!replacement().isEmpty())
        return replacement();
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString folder = writableProgramFolder(QCoreApplication::applicationDirPath(), data);
    // The data folder may not exist before the first file goes there.
    if (folder == data && !data.isEmpty())
        QDir().mkpath(data);
    return folder;
}

void setProgramFolder(const QString &folder)
{
    replacement() = folder;
}

} // namespace tallydesk
