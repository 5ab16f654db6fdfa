// Layout tests: every page and dialog of the console built on its own, the
// one way to find a control by its designer name, what a control shows, and
// one table row that states what a named control looks like at start.
#pragma once

#include "recording_dialogs.h" // readable QString and QStringList values

#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

class QLabel;

namespace tallydesk::testing {

// What a layout test builds: the eight pages of the main window and the two
// dialogs.
enum class Host {
    Basic,
    Swipe,
    Records,
    NameList,
    TimeSlot,
    Upload,
    OnlineTrade,
    Water,
    ClockDialog, // TfrmDlgClock, "新增设备"
    EditDialog,  // TfrmEdit, "时间金额设置"
};

// The class name of what is built ("SwipePage", "TfrmEdit"); also usable in
// test names.
const char *hostName(Host host);

bool isPage(Host host);

// The room a page gets in the main window's page control.
inline constexpr QSize kPageRoom{780, 460};

// Builds it as the console shows it: a page detached from the window (no
// link) in the page control's font (宋体, 13 pixels); a dialog as it is.
std::unique_ptr<QWidget> makeHost(Host host);

// The same, shown: a page at the size of its room, a dialog at its own size;
// nullptr when the window system never exposes it.
std::unique_ptr<QWidget> makeShown(Host host);

// The object of that designer name: the root itself when it carries the
// name, else the first of its descendants that does; nullptr when none does.
QObject *findNamed(QWidget *root, const char *name);

// The same, as a T; nullptr when it is missing or not a T.
template <typename T> T *findNamed(QWidget *root, const char *name)
{
    return qobject_cast<T *>(findNamed(root, name));
}

// What the operator reads on a control: the title of a window or group, the
// caption of a button or label, the text shown in an edit (input mask
// included) or memo, the current text of a combo box, the text of a spin box
// (as it shows it once shown).
QString shownText(QObject *object);

// The label under root whose buddy the control is, if any.
QLabel *buddyLabelOf(QWidget *root, const QWidget *control);

// The text of the label right of the control in the grid that places it;
// empty when there is none.
QString textRightOf(QWidget *control);

// Whether a screen reader (and a driver through the accessibility
// interface) can name the control: by its own caption (a button, a label, a
// titled group, a window), its accessible name or a label beside it.
bool isNamedForScreenReaders(QWidget *root, QWidget *control);

// One named control as the operator finds it at start.
struct ControlCase {
    Host host;
    const char *name;
    const char *kind; // Qt class the control is, or derives from
    const char *text; // shownText() at start; nullptr: not checked

    // What else holds for it; a default means "as a plain control": no
    // tooltip, enabled, a line edit without a length limit of its own.
    struct Details {
        const char *label = nullptr; // text of the label that names it (its buddy)
        const char *buddy = nullptr; // a label: the designer name of the control it names
        const char *hint = nullptr;  // tooltip; nullptr: none
        const char *unit = nullptr;  // text of the unit label right of it in its grid row
        std::optional<bool> checked; // a check box or radio button: checkable and in this state
        bool enabled = true;
        int maxLength = 0; // line edits; 0: no limit of its own
    } details = {};
};

void PrintTo(const ControlCase &c, std::ostream *os);

// A test name for a row: "<host>_<control>".
std::string controlCaseName(const ::testing::TestParamInfo<ControlCase> &info);

// Checks the control of the row under root against every field of the row.
// Use inside ASSERT_NO_FATAL_FAILURE: a missing control ends the check.
void expectControl(QWidget *root, const ControlCase &c);

} // namespace tallydesk::testing
