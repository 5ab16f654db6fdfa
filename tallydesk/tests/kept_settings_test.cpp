// The fields the console keeps between runs, in the real window: each comes
// back after the window closes and another starts, passwords, keys and
// factors never do, and damaged settings cost only the fields they damaged.
#include "console_window_test.h"
#include "core/kept_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRadioButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

using namespace tallydesk;

namespace {

// The kept fields as a window shows them, by their keys.
using Shown = std::map<QString, QString>;

// Finds a named widget of type T; a missing one is recorded as a non-fatal failure that names it,
// and findChild's result is returned as is.
template <typename T> T *child(const TForm1 &window, const char *name)
{
    T *widget = window.findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

QString text(const TForm1 &window, const char *name)
{
    return child<QLineEdit>(window, name)->text();
}

Shown shown(const TForm1 &window)
{
    const bool serial = child<QRadioButton>(window, "rbCom")->isChecked();
    const bool tcp = child<QRadioButton>(window, "rbTCP")->isChecked();
    QStringList rows;
    const QTreeWidget *registry = child<QTreeWidget>(window, "lvClocks");
    for (int i = 0; i < registry->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *row = registry->topLevelItem(i);
        rows.append(row->text(0) + ' ' + row->text(1) + ' ' + row->text(2));
    }
    const QRect place = window.geometry();
    return {
        {"link/kind", serial ? "serial" : tcp ? "tcp" : "none"},
        {"link/com", child<QComboBox>(window, "cbbCom")->currentText()},
        {"link/baud", child<QComboBox>(window, "cbbBautRate")->currentText()},
        {"link/ip", text(window, "edtIP")},
        {"link/port", text(window, "edtPort")},
        {"link/device", text(window, "edtClockId")},
        {"trade/terminals", rows.join("; ")},
        {"trade/port", text(window, "Edit1")},
        {"upload/port", text(window, "Edit6")},
        {"window/page", QString::number(window.pageControl()->currentIndex())},
        {"window/geometry", QStringLiteral("%1,%2 %3x%4").arg(place.x()).arg(place.y()).arg(place.width()).arg(
                                place.height())},
    };
}

// Every kept field away from its default.
void change(TForm1 &window)
{
    child<QRadioButton>(window, "rbCom")->setChecked(true);
    child<QComboBox>(window, "cbbCom")->setCurrentText("COM3");
    child<QComboBox>(window, "cbbBautRate")->setCurrentText("57600");
    child<QLineEdit>(window, "edtIP")->setText("127.0.0.9");
    child<QLineEdit>(window, "edtPort")->setText("5001");
    child<QLineEdit>(window, "edtClockId")->setText("31");
    // The registry is cleared first so it ends up with exactly these three rows, which the damage
    // cases below expect by position.
    QTreeWidget *registry = child<QTreeWidget>(window, "lvClocks");
    registry->clear();
    registry->addTopLevelItems({new QTreeWidgetItem(QStringList{"31", "127.0.0.5", "4001"}),
                                new QTreeWidgetItem(QStringList{"32", "127.0.0.6", "4011"}),
                                new QTreeWidgetItem(QStringList{"33", "127.0.0.7", "4021"})});
    child<QLineEdit>(window, "Edit1")->setText("8102");
    child<QLineEdit>(window, "Edit6")->setText("8101");
    window.pageControl()->setCurrentIndex(6);
    window.setGeometry(12, 24, 782, 557);
}

// Built once from a window that never restored settings, so it holds the designed value of every
// field; later tests reuse the cached map.
const Shown &designed()
{
    static const Shown fields = [] {
        const TForm1 fresh;
        return shown(fresh);
    }();
    return fields;
}

// The state a window must come back to once every kept field was changed and written.
Shown changed()
{
    TForm1 window;
    change(window);
    return shown(window);
}

// The card-security boxes of "基础设置", the key of "水控机" and the QR-code
// factor of "联机交易".
constexpr const char *kSecretBoxes[] = {"TACard", "edtNewPwd", "Edit14", "edtEnterPriseID",
                                        "Edit42", "Edit13", "Edit15"};

void forgetKeptSettings()
{
    // Clearing and syncing writes the empty store to disk before any following window reads it.
    std::unique_ptr<QSettings> settings = openKeptSettings();
    settings->clear();
    settings->sync();
}

// The settings file as it is on the disk (a program's settings objects share
// what they read and wrote).
QByteArray writtenSettings()
{
    // A missing or unreadable file yields empty bytes, which then contain neither the address nor
    // a secret.
    QFile file(openKeptSettings()->fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A console started as main() starts it, from the kept settings.
std::unique_ptr<TForm1> startConsole()
{
    // The window is built first and only then given the kept settings, the same order as a real
    // start.
    auto window = std::make_unique<TForm1>();
    window->restoreKeptSettings(openKeptSettings());
    return window;
}

class KeptSettings : public tallydesk::testing::ConsoleWindowTest {
protected:
    // Settings are wiped before the first window is made, so each test starts from the designed
    // fields.
    KeptSettings()
    {
        forgetKeptSettings();
        window = startConsole();
    }
    ~KeptSettings() override
    {
        // The window goes before the settings are cleared, so the next test starts from an empty
        // store.
        window.reset();
        forgetKeptSettings();
    }

    // Closes the window, which keeps its fields, and starts another.
    void restart()
    {
        window->close();
        window = startConsole();
    }
};

TEST_F(KeptSettings, FirstStartShowsTheFieldsAsDesigned)
{
    // The loop checks that no changed value equals its designed value; otherwise a restore test
    // could pass without anything being restored.
    EXPECT_EQ(shown(*window), designed());
    // None of this is the changed state by chance.
    for (const auto &[key, value] : changed())
        EXPECT_NE(designed().at(key), value) << qPrintable(key);
}

TEST_F(KeptSettings, EveryKeptFieldComesBackAndNoSecretIsWritten)
{
    window->show();
    change(*window);
    std::map<QString, QString> secrets;
    // Each secret carries the "secret-" prefix, so searching the written file for that prefix
    // finds any secret that was written.
    for (const char *name : kSecretBoxes) {
        secrets[name] = QStringLiteral("secret-%1-7Qx").arg(QLatin1String(name));
        edit(name)->setText(secrets[name]);
    }
    const Shown before = shown(*window);

    restart();
    EXPECT_EQ(shown(*window), before);
    // A window that restored nothing gives each secret box its designed text, which is what the
    // restored window must show.
    const TForm1 fresh;
    for (const char *name : kSecretBoxes)
        EXPECT_EQ(edit(name)->text(), text(fresh, name)) << name;
    EXPECT_TRUE(edit("edtNewPwd")->text().isEmpty());
    EXPECT_TRUE(edit("Edit14")->text().isEmpty());

    // The address proves the file was written at all, which gives weight to the absence of
    // "secret-".
    const QByteArray written = writtenSettings();
    EXPECT_TRUE(written.contains("127.0.0.9")) << written.constData();
    EXPECT_FALSE(written.contains("secret-")) << written.constData();

    // A second run keeps what the first restored.
    restart();
    EXPECT_EQ(shown(*window), before);
}

TEST_F(KeptSettings, AnEmptyRegistryStaysEmpty)
{
    // An emptied registry must come back empty rather than falling back to the designed rows.
    find<QTreeWidget>("lvClocks")->clear();
    restart();
    EXPECT_EQ(find<QTreeWidget>("lvClocks")->topLevelItemCount(), 0);
}

TEST_F(KeptSettings, ADamagedValueCostsOnlyItsField)
{
    struct Damage {
        const char *what;
        QString key;
        QVariant value;
        QString field;
        std::optional<QString> expected; // none: the field as designed
    };
    const std::vector<Damage> damages = {
        {"a port beyond 65535", "link/port", "70000", "link/port", {}},
        {"port 0 of the trade server", "trade/port", "0", "trade/port", {}},
        {"an upload port that is a word", "upload/port", "port", "upload/port", {}},
        {"a device number that is no number", "link/device", "abc", "link/device", {}},
        {"a device number of 0", "link/device", "0", "link/device", {}},
        {"an address that is a list", "link/ip", QStringList{"127.0.0.1", "127.0.0.2"}, "link/ip", {}},
        {"an address with a control character", "link/ip", QString("127.0.0.\x01"), "link/ip", {}},
        {"a blank address", "link/ip", "   ", "link/ip", {}},
        {"a COM port the box does not offer", "link/com", "COM9", "link/com", {}},
        {"a baud rate the box does not offer", "link/baud", "12345", "link/baud", {}},
        {"a link of neither kind", "link/kind", "pigeon", "link/kind", {}},
        {"a page beyond the last", "window/page", "8", "window/page", {}},
        {"a page before the first", "window/page", "-1", "window/page", {}},
        {"geometry off every screen", "window/geometry", QRect(5000, 5000, 782, 557), "window/geometry", {}},
        {"geometry with the title bar above the screen", "window/geometry", QRect(12, -400, 782, 557),
         "window/geometry", {}},
        {"geometry that is no rectangle", "window/geometry", "big", "window/geometry", {}},
        {"a registry row with two columns", "trade/terminals/2/cells", QStringList{"32", "127.0.0.6"},
         "trade/terminals", "31 127.0.0.5 4001; 33 127.0.0.7 4021"},
        {"a registry row of one cell", "trade/terminals/2/cells", "32", "trade/terminals",
         "31 127.0.0.5 4001; 33 127.0.0.7 4021"},
        {"a registry address beyond the trade server's 15 bytes", "trade/terminals/1/cells",
         QStringList{"31", "127.0.0.1.123456", "4001"}, "trade/terminals", "32 127.0.0.6 4011; 33 127.0.0.7 4021"},
        {"a registry port beyond 65535", "trade/terminals/3/cells", QStringList{"33", "127.0.0.7", "70000"},
         "trade/terminals", "31 127.0.0.5 4001; 32 127.0.0.6 4011"},
        {"a registry device number that is no number", "trade/terminals/3/cells",
         QStringList{"abc", "127.0.0.7", "4021"}, "trade/terminals", "31 127.0.0.5 4001; 32 127.0.0.6 4011"},
        {"a registry count that is no count", "trade/terminals/size", "many", "trade/terminals", {}},
        {"a registry count beyond any registry", "trade/terminals/size", "100000000", "trade/terminals", {}},
    };
    // The good state is computed once; every case differs from it only in its damaged field.
    const Shown good = changed();
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.what);
        // Each case starts from an empty store, and a window that changes every field and closes
        // writes the good state before one key is damaged.
        forgetKeptSettings();
        {
            const std::unique_ptr<TForm1> first = startConsole();
            change(*first);
            // The block destroys the first window before the damage is written, so nothing it does
            // can overwrite the damaged key.
            first->close();
        }
        openKeptSettings()->setValue(damage.key, damage.value);

        Shown expected = good;
        expected[damage.field] = damage.expected.value_or(designed().at(damage.field));
        EXPECT_EQ(shown(*startConsole()), expected);
    }
}

TEST_F(KeptSettings, AFileThatIsNoSettingsFileStartsTheFieldsAsDesignedAndIsWrittenOver)
{
    // The noise holds embedded zero bytes, so the QByteArray is built with an explicit length,
    // sizeof minus 1 to leave out the closing zero.
    static const char noise[] = "\xff\xfe\x00[link\n=@Rect(\x01\n[window]\ngeometry=@Variant(\x00\x00\x7f)\n"
                                "page=@ByteArray(\n[trade]\nterminals\\size=@Invalid(\n";
    const struct {
        const char *what;
        QByteArray bytes;
    } files[] = {
        {"noise", QByteArray(noise, sizeof noise - 1)},
        {"zero bytes, as a crash may leave a file", QByteArray(4096, '\0')},
    };
    for (const auto &damaged : files) {
        SCOPED_TRACE(damaged.what);
        // The window is destroyed before the file is damaged so that no open window writes over
        // it; mkpath is needed because the folder may not exist yet.
        window.reset();
        {
            QFile file(openKeptSettings()->fileName());
            QDir().mkpath(QFileInfo(file).path());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(damaged.bytes);
        }
        window = startConsole();
        EXPECT_EQ(shown(*window), designed());

        // After a damaged start, changed fields must survive a restart, and the file must now hold
        // the new address, showing the damaged file was written over.
        change(*window);
        const Shown before = shown(*window);
        restart();
        EXPECT_EQ(shown(*window), before);
        EXPECT_TRUE(writtenSettings().contains("127.0.0.9")) << writtenSettings().constData();
    }
}

TEST(KeptSettingsFile, LivesInTheTestProgramsOwnFolderAndLeavesTheDataFolder)
{
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    ASSERT_FALSE(configHome.isEmpty());
    // The settings file sits under XDG_CONFIG_HOME, in a folder and file named Tallydesk.
    EXPECT_EQ(openKeptSettings()->fileName(), configHome + "/Tallydesk/Tallydesk.conf");

    // The journal's default file stays in ~/.local/share/Tallydesk.
    const QString testName = QCoreApplication::applicationName();
    // The application name is set to "Tallydesk" just for this check, with no organization name,
    // so the data folder is GenericDataLocation plus "/Tallydesk"; the test's own name is then put
    // back.
    QCoreApplication::setApplicationName("Tallydesk");
    EXPECT_TRUE(QCoreApplication::organizationName().isEmpty());
    EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
              QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Tallydesk");
    QCoreApplication::setApplicationName(testName);
}

} // namespace
