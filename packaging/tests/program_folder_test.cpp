// The console keeps its files beside its executable in a build tree and in
// its data folder once installed.
#include "core/program_folder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

namespace tallydesk {
namespace {

// Checks writableProgramFolder over a table of cases: the executable's folder is chosen when it is
// an existing folder the user may write, otherwise the data folder, and the executable's folder
// again when the data folder is empty.
TEST(ProgramFolder, BesideAWritableExecutableElseInTheDataFolder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString own = tmp.path();
    // The data folder is only compared as text here, so it need not exist.
    const QString data = QStringLiteral("/home/op/.local/share/Tallydesk");
    // A plain file inside the temporary folder, for the case where the executable path names a
    // file rather than a folder.
    QFile file(tmp.filePath(QStringLiteral("file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    struct Case {
        const char *name;
        QString executableFolder;
        QString dataFolder;
        QString expected;
    };
    std::vector<Case> cases = {
        {"build tree", own, data, own},
        {"installed", QStringLiteral("/usr/bin"), data, data},
        {"installed under /usr/local", QStringLiteral("/usr/local/bin"), data, data},
        {"a missing folder", own + QStringLiteral("/missing"), data, data},
        {"a file, not a folder", file.fileName(), data, data},
        {"no data folder to go to", QStringLiteral("/usr/bin"), QString(), QStringLiteral("/usr/bin")},
    };
    if (geteuid() != 0) { // permissions hold for anyone but the superuser
        const QString locked = tmp.filePath(QStringLiteral("locked"));
        // A folder its owner may read and enter but not write.
        ASSERT_TRUE(QDir().mkdir(locked));
        ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
        cases.push_back({"a folder it may not write", locked, data, data});
    }
    for (const Case &c : cases) {
        // Puts the case's name into any failure message from the check below.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(writableProgramFolder(c.executableFolder, c.dataFolder), c.expected);
    }
    // Gives the owner write permission back on the locked folder before the temporary folder is
    // removed; when that folder was never made, the call finds nothing to change.
    QFile::setPermissions(tmp.filePath(QStringLiteral("locked")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace
} // namespace tallydesk
