// The journal's tests run with a QCoreApplication (Qt SQL's drivers are
// plugins found through it) and with QStandardPaths in test mode, so that
// the default location never touches the user's own data folder.
#include <QCoreApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tallydesk_journal_tests"));
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
