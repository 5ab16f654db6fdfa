/*
 * Builds each console page or dialog on its own for layout tests and reads what its controls show.
 * makeHost gives every page the shared DetachedContext instance and the page font, and leaves a
 * dialog unchanged. makeShown adds sizing and waits for the window system to expose the widget.
 * findNamed finds controls by designer name, and shownText reads a control's visible text by
 * trying widget types in turn. buddyLabelOf and textRightOf find the labels that name a control or
 * give its unit. expectControl combines these to check one ControlCase row against a built root,
 * and PrintTo and controlCaseName give the same rows readable names in gtest output.
 */
#include "layout_harness.h"

#include "detached_context.h"
#include "dialogs/clock_dialog.h"
#include "dialogs/edit_dialog.h"
#include "pages/basic_page.h"
#include "pages/name_list_page.h"
#include "pages/online_trade_page.h"
#include "pages/records_page.h"
#include "pages/swipe_page.h"
#include "pages/time_slot_page.h"
#include "pages/upload_page.h"
#include "pages/water_page.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include "core/log_view.h"
#include <QSpinBox>
#include <QTest>

namespace tallydesk::testing {

// Each enumerator returns inside the switch, so the trailing "?" is reached only by a value cast
// from outside the enumerators; dialogs are named by their form class, not by their enum name.
const char *hostName(Host host)
{
    switch (host) {
    case Host::Basic: return "BasicPage";
    case Host::Swipe: return "SwipePage";
    case Host::Records: return "RecordsPage";
    case Host::NameList: return "NameListPage";
    case Host::TimeSlot: return "TimeSlotPage";
    case Host::Upload: return "UploadPage";
    case Host::OnlineTrade: return "OnlineTradePage";
    case Host::Water: return "WaterPage";
    case Host::ClockDialog: return "TfrmDlgClock";
    case Host::EditDialog: return "TfrmEdit";
    }
    return "?";
}

// makeShown relies on this to give exactly the eight pages kPageRoom.
bool isPage(Host host)
{
    return host != Host::ClockDialog && host != Host::EditDialog;
}

namespace {

// Every page is built over the one DetachedContext instance. The dialog hosts fall through to
// nullptr, but makeHost handles them before calling here, so it never gets that nullptr.
std::unique_ptr<QWidget> makePage(Host host)
{
    ConsoleContext &context = DetachedContext::instance();
    switch (host) {
    case Host::Basic: return std::make_unique<BasicPage>(context);
    case Host::Swipe: return std::make_unique<SwipePage>(context);
    case Host::Records: return std::make_unique<RecordsPage>(context);
    case Host::NameList: return std::make_unique<NameListPage>(context);
    case Host::TimeSlot: return std::make_unique<TimeSlotPage>(context);
    case Host::Upload: return std::make_unique<UploadPage>(context);
    case Host::OnlineTrade: return std::make_unique<OnlineTradePage>(context);
    case Host::Water: return std::make_unique<WaterPage>(context);
    case Host::ClockDialog:
    case Host::EditDialog: break;
    }
    return nullptr;
}

} // namespace

std::unique_ptr<QWidget> makeHost(Host host)
{
    if (host == Host::ClockDialog)
        return std::make_unique<TfrmDlgClock>();
    if (host == Host::EditDialog)
        return std::make_unique<TfrmEdit>();
    std::unique_ptr<QWidget> page = makePage(host);
    // Only pages get this 13-pixel font; a pixel size keeps the text metrics independent of screen
    // DPI, so layout sizes do not change from one test machine to another.
    QFont pageFont(QStringLiteral("宋体"));
    pageFont.setPixelSize(13);
    page->setFont(pageFont);
    return page;
}

std::unique_ptr<QWidget> makeShown(Host host)
{
    std::unique_ptr<QWidget> widget = makeHost(host);
    if (isPage(host))
        widget->resize(kPageRoom);
    widget->show();
    // Returning nullptr here destroys the widget, so callers must test the result before using it.
    if (!QTest::qWaitForWindowExposed(widget.get()))
        return nullptr;
    return widget;
}

QObject *findNamed(QWidget *root, const char *name)
{
    const QString wanted = QString::fromUtf8(name);
    // findChild searches only descendants and never root itself, hence the explicit check; among
    // duplicates below root, the first one findChild meets wins.
    if (root->objectName() == wanted)
        return root;
    return root->findChild<QObject *>(wanted);
}

namespace {

// Reaches the spin box's own value-to-text conversion (overrides included).
struct SpinBoxText : QSpinBox {
    // textFromValue is protected, so a pointer to it can only be named through a derived class; a
    // call through the pointer still dispatches virtually.
    static constexpr auto textOf = &SpinBoxText::textFromValue;
};

} // namespace

// Types are tried in this order and the first match wins; the window-title fallback applies only
// to a top-level widget none of the casts above matched, so a top-level label still yields its
// text.
QString shownText(QObject *object)
{
    if (auto *button = qobject_cast<QAbstractButton *>(object))
        return button->text();
    if (auto *label = qobject_cast<QLabel *>(object))
        return label->text();
    if (auto *group = qobject_cast<QGroupBox *>(object))
        return group->title();
    if (auto *edit = qobject_cast<QLineEdit *>(object))
        return edit->displayText();
    if (auto *memo = qobject_cast<QPlainTextEdit *>(object))
        return memo->toPlainText();
    if (auto *log = qobject_cast<tallydesk::LogView *>(object))
        return log->toPlainText();
    if (auto *combo = qobject_cast<QComboBox *>(object))
        return combo->currentText();
    if (auto *spin = qobject_cast<QSpinBox *>(object)) {
        // A spin box fills its edit only once it is first shown; this is what
        // it shows then.
        if (spin->value() == spin->minimum() && !spin->specialValueText().isEmpty())
            return spin->specialValueText();
        // For example, prefix "x", suffix "y" and value 5 give "x5y"; the special-value text above
        // replaces all three only at the minimum.
        return spin->prefix() + (spin->*SpinBoxText::textOf)(spin->value()) + spin->suffix();
    }
    if (auto *widget = qobject_cast<QWidget *>(object); widget && widget->isWindow())
        return widget->windowTitle();
    return {};
}

QLabel *buddyLabelOf(QWidget *root, const QWidget *control)
{
    for (QLabel *label : root->findChildren<QLabel *>())
        if (label->buddy() == control)
            return label;
    return nullptr;
}

QString textRightOf(QWidget *control)
{
    // The control must have a parent widget; grids anywhere under that parent are searched, and
    // the first grid holding the control decides even when no label sits right of it.
    for (QGridLayout *grid : control->parentWidget()->findChildren<QGridLayout *>()) {
        const int index = grid->indexOf(control);
        if (index < 0)
            continue;
        int row, column, rowSpan, columnSpan;
        grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        // The cell just past the control's span: a control at row 2, column 1 spanning 2 columns
        // looks at row 2, column 3.
        QLayoutItem *right = grid->itemAtPosition(row, column + columnSpan);
        auto *label = right ? qobject_cast<QLabel *>(right->widget()) : nullptr;
        return label ? label->text() : QString();
    }
    return {};
}

bool isNamedForScreenReaders(QWidget *root, QWidget *control)
{
    // A group box counts only with a non-empty title, while any button or label counts whatever
    // its text.
    const bool captioned = qobject_cast<QAbstractButton *>(control) || qobject_cast<QLabel *>(control)
                           || (qobject_cast<QGroupBox *>(control) && !shownText(control).isEmpty())
                           || control->isWindow();
    return captioned || !control->accessibleName().isEmpty() || buddyLabelOf(root, control);
}

// gtest prints a row through this as host/name, e.g. "SwipePage/seSameCard".
void PrintTo(const ControlCase &c, std::ostream *os)
{
    *os << hostName(c.host) << "/" << c.name;
}

std::string controlCaseName(const ::testing::TestParamInfo<ControlCase> &info)
{
    // Gives e.g. "SwipePage_seSameCard"; gtest accepts only letters, digits and underscores here,
    // so designer names in rows must keep to them.
    return std::string(hostName(info.param.host)) + "_" + info.param.name;
}

void expectControl(QWidget *root, const ControlCase &c)
{
    const ControlCase::Details &d = c.details;
    QObject *object = findNamed(root, c.name);
    // A fatal failure returns from this function only; nothing below runs for a missing control.
    ASSERT_NE(object, nullptr) << c.name << " missing";
    // inherits walks the meta-object chain, so kind may name a base class; on a mismatch the
    // message gives the actual class.
    EXPECT_TRUE(object->inherits(c.kind)) << c.name << " is a " << object->metaObject()->className();
    auto *w = qobject_cast<QWidget *>(object);
    ASSERT_NE(w, nullptr) << c.name << " is no control";

    if (c.text) {
        EXPECT_EQ(shownText(w), QString::fromUtf8(c.text));
    }
    if (d.label) {
        QLabel *label = buddyLabelOf(root, w);
        EXPECT_NE(label, nullptr) << "no label beside " << c.name;
        if (label) {
            EXPECT_EQ(label->text(), QString::fromUtf8(d.label));
        }
    }
    if (d.buddy) {
        auto *label = qobject_cast<QLabel *>(w);
        QWidget *named = label ? label->buddy() : nullptr;
        EXPECT_NE(named, nullptr) << c.name << " names no input";
        if (named) {
            EXPECT_EQ(named->objectName(), QString::fromUtf8(d.buddy));
        }
    }
    // The tooltip is compared for every row: a row without a hint demands an empty tooltip.
    EXPECT_EQ(w->toolTip(), d.hint ? QString::fromUtf8(d.hint) : QString());
    if (d.unit) {
        EXPECT_EQ(textRightOf(w), QString::fromUtf8(d.unit));
    }
    if (d.checked) {
        auto *button = qobject_cast<QAbstractButton *>(w);
        EXPECT_NE(button, nullptr) << c.name << " has no check state";
        if (button) {
            EXPECT_TRUE(button->isCheckable());
            EXPECT_EQ(button->isChecked(), *d.checked);
        }
    }
    EXPECT_EQ(w->isEnabled(), d.enabled);
    if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        // 32767 is QLineEdit's default maxLength, so a row with maxLength 0 demands that the edit
        // has no limit set of its own.
        EXPECT_EQ(edit->maxLength(), d.maxLength ? d.maxLength : 32767);
    }
}

} // namespace tallydesk::testing
