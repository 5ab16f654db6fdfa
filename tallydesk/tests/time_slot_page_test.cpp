// "时段消费模式": the slot table edited through TfrmEdit (typed into with real
// key events), written to and read from the scripted fake device library.
#include "console_window_test.h"
#include "tree_rows.h"

#include "dialogs/edit_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Slots in failure messages as their fields.
void PrintTo(const TSpanTimeSlot &s, std::ostream *os)
{
    *os << "{mode " << s.ConsumeMode << " amount " << s.FixedAmount << " limit " << s.LimitCount << " "
        << int(s.BegHour) << ":" << int(s.BegMinute) << "-" << int(s.EndHour) << ":" << int(s.EndMinute) << "}";
}

using namespace tallydesk;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Row = QStringList; // begin, end, mode, amount, count

// The records of one SetSpanTimeofPrice call, copied while it ran.
struct SentTable {
    // Starts at -99 so that a capture whose fields were never filled stands apart from the real
    // handles and counts (0, 1, 7) the tests expect.
    int32_t handle = -99;
    int32_t count = -99;
    // Holds all MaxSpanTimeSlots entries of the caller's buffer, not only the first `count`, so
    // the tests can check that unused places are zero.
    std::vector<TSpanTimeSlot> records;
};

// Aggregate initialisation is positional, so the parameter order here must follow the field order
// of TSpanTimeSlot: mode, amount, limit, then begin and end hour and minute.
TSpanTimeSlot slot(int32_t mode, int32_t amount, int32_t limit, uint8_t begHour, uint8_t begMinute, uint8_t endHour,
                   uint8_t endMinute)
{
    return TSpanTimeSlot{mode, amount, limit, begHour, begMinute, endHour, endMinute};
}

// Records as the library writes them into the caller's buffer.
std::string slotBytes(const std::vector<TSpanTimeSlot> &records)
{
    // Sized to whole records and zero-filled; for an empty vector the copy is skipped, because
    // `data()` of an empty vector need not point anywhere usable.
    std::string bytes(records.size() * sizeof(TSpanTimeSlot), '\0');
    if (!records.empty())
        std::memcpy(bytes.data(), records.data(), bytes.size());
    return bytes;
}

// Compares the two records byte for byte, so every field, including each hour and minute byte,
// must match.
bool sameSlot(const TSpanTimeSlot &a, const TSpanTimeSlot &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Prints the actual slot through the PrintTo above, so a mismatch shows its fields instead of raw
// bytes.
MATCHER_P(IsSlot, expected, "")
{
    *result_listener << ::testing::PrintToString(arg);
    return sameSlot(arg, expected);
}

class TimeSlotPageTest : public tallydesk::testing::ConsoleWindowTest {
protected:
    // The slot table; each top-level item is one row of five cells.
    QTreeWidget *table() const { return find<QTreeWidget>("lv1"); }
    QCheckBox *box(const char *name) const { return find<QCheckBox>(name); }

    std::vector<Row> rows() const { return tallydesk::testing::treeRows(table(), 5); }
    void setRows(const std::vector<Row> &wanted) const { tallydesk::testing::setTreeRows(table(), wanted); }
    // Edit and Delete act on the selected item; without a selection they only warn (see
    // EditAndDeleteAskForASelectedRowFirst).
    void select(int row) const { table()->topLevelItem(row)->setSelected(true); }

    // Runs `action` on the editor once it is shown modally, then makes sure
    // it is closed, so a failing step cannot leave the test waiting.
    // A call that opens no editor leaves nothing behind: the next call, and
    // the end of the test, drop a pending action.
    void onEditor(std::function<void(TfrmEdit &)> action)
    {
        // Reset on each call so a test can tell whether this particular click opened the editor.
        editorOpened = false;
        // A fresh context object replaces the previous one; destroying the old one cancels its
        // queued timer, so an action left over from a click that opened no editor never runs
        // during a later click.
        pending = std::make_unique<QObject>();
        // A zero-time timer only fires once the event loop runs; the button click opens the editor
        // modally, and that nested loop is where the lambda runs.
        QTimer::singleShot(0, pending.get(), [this, action] {
            auto *editor = qobject_cast<TfrmEdit *>(QApplication::activeModalWidget());
            // If no TfrmEdit is modal, for example because the page only warned, the action is
            // skipped and editorOpened stays false.
            if (!editor)
                return;
            editorOpened = true;
            action(*editor);
            // Rejecting ends the editor's modal loop, so the button click returns even when the
            // action forgot to close the editor.
            if (editor->isVisible()) {
                ADD_FAILURE() << "the editor was left open";
                editor->reject();
            }
        });
    }
    bool editorOpened = false;
    std::unique_ptr<QObject> pending;

    // Captures every SetSpanTimeofPrice while it runs.
    void captureTables()
    {
        // The buffer pointer is read inside the hook, while the call is running, because it points
        // into the caller's buffer and only that moment is covered.
        fake.during("SetSpanTimeofPrice", [this](const tallydesk::testing::SdkCall &call) {
            SentTable sent;
            // Arguments are handle, buffer and count, in the order the recorded call text shows,
            // e.g. "SetSpanTimeofPrice(7,3)".
            sent.handle = std::any_cast<int32_t>(call.args[0]);
            sent.count = std::any_cast<int32_t>(call.args[2]);
            const auto *buffer = std::any_cast<const TSpanTimeSlot *>(call.args[1]);
            // The whole 12-slot buffer: what lies beyond the count must be zero.
            sent.records.assign(buffer, buffer + MaxSpanTimeSlots);
            tables.push_back(sent);
        });
    }
    // One entry per captured call, in call order; tests check its size before indexing.
    std::vector<SentTable> tables;
};

// Uses EXPECT rather than ASSERT because gtest's fatal assertions only work in functions returning
// void; the failure message names the missing child.
template <typename T> T *child(QWidget &parent, const char *name)
{
    T *widget = parent.findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

QPushButton *okButton(TfrmEdit &editor)
{
    return child<QPushButton>(editor, "btn1");
}

QPushButton *cancelButton(TfrmEdit &editor)
{
    return child<QPushButton>(editor, "btn2");
}

// Types into a field as the operator does: click into it at its start, then
// the keys.
void typeInto(TfrmEdit &editor, const char *field, const QString &keys)
{
    // The fields are found by object name in the editor; the time fields show placeholders such as
    // "_8:30" while being edited.
    auto *edit = child<QLineEdit>(editor, field);
    edit->setFocus();
    // Select-all followed by home(false) leaves the cursor at the first place with no selection,
    // so the keys overwrite places from the left instead of replacing the whole text.
    edit->selectAll();
    edit->home(false);
    QTest::keyClicks(edit, keys);
}

// Fills the editor with a whole slot through the keyboard and confirms it.
void typeSlot(TfrmEdit &editor, const QString &begin, const QString &end, int mode, const QString &money,
              const QString &count = QStringLiteral("0"))
{
    typeInto(editor, "medtBegTime", begin);
    typeInto(editor, "medtEndTime", end);
    // A negative mode clicks no radio button, so the row keeps the mode the editor starts with
    // (AddWithoutAModeGivesMinusOneAndCancelAddsNothing expects -1).
    if (mode >= 0)
        QTest::mouseClick(child<QRadioButton>(editor, ("rgType_" + std::to_string(mode)).c_str()), Qt::LeftButton);
    auto *moneyEdit = child<QLineEdit>(editor, "edtMoney");
    // Money and count are cleared first so the typed keys become the whole value.
    moneyEdit->clear();
    QTest::keyClicks(moneyEdit, money);
    auto *countEdit = child<QLineEdit>(editor, "edtCount");
    countEdit->clear();
    QTest::keyClicks(countEdit, count);
    // OK is clicked last; if the editor refuses, onEditor's guard reports it and rejects.
    okButton(editor)->click();
}

// ---------------------------------------------------------------------------
// The editor as the operator types into it.

struct TypedTime {
    const char *name;
    // Each entry is typed in turn, so a sequence such as {"7:", "05"} can test typing a colon
    // mid-way.
    std::vector<const char *> keys; // texts to type; "\b" is one backspace
    // The cell stores a blank place as a space, e.g. " 8:30".
    const char *row;                // what the row's cell then holds
    // The field shows the same blank place as "_", e.g. "_8:30".
    const char *shown;              // what the field showed before OK
};

void PrintTo(const TypedTime &t, std::ostream *os)
{
    *os << t.name;
}

class TypedTimes : public TimeSlotPageTest, public ::testing::WithParamInterface<TypedTime> {};

TEST_P(TypedTimes, ReachTheTableAsFiveCharacters)
{
    // An empty table makes the added row the only one, rows()[0].
    setRows({});
    QString shown;
    onEditor([&shown](TfrmEdit &editor) {
        auto *begin = child<QLineEdit>(editor, "medtBegTime");
        begin->setFocus();
        // Unlike typeInto there is no select-all here, so the cursor simply starts at the first
        // place of the begin time.
        begin->home(false);
        for (const char *keys : GetParam().keys) {
            if (std::string(keys) == "\b")
                QTest::keyClick(begin, Qt::Key_Backspace);
            else
                QTest::keyClicks(begin, QString::fromLatin1(keys));
        }
        typeInto(editor, "medtEndTime", QStringLiteral("2359"));
        // Read before OK, because once OK succeeds the editor is closed.
        shown = begin->displayText();
        // An amount is needed, otherwise OK only warns (see the EmptyAmount case below).
        QTest::keyClicks(child<QLineEdit>(editor, "edtMoney"), QStringLiteral("1"));
        okButton(editor)->click();
    });
    // The editor runs modally inside this click, which is when the action queued by onEditor runs.
    button("btnAdd")->click();
    EXPECT_THAT(dialogs.shown, IsEmpty());
    EXPECT_EQ(shown, QString::fromLatin1(GetParam().shown));
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0][0], QString::fromLatin1(GetParam().row));
    // The end time typed as "2359" is stored as "23:59".
    EXPECT_EQ(rows()[0][1], QStringLiteral("23:59"));
}

// Each case is named after its `name` field so failures identify the typing sequence.
INSTANTIATE_TEST_SUITE_P(
    Editor, TypedTimes,
    ::testing::Values(TypedTime{"ShortHourWithColon", {"8:30"}, " 8:30", "_8:30"},
                      TypedTime{"ShortHourThenColonOnly", {"7:", "05"}, " 7:05", "_7:05"},
                      TypedTime{"TwoDigitHourWithColon", {"08:30"}, "08:30", "08:30"},
                      TypedTime{"DigitsOnly", {"0830"}, "08:30", "08:30"},
                      TypedTime{"BlankFirstPlace", {"_830"}, " 8:30", "_8:30"},
                      TypedTime{"BackspaceOverTheColon", {"12:30", "\b", "\b", "\b", "450"}, "14:50", "14:50"},
                      TypedTime{"HoursBeyondTheDay", {"99:99"}, "99:99", "99:99"}),
    [](const auto &info) { return std::string(info.param.name); });

// What is missing keeps the editor open with its warning; once it is there,
// the same editor confirms.
struct Missing {
    const char *name;
    // An empty string means the field is left untouched.
    const char *begin; // typed
    const char *end;
    const char *money;
    const char *warning;
};

void PrintTo(const Missing &m, std::ostream *os)
{
    *os << m.name;
}

class EditorWarnings : public TimeSlotPageTest, public ::testing::WithParamInterface<Missing> {};

TEST_P(EditorWarnings, KeepTheEditorOpenUntilTheSlotIsWhole)
{
    setRows({});
    bool openAfterWarning = false;
    onEditor([&](TfrmEdit &editor) {
        // Empty begin or end texts leave that time field as the editor opened it.
        if (*GetParam().begin)
            typeInto(editor, "medtBegTime", QString::fromLatin1(GetParam().begin));
        if (*GetParam().end)
            typeInto(editor, "medtEndTime", QString::fromLatin1(GetParam().end));
        QTest::keyClicks(child<QLineEdit>(editor, "edtMoney"), QString::fromLatin1(GetParam().money));
        okButton(editor)->click();
        // Sampled right after the first OK: a warning keeps the editor visible.
        openAfterWarning = editor.isVisible();
        // The same editor is then filled completely; the single expected row proves that this
        // second OK confirmed it.
        typeSlot(editor, QStringLiteral("0700"), QStringLiteral("0800"), 0, QStringLiteral("0"));
    });
    button("btnAdd")->click();
    EXPECT_TRUE(openAfterWarning);
    // Exactly one warning, carrying the text given in the case, since the second OK succeeds.
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("warning: ") + QString::fromUtf8(GetParam().warning)});
    EXPECT_EQ(rows(), (std::vector<Row>{{"07:00", "08:00", "0", "0", "0"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Editor, EditorWarnings,
    ::testing::Values(Missing{"UntouchedBegin", "", "1200", "1", "\r请输入时间"},
                      Missing{"UntouchedEnd", "0800", "", "1", "\r请输入时间"},
                      Missing{"PartlyTypedBegin", "12", "1300", "1", "\r请输入时间"},
                      Missing{"PartlyTypedEnd", "1200", "13:3", "1", "\r请输入时间"},
                      Missing{"EmptyAmount", "0800", "1200", "", "\r请输入金额"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Add, Edit, Delete.

TEST_F(TimeSlotPageTest, TwelveRowsAtMost)
{
    // Eleven rows, so one successful Add reaches the twelve-row limit.
    std::vector<Row> eleven(11, Row{"08:00", "12:00", "0", "0", "0"});
    setRows(eleven);
    onEditor([](TfrmEdit &editor) {
        // "21:15" typed with its colon ends up as "21:15"; mode 3 comes from clicking rgType_3.
        typeSlot(editor, QStringLiteral("2000"), QStringLiteral("21:15"), 3, QStringLiteral("2.5"),
                 QStringLiteral("4"));
    });
    button("btnAdd")->click();
    ASSERT_EQ(rows().size(), 12u);
    EXPECT_EQ(rows().back(), (Row{"20:00", "21:15", "3", "2.5", "4"}));
    EXPECT_THAT(dialogs.shown, IsEmpty());

    onEditor([](TfrmEdit &editor) { cancelButton(editor)->click(); });
    // At twelve rows Add warns before opening any editor, so the cancel action never runs.
    button("btnAdd")->click();
    EXPECT_FALSE(editorOpened);
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("warning: \r最多只支持12个时间段")});
    EXPECT_EQ(rows().size(), 12u);
}

TEST_F(TimeSlotPageTest, AddWithoutAModeGivesMinusOneAndCancelAddsNothing)
{
    onEditor([](TfrmEdit &editor) { cancelButton(editor)->click(); });
    button("btnAdd")->click();
    EXPECT_TRUE(editorOpened);
    EXPECT_EQ(rows(), (std::vector<Row>{{"08:00", "12:00", "0", "0", "0"}}));

    // With no mode clicked the row gets -1; "6:00" lands as " 6:00" with a blank first place.
    onEditor([](TfrmEdit &editor) { typeSlot(editor, QStringLiteral("6:00"), QStringLiteral("0700"), -1, "0"); });
    button("btnAdd")->click();
    EXPECT_EQ(rows().back(), (Row{" 6:00", "07:00", "-1", "0", "0"}));
}

TEST_F(TimeSlotPageTest, EditAndDeleteAskForASelectedRowFirst)
{
    // Both buttons need a selection first; dialogs are cleared each round so each check sees only
    // its own warning.
    for (const char *name : {"btnEdit", "btnDelete"}) {
        dialogs.clear();
        onEditor([](TfrmEdit &editor) { cancelButton(editor)->click(); });
        button(name)->click();
        EXPECT_FALSE(editorOpened) << name;
        EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("warning: \r请选择一条记录")}) << name;
    }
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(TimeSlotPageTest, EditShowsTheRowAndWritesTheChangeBack)
{
    setRows({{"08:00", "12:00", "0", "0", "0"}, {" 7:05", "09:30", "5", "1.5", "3"}});
    // Row 1 is chosen so the test shows that Edit reads and rewrites the selected row, not the
    // first one.
    select(1);
    Row seen;
    onEditor([&](TfrmEdit &editor) {
        // The editor's getters report the row as it was loaded, before anything is typed.
        seen = Row{editor.begTime(), editor.endTime(), QString::number(editor.mode()), editor.money(), editor.count()};
        // Mode 5 from the row checks the matching radio button.
        EXPECT_TRUE(child<QRadioButton>(editor, "rgType_5")->isChecked());
        typeSlot(editor, QStringLiteral("1015"), QStringLiteral("1130"), 1, QStringLiteral("2.50"),
                 QStringLiteral("9"));
    });
    button("btnEdit")->click();
    EXPECT_EQ(seen, (Row{" 7:05", "09:30", "5", "1.5", "3"}));
    // Only row 1 changes; row 0 stays as it was.
    EXPECT_EQ(rows(), (std::vector<Row>{{"08:00", "12:00", "0", "0", "0"}, {"10:15", "11:30", "1", "2.50", "9"}}));
    EXPECT_THAT(dialogs.shown, IsEmpty());
}

TEST_F(TimeSlotPageTest, CancelledEditAndNoToDeleteKeepTheRow)
{
    const std::vector<Row> before = {{"08:00", "12:00", "0", "0", "0"}, {"13:00", "14:00", "2", "3.5", "1"}};
    setRows(before);
    select(1);
    onEditor([](TfrmEdit &editor) {
        typeInto(editor, "medtBegTime", QStringLiteral("2222"));
        // Changes are made before Cancel so that a row equal to `before` shows none of them were
        // kept.
        QTest::mouseClick(child<QRadioButton>(editor, "rgType_7"), Qt::LeftButton);
        cancelButton(editor)->click();
    });
    button("btnEdit")->click();
    EXPECT_TRUE(editorOpened);
    EXPECT_EQ(rows(), before);

    // The answer consumed by the delete confirmation question; false keeps the row.
    dialogs.answers = {false};
    button("btnDelete")->click();
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("question: 询问: 确定要删除该记录吗？")});
    EXPECT_EQ(rows(), before);

    // True deletes the selected row (row 1), leaving row 0.
    dialogs.answers = {true};
    button("btnDelete")->click();
    EXPECT_EQ(rows(), std::vector<Row>{before[0]});
}

// A mode that names no item of the editor (one read from a terminal) is
// kept when the operator changes something else.
TEST_F(TimeSlotPageTest, EditKeepsAModeTheEditorHasNoItemFor)
{
    // Mode 12 has no radio button (only rgType_0 to rgType_7 are checked below).
    setRows({{"08:00", "12:00", "12", "0", "0"}});
    select(0);
    onEditor([](TfrmEdit &editor) {
        // The editor keeps the number even though no radio button is checked; OK writes it back
        // unchanged.
        EXPECT_EQ(editor.mode(), 12);
        for (int mode = 0; mode < 8; ++mode)
            EXPECT_FALSE(child<QRadioButton>(editor, ("rgType_" + std::to_string(mode)).c_str())->isChecked());
        typeInto(editor, "medtEndTime", QStringLiteral("1300"));
        okButton(editor)->click();
    });
    button("btnEdit")->click();
    EXPECT_EQ(rows(), (std::vector<Row>{{"08:00", "13:00", "12", "0", "0"}}));
}

TEST_F(TimeSlotPageTest, EditOfARowWhoseModeIsNoNumberShowsTheConversionError)
{
    // A mode cell that is no integer fails the conversion before the editor opens, so only the
    // error text is shown.
    setRows({{"08:00", "12:00", "abc", "0", "0"}});
    select(0);
    onEditor([](TfrmEdit &editor) { cancelButton(editor)->click(); });
    button("btnEdit")->click();
    EXPECT_FALSE(editorOpened);
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("error: 'abc' is not a valid integer value")});
}

// ---------------------------------------------------------------------------
// Write.

struct WrittenRow {
    const char *name;
    Row row;
    // The exact record the row must become in the buffer sent to the library.
    TSpanTimeSlot sent;
};

void PrintTo(const WrittenRow &w, std::ostream *os)
{
    *os << w.name;
}

class WrittenRows : public TimeSlotPageTest, public ::testing::WithParamInterface<WrittenRow> {};

TEST_P(WrittenRows, BecomeTheirSlot)
{
    // Gives the page a live link (handle 7) so the write reaches the fake library.
    connectOk();
    captureTables();
    setRows({GetParam().row});
    button("Button29")->click();
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].count, 1);
    // Only the first record is checked, byte for byte against the expected slot.
    EXPECT_THAT(tables[0].records[0], IsSlot(GetParam().sent));
}

// Worked cases: a mode-1 amount is sent in cents and truncated (1.999 gives 199, 0.29 gives 29,
// -1.999 gives -199); other modes send amount 0; the count goes to the limit unless it is no
// number; a mode or count that is no number becomes 0; hour and minute are read with no range
// check and stored in a byte ("-1" gives 255, "-5" gives 251); only the first two characters are
// used for the hour ("300" gives 30, "$F" gives 15); a time that is no number gives 0.
INSTANTIATE_TEST_SUITE_P(
    Write, WrittenRows,
    ::testing::Values(
        WrittenRow{"Mode2KeepsNoAmount", {"08:30", "12:45", "2", "3.5", "0"}, slot(2, 0, 0, 8, 30, 12, 45)},
        WrittenRow{"Mode1InCents", {"08:30", "12:45", "1", "2.50", "0"}, slot(1, 250, 0, 8, 30, 12, 45)},
        WrittenRow{"Mode1Truncated", {"08:30", "12:45", "1", "1.999", "0"}, slot(1, 199, 0, 8, 30, 12, 45)},
        WrittenRow{"Mode1CentsThatBinaryMisses", {"08:30", "12:45", "1", "0.29", "0"}, slot(1, 29, 0, 8, 30, 12, 45)},
        WrittenRow{"Mode1Negative", {"08:30", "12:45", "1", "-1.999", "0"}, slot(1, -199, 0, 8, 30, 12, 45)},
        WrittenRow{"Mode0Amount250", {"08:30", "12:45", "0", "2.50", "0"}, slot(0, 0, 0, 8, 30, 12, 45)},
        WrittenRow{"Mode3Amount199", {"08:30", "12:45", "3", "1.999", "0"}, slot(3, 0, 0, 8, 30, 12, 45)},
        WrittenRow{"NoModeChosen", {"08:30", "12:45", "-1", "0", "0"}, slot(-1, 0, 0, 8, 30, 12, 45)},
        WrittenRow{"OtherModeWithLettersInAmount", {"08:30", "12:45", "4", "abc", "7"}, slot(4, 0, 7, 8, 30, 12, 45)},
        WrittenRow{"ModeAndCountNoNumbers", {"08:30", "12:45", "x", "1", "y"}, slot(0, 0, 0, 8, 30, 12, 45)},
        WrittenRow{"ShortHours", {" 8:05", " 9:00", "0", "0", "0"}, slot(0, 0, 0, 8, 5, 9, 0)},
        WrittenRow{"UncheckedHours", {"99:99", "25:61", "0", "0", "0"}, slot(0, 0, 0, 99, 99, 25, 61)},
        WrittenRow{"LowEightBits", {"-1:-5", "12:00", "0", "0", "0"}, slot(0, 0, 0, 255, 251, 12, 0)},
        WrittenRow{"FirstTwoCharactersOnly", {"300:00", "$F:7", "0", "0", "0"}, slot(0, 0, 0, 30, 0, 15, 7)},
        WrittenRow{"TimesNoNumbers", {"ab:cd", "", "0", "0", "0"}, slot(0, 0, 0, 0, 0, 0, 0)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TimeSlotPageTest, WriteSendsEveryRowInTableOrderThenTheSwitches)
{
    // Link handle 7, which the recorded call texts below carry.
    connectOk();
    captureTables();
    edit("edtIP")->setText(QStringLiteral("127.0.0.9"));
    // The third row ends before it begins; it is sent as typed, with no ordering check.
    setRows({{"18:00", "20:00", "1", "12.34", "2"}, {"06:00", "09:00", "6", "0", "0"}, {"11:00", "10:00", "2", "0", "5"}});
    box("cbRunInTimeMode")->setChecked(true);
    button("Button29")->click();
    // Table first with count 3, then the switches as run-in-time-mode and allow-out-of-time, 1 and
    // 0.
    EXPECT_THAT(fake.calls, ElementsAre("SetSpanTimeofPrice(7,3)", "SetConsumetimeParam(7,1,0)"));
    ASSERT_EQ(tables.size(), 1u);
    // Three filled records followed by nine zeroed ones make up the twelve-slot buffer.
    EXPECT_THAT(tables[0].records,
                ElementsAre(IsSlot(slot(1, 1234, 2, 18, 0, 20, 0)), IsSlot(slot(6, 0, 0, 6, 0, 9, 0)),
                            IsSlot(slot(2, 0, 5, 11, 0, 10, 0)), IsSlot(TSpanTimeSlot{}), IsSlot(TSpanTimeSlot{}),
                            IsSlot(TSpanTimeSlot{}), IsSlot(TSpanTimeSlot{}), IsSlot(TSpanTimeSlot{}),
                            IsSlot(TSpanTimeSlot{}), IsSlot(TSpanTimeSlot{}), IsSlot(TSpanTimeSlot{}),
                            IsSlot(TSpanTimeSlot{})));
    EXPECT_EQ(dialogs.shown, (QStringList{QStringLiteral("message: 设置消费机127.0.0.9时段消费模式成功"),
                                          QStringLiteral("message: 设置消费机127.0.0.9时间段控制参数成功")}));

    // Clearing the fake makes back() this write's switches call.
    fake.clear();
    box("cbRunInTimeMode")->setChecked(false);
    box("cbAllowOutOfTime")->setChecked(true);
    button("Button29")->click();
    EXPECT_EQ(fake.calls.back(), "SetConsumetimeParam(7,0,1)");
}

// The four outcome texts name edtIP's text as it stands, on a serial link too.
struct Outcome {
    // Result the fake returns for SetSpanTimeofPrice; nonzero counts as failure.
    int64_t table;
    int64_t switches;
    const char *first;
    const char *second;
};

class WriteOutcomes : public TimeSlotPageTest, public ::testing::WithParamInterface<Outcome> {};

TEST_P(WriteOutcomes, ShowBothTextsWhateverTheTableBecame)
{
    // A serial link also yields handle 7; edtIP is only set afterwards, and the texts still name
    // it.
    useSerial(0, 0);
    button("btnConnect")->click();
    ASSERT_EQ(window->link(), 7);
    edit("edtIP")->setText(QStringLiteral("终端 A"));
    dialogs.clear();
    fake.clear();
    fake.answer("SetSpanTimeofPrice", GetParam().table);
    fake.answer("SetConsumetimeParam", GetParam().switches);
    button("Button29")->click();
    // Both calls are made even when the table write fails.
    EXPECT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(dialogs.shown, (QStringList{QStringLiteral("message: ") + QString::fromUtf8(GetParam().first),
                                          QStringLiteral("message: ") + QString::fromUtf8(GetParam().second)}));
}

INSTANTIATE_TEST_SUITE_P(Write, WriteOutcomes,
                         ::testing::Values(Outcome{0, 0, "设置消费机终端 A时段消费模式成功", "设置消费机终端 A时间段控制参数成功"},
                                           Outcome{4, 0, "设置消费机终端 A时段消费模式失败", "设置消费机终端 A时间段控制参数成功"},
                                           Outcome{0, 3, "设置消费机终端 A时段消费模式成功", "设置消费机终端 A时间段控制参数失败"},
                                           Outcome{1, 1, "设置消费机终端 A时段消费模式失败", "设置消费机终端 A时间段控制参数失败"}),
                         [](const auto &info) {
                             // Names the case from which of the two calls fail, e.g.
                             // "TableFailedSwitchesOk".
                             return std::string(info.param.table == 0 ? "TableOk" : "TableFailed") +
                                    (info.param.switches == 0 ? "SwitchesOk" : "SwitchesFailed");
                         });

TEST_F(TimeSlotPageTest, WriteWithoutALinkPassesTheZeroHandle)
{
    // Nonzero answers make the fake report failure for the zero handle.
    fake.answer("SetSpanTimeofPrice", 1);
    fake.answer("SetConsumetimeParam", 1);
    edit("edtIP")->setText(QStringLiteral("127.0.0.1"));
    button("Button29")->click();
    // With no link the handle is 0; the default single row gives count 1, and unchecked boxes send
    // 0 and 0.
    EXPECT_THAT(fake.calls, ElementsAre("SetSpanTimeofPrice(0,1)", "SetConsumetimeParam(0,0,0)"));
    EXPECT_EQ(dialogs.messages, (QStringList{QStringLiteral("设置消费机127.0.0.1时段消费模式失败"),
                                             QStringLiteral("设置消费机127.0.0.1时间段控制参数失败")}));
}

TEST_F(TimeSlotPageTest, AnEmptyTableSendsAndShowsNothing)
{
    connectOk();
    // With no rows, not even the switches are sent, and no message appears.
    setRows({});
    box("cbRunInTimeMode")->setChecked(true);
    button("Button29")->click();
    EXPECT_THAT(fake.calls, IsEmpty());
    EXPECT_THAT(dialogs.shown, IsEmpty());
}

// A fixed amount that is no number, in any mode-1 row, stops the write
// before anything is sent; rows before it do not go alone.
TEST_F(TimeSlotPageTest, LettersInAFixedAmountStopTheWriteBeforeAnyCall)
{
    connectOk();
    // Each amount fails the number conversion on the second row; the first, valid row is not sent
    // either.
    for (const char *amount : {"abc", "", "1,5", "1e400"}) {
        dialogs.clear();
        setRows({{"08:00", "09:00", "1", "2", "0"}, {"10:00", "11:00", "1", amount, "0"}});
        button("Button29")->click();
        EXPECT_THAT(fake.calls, IsEmpty()) << amount;
        ASSERT_EQ(dialogs.shown.size(), 1) << amount;
        // The error text begins with the offending amount in quotes, e.g. "'1,5'".
        EXPECT_TRUE(dialogs.shown[0].startsWith(QStringLiteral("error: '") + QString::fromLatin1(amount) + "'"))
            << dialogs.shown[0].toStdString();
    }
}

TEST_F(TimeSlotPageTest, AFixedAmountBeyondThirtyTwoBitsIsRefusedNotWrapped)
{
    connectOk();
    // 21474836.48 times 100 is 2147483648, one more than INT32_MAX, so the write is refused with
    // one error.
    setRows({{"08:00", "09:00", "1", "21474836.48", "0"}});
    button("Button29")->click();
    EXPECT_THAT(fake.calls, IsEmpty());
    EXPECT_EQ(dialogs.errors.size(), 1);

    dialogs.clear();
    captureTables();
    // 21474836.47 gives 2147483647 and -21474836.48 gives -2147483648, the two ends of int32, so
    // both are sent.
    setRows({{"08:00", "09:00", "1", "21474836.47", "0"}, {"08:00", "09:00", "1", "-21474836.48", "0"}});
    button("Button29")->click();
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].records[0].FixedAmount, 2147483647);
    EXPECT_EQ(tables[0].records[1].FixedAmount, INT32_MIN);
}

// ---------------------------------------------------------------------------
// Read.

TEST_F(TimeSlotPageTest, ReadShowsEverySlotAndTheSwitchesThatAreOne)
{
    connectOk();
    // Five records with count 5; amounts are in cents, and the 200 and 255 hours are outside a day
    // on purpose.
    fake.answer("ReadSpanTimeofPrice", 0,
                {slotBytes({slot(1, 250, 3, 7, 5, 9, 0), slot(2, 100, 0, 12, 45, 13, 30), slot(-1, 0, 0, 0, 0, 23, 59),
                            slot(0, 150, 0, 200, 7, 255, 255), slot(1, -5, 0, 1, 2, 3, 4)}),
                 5});
    fake.answer("GetConsumetimeParam", 0, {1, 1});
    button("Button30")->click();
    EXPECT_THAT(fake.calls, ElementsAre("ReadSpanTimeofPrice(7)", "GetConsumetimeParam(7)"));
    // Cents are shown without trailing zeros (250 gives "2.5", 100 gives "1", -5 gives "-0.05");
    // the amount is shown in every mode, hours and minutes are padded to two digits but not
    // range-checked, and the limit column shows the record's limit.
    EXPECT_EQ(rows(), (std::vector<Row>{{"07:05", "09:00", "1", "2.5", "3"},
                                         {"12:45", "13:30", "2", "1", "0"},
                                         {"00:00", "23:59", "-1", "0", "0"},
                                         {"200:07", "255:255", "0", "1.5", "0"},
                                         {"01:02", "03:04", "1", "-0.05", "0"}}));
    // GetConsumetimeParam answered 1 and 1, so both boxes are checked.
    EXPECT_TRUE(box("cbRunInTimeMode")->isChecked());
    EXPECT_TRUE(box("cbAllowOutOfTime")->isChecked());
    EXPECT_THAT(dialogs.shown, IsEmpty());
}

struct Flags {
    int64_t result;
    int64_t run, allow;
    // Expected states after the read; both boxes start checked.
    bool runChecked, allowChecked; // both boxes were checked before the read
};

class ReadFlags : public TimeSlotPageTest, public ::testing::WithParamInterface<Flags> {};

TEST_P(ReadFlags, CheckABoxOnlyForOne)
{
    connectOk();
    box("cbRunInTimeMode")->setChecked(true);
    box("cbAllowOutOfTime")->setChecked(true);
    // ReadSpanTimeofPrice is left to the fake's default; only the switches answer varies.
    fake.answer("GetConsumetimeParam", GetParam().result, {GetParam().run, GetParam().allow});
    button("Button30")->click();
    EXPECT_EQ(box("cbRunInTimeMode")->isChecked(), GetParam().runChecked);
    EXPECT_EQ(box("cbAllowOutOfTime")->isChecked(), GetParam().allowChecked);
    // Even a failed switches read (result 5) shows no message and leaves both boxes as they were.
    EXPECT_THAT(dialogs.shown, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Read, ReadFlags,
                         ::testing::Values(Flags{0, 1, 0, true, false}, Flags{0, 0, 1, false, true},
                                           Flags{0, 2, -1, false, false}, Flags{0, 0, 0, false, false},
                                           Flags{5, 0, 0, true, true}),
                         [](const auto &info) {
                             if (info.param.result != 0)
                                 return std::string("CallFailed");
                             // Negative values are spelled out, e.g. "Run2AllowMinus1", because
                             // gtest names take only letters, digits and underscores.
                             const auto word = [](int64_t v) { return v < 0 ? "Minus" + std::to_string(-v) : std::to_string(v); };
                             return "Run" + word(info.param.run) + "Allow" + word(info.param.allow);
                         });

TEST_F(TimeSlotPageTest, AFailedReadKeepsTableAndBoxes)
{
    connectOk();
    edit("edtIP")->setText(QStringLiteral("127.0.0.1"));
    box("cbAllowOutOfTime")->setChecked(true);
    // Result 3 is a failure; the record supplied with it must not reach the table.
    fake.answer("ReadSpanTimeofPrice", 3, {slotBytes({slot(1, 1, 1, 1, 1, 1, 1)}), 1});
    button("Button30")->click();
    // After a failed table read the switches are not read at all.
    EXPECT_THAT(fake.calls, ElementsAre("ReadSpanTimeofPrice(7)"));
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 读取消费机127.0.0.1时段消费模式失败")});
    EXPECT_EQ(rows(), (std::vector<Row>{{"08:00", "12:00", "0", "0", "0"}}));
    EXPECT_TRUE(box("cbAllowOutOfTime")->isChecked());
}

// A count the buffer cannot hold shows the 12 records it holds; a count below
// zero shows none. Either way a later write sends no more than 12.
struct OddCount {
    int64_t count;
    std::size_t rows;
};

class OddCounts : public TimeSlotPageTest, public ::testing::WithParamInterface<OddCount> {};

TEST_P(OddCounts, NeverGoBeyondTheTwelveSlots)
{
    connectOk();
    std::vector<TSpanTimeSlot> twelve;
    // Twelve distinct records: mode i%8, limit i, begin i:00, end i:30; the last one is
    // 11:00-11:30 mode 3 limit 11.
    for (uint8_t i = 0; i < MaxSpanTimeSlots; ++i)
        twelve.push_back(slot(i % 8, 0, i, i, 0, i, 30));
    // The count is an int64 here so INT32_MAX and INT32_MIN can be given as cases.
    fake.answer("ReadSpanTimeofPrice", 0, {slotBytes(twelve), GetParam().count});
    button("Button30")->click();
    // Counts above twelve show twelve rows; negative counts show none.
    ASSERT_EQ(rows().size(), GetParam().rows);
    if (!rows().empty()) {
        // The twelfth record shows as the last row, so no record past the buffer was read.
        EXPECT_EQ(rows().back(), (Row{"11:00", "11:30", "3", "0", "11"}));
    }

    fake.clear();
    captureTables();
    button("Button29")->click();
    // An empty table sends nothing; a full one sends count 12, never the odd count that was read.
    if (GetParam().rows == 0) {
        EXPECT_THAT(fake.calls, IsEmpty());
    } else {
        ASSERT_EQ(tables.size(), 1u);
        EXPECT_EQ(tables[0].count, 12);
    }
    onEditor([](TfrmEdit &editor) { cancelButton(editor)->click(); });
    button("btnAdd")->click();
    // Add opens the editor only below twelve rows, so a clamped table is also full for editing.
    EXPECT_EQ(editorOpened, GetParam().rows < 12);
}

INSTANTIATE_TEST_SUITE_P(Read, OddCounts,
                         ::testing::Values(OddCount{12, 12}, OddCount{13, 12}, OddCount{200, 12},
                                           OddCount{INT32_MAX, 12}, OddCount{-1, 0}, OddCount{INT32_MIN, 0}),
                         [](const auto &info) {
                             const int64_t c = info.param.count;
                             // Cases are named from the count, e.g. "CountMinus1" or "Count200".
                             return c < 0 ? "CountMinus" + std::to_string(-c) : "Count" + std::to_string(c);
                         });

} // namespace
