// The fields the console keeps between runs: the link fields, the
// online-trade registry and the trade server's port, the upload listener's
// port, the window's geometry and its open page. They live in the user's
// settings of the program (QSettings, organisation and application
// "Tallydesk": ~/.config/Tallydesk/Tallydesk.conf), one group per page
// ("link/ip", "trade/terminals", "upload/port", "window/geometry").
// Passwords, keys and factors are never among them.
//
// The window and the pages name their kept widgets in a KeptFields list;
// the window restores the list once before it is shown and keeps it when it
// closes. A value that is missing, of another kind or out of range leaves
// its widget as the page built it (the default of its .ui file), field by
// field, so a damaged file costs only the fields it damaged.
#pragma once

#include <QRect>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QTabWidget;
class QTreeWidget;
class QWidget;

namespace tallydesk {

// The console's settings, where KeptFields are kept. The organisation is
// named here and not for the whole application: with an organisation name
// AppDataLocation (the journal's default folder) would move to
// ~/.local/share/Tallydesk/Tallydesk.
std::unique_ptr<QSettings> openKeptSettings();

class KeptFields {
public:
    using TextCheck = bool (*)(const QString &);
    using RowCheck = bool (*)(const QStringList &);

    // A line edit's text, taken back when `valid` accepts it.
    void text(const QString &key, QLineEdit *edit, TextCheck valid);
    // The selected item of a choice box, kept by its text.
    void choice(const QString &key, QComboBox *box);
    // Which of a group of buttons is checked, kept by the name given to it.
    void oneOf(const QString &key, std::vector<std::pair<QString, QAbstractButton *>> buttons);
    // The rows of a list, their cells as shown. A list kept is taken back
    // whole, without the rows `valid` refuses; a count that is no count
    // leaves the list as built.
    void rows(const QString &key, QTreeWidget *list, RowCheck valid);
    // The open page of a page control.
    void page(const QString &key, QTabWidget *pages);
    // A window's place and size, taken back when enough of it lies on a
    // screen to be seen and moved.
    void geometry(const QString &key, QWidget *window);

    void restore(const QSettings &settings) const;
    void keep(QSettings &settings) const;

private:
    struct Field {
        std::function<void(const QSettings &)> restore;
        std::function<void(QSettings &)> keep;
    };
    std::vector<Field> fields_;
};

// Keeps `fields` in `settings` and writes its file at once; false when the
// file could not be written.
bool keepFields(const KeptFields &fields, QSettings &settings);

// The checks of the kept values: what the console's own handlers accept.
namespace kept {
// A port: an integer from 1 to 65535.
bool isPort(const QString &text);
// A device number: a positive integer.
bool isDeviceNumber(const QString &text);
// A terminal's address: printable text, not blank, at most 255 characters.
bool isAddress(const QString &text);
// A row of the online-trade registry: device number, address (at most the
// 15 bytes of the trade server's table) and port.
bool isTradeTerminal(const QStringList &cells);
// Whether enough of a window at `rect` lies on one of the screens.
bool isOnAScreen(const QRect &rect);
} // namespace kept

} // namespace tallydesk
