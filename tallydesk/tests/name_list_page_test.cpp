// "名单管理": totals, the entry downloaded per list type, deletes, reading the
// entries into Lv2 page by page, the text form, the list format and clearing,
// against the scripted fake device library; and what the page does when the
// library answers with counts and texts that do not fit.
#include "console_window_test.h"
#include "tree_rows.h"

#include "core/combo_boxes.h"
#include "core/text_codec.h"
#include "pages/name_list_page.h"

#include <QTreeWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace tallydesk;
using tallydesk::testing::ConsoleWindowTest;
using tallydesk::testing::SdkCall;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Bytes per entry record; the tests also take it as the stride between entries of the array the
// page hands to the library, as the fifteen-entry check below reads entries+1 onward.
constexpr std::size_t kEntrySize = 356;

// An entry as bytes, written at the offsets of the record layout rather than
// through the struct, so that a field in the wrong place shows.
struct EntryBytes {
    // Every byte starts at zero, so a field the test does not write is expected to be zero, and
    // the byte-by-byte check in Download fails on any stray byte anywhere in the record.
    std::string bytes = std::string(kEntrySize, '\0');

    // Writes little-endian from the low byte up: 16 at offset 220 puts 10 00 00 00 into bytes 220
    // to 223, and -1 becomes FF FF FF FF through the unsigned cast. Returning *this lets calls
    // chain.
    EntryBytes &i32(std::size_t offset, int32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes[offset + i] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
        return *this;
    }
    // Copies the text's bytes only, with no terminator of its own; the zero fill supplies it when
    // the text is shorter than its field, and a text that fills its field is left unterminated on
    // purpose.
    EntryBytes &text(std::size_t offset, const std::string &value)
    {
        bytes.replace(offset, value.size(), value);
        return *this;
    }
};

// The three fields the reader turns into a row: list code at offset 0, card from 4, name from 40.
// Later tests fill the card up to 24 and the name up to 56, which are where the next fields begin.
EntryBytes stored(int32_t code, const std::string &card, const std::string &name)
{
    return EntryBytes{}.i32(0, code).text(4, card).text(40, name);
}

// Puts records back to back with no padding, as one page of the array the fake copies back to the
// page.
std::string page(const std::vector<EntryBytes> &entries)
{
    std::string out;
    for (const auto &e : entries)
        out += e.bytes;
    return out;
}

// Encodes through toCp936, so each Chinese character costs two bytes; the length checks in the
// refusal and width tests rely on that.
std::string gbk(const QString &text)
{
    return toCp936(text).toStdString();
}

class NameListPageTest : public ConsoleWindowTest {
protected:
    // Every test starts linked, so buttons get past the link check, and with a default read answer
    // of count 0 so BitBtn4 stops after its first call unless a test queues pages with answerOnce.
    void SetUp() override
    {
        connectOk();
        // Past the end unless a test scripts pages.
        fake.answer("ReadDeviceListCard", 1, {0});
    }

    // Lv2 is the tree the BitBtn4 read fills and clears.
    QTreeWidget *lv2() const { return find<QTreeWidget>("Lv2"); }
    // Each row of Lv2 as "caption|card|name|spare".
    QStringList rows() const
    {
        QStringList out;
        // Four columns per row joined with '|', so an empty fourth column still leaves a trailing
        // '|', as in "白名单|123456|abc|".
        for (const QStringList &cells : tallydesk::testing::treeRows(lv2(), 4))
            out << cells.join(QLatin1Char('|'));
        return out;
    }
    // The first entry handed to DownLoadNameList, as bytes.
    std::string downloadedEntry()
    {
        std::string captured;
        // The copy is taken inside the hook, while the call is in progress; argument 2 carries the
        // record array the page passes.
        fake.during("DownLoadNameList", [&captured](const SdkCall &call) {
            const auto *entries = std::any_cast<TNameListRecord *>(call.args[2]);
            captured.assign(reinterpret_cast<const char *>(entries), kEntrySize);
        });
        button("BitBtn6")->click();
        return captured;
    }
};

// ---------------------------------------------------------------------------
// Download

struct DownloadCase {
    // Used as the instantiated test's name, so each label must be unique and a valid identifier.
    const char *label;
    int item;             // NLType item, or -1 for a typed text
    const char *edit41;   // physical card number (allowance list only)
    std::string expected; // the whole entry
};

// Ten digits, which fit the card field with room for its terminator.
const std::string kCard = "1926797116";
const QString kName = QStringLiteral("张三");

// Codes 1 to 4 and the typed text share one layout.
std::string listEntry(int32_t code)
{
    return stored(code, kCard, gbk(kName)).text(24, "TEST").text(216, "1234").i32(220, 16).text(296, "ABCDEF12").bytes;
}

// Item 5 stores code 12. The physical number is written as uppercase hex of its byte-reversed low
// 32 bits, without leading zeros: 168496141 is 0x0A0B0C0D, reversed 0x0D0C0B0A, giving "D0C0B0A".
std::string allowanceEntry(const std::string &physical)
{
    return stored(12, kCard, gbk(kName))
        .text(24, "000001")
        .i32(224, 100)
        .i32(228, 2)
        .i32(232, 0)
        .text(240, "2021020120991231")
        .text(296, physical)
        .text(305, "20991231")
        .bytes;
}

// The black list is the one case with a different layout: none of listEntry's extra texts, only 16
// at 220 and 199 at 236.
const DownloadCase kDownloads[] = {
    {"black", 0, "", stored(0, kCard, gbk(kName)).i32(220, 16).i32(236, 199).bytes},
    {"white", 1, "", listEntry(1)},
    {"attendance_access", 2, "", listEntry(2)},
    {"access", 3, "", listEntry(3)},
    {"attendance", 4, "", listEntry(4)},
    {"typed_text", -1, "", listEntry(-1)},
    // 0x0A0B0C0D, its bytes reversed.
    {"allowance", 5, "168496141", allowanceEntry("D0C0B0A")},
    {"allowance_no_number", 5, "abc", allowanceEntry("0")},
    // Only the low 32 bits of the 64-bit value count.
    {"allowance_beyond_32_bits", 5, "4294967298", allowanceEntry("2000000")},
    {"allowance_all_ones", 5, "-1", allowanceEntry("FFFFFFFF")},
};

class Download : public NameListPageTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(Download, SendsOneEntryFilledForItsListTypeAndZeroElsewhere)
{
    const DownloadCase &c = GetParam();
    // Item -1 stands for a text shown in the combo that is none of its items; the page then writes
    // code -1.
    if (c.item >= 0) {
        selectItem(combo("NLType"), c.item);
    } else {
        showText(combo("NLType"), QStringLiteral("员工名单"));
    }
    // Set in every case, including the empty string; only the allowance entry is expected to carry
    // it, at offset 296.
    edit("Edit41")->setText(QString::fromLatin1(c.edit41));

    const std::string entry = downloadedEntry();

    // Exactly one call per click; the fake records only some of the arguments in this string.
    EXPECT_THAT(fake.calls, ElementsAre("DownLoadNameList(7,1)"));
    ASSERT_EQ(entry.size(), kEntrySize);
    // ASSERT stops at the first differing byte, and the offset in the message locates the wrong
    // field.
    for (std::size_t i = 0; i < kEntrySize; ++i)
        ASSERT_EQ(static_cast<uint8_t>(entry[i]), static_cast<uint8_t>(c.expected[i])) << "offset " << i;
    EXPECT_THAT(dialogs.messages, ElementsAre(QStringLiteral("名单下载成功！")));
}

// The generator turns each label into the test name.
INSTANTIATE_TEST_SUITE_P(ListTypes, Download, ::testing::ValuesIn(kDownloads),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(NameListPageTest, DownloadReportsAFailedCall)
{
    // A return of 4 from the library leads to the failure text rather than the success text.
    fake.answer("DownLoadNameList", 4);
    button("BitBtn6")->click();
    EXPECT_THAT(dialogs.messages, ElementsAre(QStringLiteral("名单下载失败！")));
}

TEST_F(NameListPageTest, DownloadPassesTheRestOfTheSixteenEntryArrayZeroed)
{
    std::string rest;
    fake.during("DownLoadNameList", [&rest](const SdkCall &call) {
        const auto *entries = std::any_cast<TNameListRecord *>(call.args[2]);
        // The array holds sixteen records; only the first is filled, and the other fifteen must be
        // all zero.
        rest.assign(reinterpret_cast<const char *>(entries + 1), 15 * kEntrySize);
    });
    button("BitBtn6")->click();
    EXPECT_EQ(rest, std::string(15 * kEntrySize, '\0'));
}

// A name that just fits its field keeps a terminator.
TEST_F(NameListPageTest, DownloadTakesANameOfFifteenBytes)
{
    // Seven two-byte characters plus one ASCII letter come to 15 bytes; the expected sixteen bytes
    // at offset 40 are those 15 plus the terminator at 55.
    edit("Edit9")->setText(QStringLiteral("七个汉字七个汉a"));
    const std::string entry = downloadedEntry();
    ASSERT_EQ(entry.size(), kEntrySize);
    EXPECT_EQ(entry.substr(40, 16), gbk(QStringLiteral("七个汉字七个汉a")) + '\0');
}

struct RefusedInput {
    const char *label;
    const char *button;
    const char *edit;
    QString text;
    QString message;
};

// Only what would not fit its fixed field with a terminator is refused.
const RefusedInput kRefused[] = {
    // Ten characters of two bytes each in code page 936: within the box's
    // 19 characters, beyond the field's 19 bytes.
    {"download_card_twenty_bytes", "BitBtn6", "Edit8", QStringLiteral("十个汉字十个汉字十个"),
     QStringLiteral("卡号不能超过19位！")},
    {"download_name_sixteen_bytes", "BitBtn6", "Edit9", QStringLiteral("八个汉字八个汉字"),
     QStringLiteral("姓名不能超过15个字节（一个汉字占两个字节）！")},
    {"download_name_ascii_sixteen", "BitBtn6", "Edit9", QStringLiteral("abcdefghijklmnop"),
     QStringLiteral("姓名不能超过15个字节（一个汉字占两个字节）！")},
    {"delete_white_twenty_digits", "BitBtn7", "Edit10", QStringLiteral("12345678901234567890"),
     QStringLiteral("卡号不能超过19位！")},
    {"delete_black_too_long", "BitBtn8", "Edit11", QStringLiteral("123456789012345678901"),
     QStringLiteral("卡号不能超过19位！")},
    {"delete_black_twenty_bytes", "BitBtn8", "Edit11", QStringLiteral("十个汉字十个汉字十个"),
     QStringLiteral("卡号不能超过19位！")},
};

class Refused : public NameListPageTest, public ::testing::WithParamInterface<RefusedInput> {};

// A refusal means no library call at all, exactly one message with the reason, and no error
// dialog.
TEST_P(Refused, SaysWhyAndMakesNoCall)
{
    const RefusedInput &c = GetParam();
    edit(c.edit)->setText(c.text);
    button(c.button)->click();
    EXPECT_THAT(fake.calls, IsEmpty());
    EXPECT_THAT(dialogs.messages, ElementsAre(c.message));
    EXPECT_THAT(dialogs.errors, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(BadInput, Refused, ::testing::ValuesIn(kRefused),
                         [](const auto &info) { return std::string(info.param.label); });

// Any other card number goes to the terminal as typed, in code page 936;
// the terminal's refusal shows the page's own failure text.
struct TypedCard {
    const char *label;
    const char *button;
    const char *edit;
    QString text;
    const char *failure;
};

// None of these is checked for digits: empty text, letters, an inner blank and full-width digits
// all reach the library.
const TypedCard kTypedCards[] = {
    {"download_empty", "BitBtn6", "Edit8", QString(), "名单下载失败！"},
    {"download_letters", "BitBtn6", "Edit8", QStringLiteral("12AB34"), "名单下载失败！"},
    {"download_blank_inside", "BitBtn6", "Edit8", QStringLiteral("12 34"), "名单下载失败！"},
    {"delete_white_empty", "BitBtn7", "Edit10", QString(), "删除失败！"},
    {"delete_white_letters", "BitBtn7", "Edit10", QStringLiteral("abc"), "删除失败！"},
    {"delete_black_empty", "BitBtn8", "Edit11", QString(), "删除失败！"},
    {"delete_black_full_width_digits", "BitBtn8", "Edit11", QStringLiteral("１２３"), "删除失败！"},
};

class CardAsTyped : public NameListPageTest, public ::testing::WithParamInterface<TypedCard> {};

TEST_P(CardAsTyped, GoesToTheTerminalWhoseRefusalIsShown)
{
    const TypedCard &c = GetParam();
    edit(c.edit)->setText(c.text);
    // The button name picks which library call to script, since download and delete pass the card
    // differently.
    const bool download = std::string(c.button) == "BitBtn6";
    std::string sent;
    if (download) {
        // A return of 5 makes the download fail, so the page's own failure text is expected.
        fake.answer("DownLoadNameList", 5);
        fake.during("DownLoadNameList", [&sent](const SdkCall &call) {
            const auto *entries = std::any_cast<TNameListRecord *>(call.args[2]);
            // strnlen is bounded by the field size, so a card that fills its field is still read
            // only to the field's end.
            sent.assign(entries->CardNo, strnlen(entries->CardNo, sizeof entries->CardNo));
        });
    } else {
        // For deletes, 0 is the failing return, as WhiteListDelete also shows.
        fake.answer("DeleteNameList", 0);
        // Argument 3 of DeleteNameList is the card as a C string.
        fake.during("DeleteNameList", [&sent](const SdkCall &call) { sent = std::any_cast<const char *>(call.args[3]); });
    }
    button(c.button)->click();
    ASSERT_EQ(fake.calls.size(), 1u);
    // The library must receive the CP936 bytes of the text exactly; an empty box arrives as an
    // empty string.
    EXPECT_EQ(sent, gbk(c.text));
    EXPECT_THAT(dialogs.messages, ElementsAre(QString::fromUtf8(c.failure)));
}

INSTANTIATE_TEST_SUITE_P(Cards, CardAsTyped, ::testing::ValuesIn(kTypedCards),
                         [](const auto &info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Totals, deletes, text form, format, clearing

TEST_F(NameListPageTest, TotalsShowWhiteBlackAndCapacity)
{
    // From a successful answer of four values, the second goes to Edit4, the third to Edit5 and
    // the first to Edit7; the fourth is not checked here.
    fake.answer("ReadListCardTotalB", 1, {50000, 120, 7, 3});
    button("BitBtn1")->click();
    EXPECT_EQ(edit("Edit4")->text(), QStringLiteral("120"));
    EXPECT_EQ(edit("Edit5")->text(), QStringLiteral("7"));
    EXPECT_EQ(edit("Edit7")->text(), QStringLiteral("50000"));
    EXPECT_THAT(dialogs.shown, IsEmpty());
}

TEST_F(NameListPageTest, FailedTotalsChangeNothingAndShowNothing)
{
    edit("Edit4")->setText(QStringLiteral("w"));
    // A return of 0 is failure: the boxes keep their old text ("w" and empty) and no dialog
    // appears.
    fake.answer("ReadListCardTotalB", 0, {1, 2, 3, 4});
    button("BitBtn1")->click();
    EXPECT_EQ(edit("Edit4")->text(), QStringLiteral("w"));
    EXPECT_EQ(edit("Edit7")->text(), QString());
    EXPECT_THAT(dialogs.shown, IsEmpty());
}

TEST_F(NameListPageTest, WhiteListDeleteSendsCodeOneAndReportsNoTime)
{
    edit("Edit10")->setText(QStringLiteral("778899"));
    // The first click gets the default answer and succeeds; the second, after answer 0, fails.
    // Both send code 1 with the card from Edit10.
    button("BitBtn7")->click();
    fake.answer("DeleteNameList", 0);
    button("BitBtn7")->click();
    EXPECT_THAT(fake.calls, ElementsAre("DeleteNameList(7,1,0,778899)", "DeleteNameList(7,1,0,778899)"));
    EXPECT_THAT(dialogs.messages, ElementsAre(QStringLiteral("删除成功！"), QStringLiteral("删除失败！")));
}

TEST_F(NameListPageTest, BlackListDeleteSendsCodeZeroAndReportsTheElapsedMilliseconds)
{
    // Sleeping inside the call makes the measured time at least 30 ms, so the number in the
    // message must be 30 or more.
    fake.during("DeleteNameList", [](const SdkCall &) { std::this_thread::sleep_for(std::chrono::milliseconds(30)); });
    button("BitBtn8")->click();
    EXPECT_THAT(fake.calls, ElementsAre("DeleteNameList(7,0,0,123456)"));
    ASSERT_EQ(dialogs.messages.size(), 1);
    const QString text = dialogs.messages.first();
    ASSERT_TRUE(text.startsWith(QStringLiteral("删除成功！耗时"))) << text.toStdString();
    bool number = false;
    // The success prefix is seven characters long; the rest must parse as a whole integer, so
    // anything after the number would make this fail.
    const qlonglong ms = text.mid(7).toLongLong(&number);
    EXPECT_TRUE(number) << text.toStdString();
    EXPECT_GE(ms, 30);

    dialogs.clear();
    fake.answer("DeleteNameList", 0);
    button("BitBtn8")->click();
    EXPECT_THAT(dialogs.messages, ElementsAre(QStringLiteral("删除失败！")));
}

TEST_F(NameListPageTest, TextFormShowsTheBufferOfOneCallFromIndexZero)
{
    fake.answer("ReadDeviceListCardAsString", 1, {16, "1,123,abc\r\n0,456,def"});
    button("Button22")->click();
    // One call only, at index 0, whatever the buffer holds.
    ASSERT_EQ(fake.history.size(), 1u);
    EXPECT_EQ(fake.calls[0], "ReadDeviceListCardAsString(7,0)");
    EXPECT_THAT(dialogs.messages, ElementsAre(QStringLiteral("1,123,abc\r\n0,456,def")));

    dialogs.clear();
    fake.answer("ReadDeviceListCardAsString", 0, {16, "not shown"});
    button("Button22")->click();
    EXPECT_THAT(dialogs.shown, IsEmpty());
}

// Buffers that a library filled to the last byte without a terminator are
// read no further than their size.
TEST_F(NameListPageTest, UnterminatedTextAndFormatBuffersAreReadToTheirEndOnly)
{
    fake.during("ReadDeviceListCardAsString", [](const SdkCall &call) {
        // Fills the whole buffer with 'A' and leaves no terminator; the message must be exactly
        // one buffer length of 'A'.
        std::memset(std::any_cast<char *>(call.args[3]), 'A', TARNWICK_LIST_TEXT_BUFFER);
    });
    button("Button22")->click();
    fake.during("ReadNameListFormatEx", [](const SdkCall &call) {
        std::memset(std::any_cast<char *>(call.args[2]), 'F', TARNWICK_TEXT_BUFFER);
    });
    button("Button4")->click();
    EXPECT_THAT(dialogs.messages, ElementsAre(QString(TARNWICK_LIST_TEXT_BUFFER, u'A'),
                                              QString(TARNWICK_TEXT_BUFFER, u'F')));
}

TEST_F(NameListPageTest, FormatIsShownOnSuccessOnly)
{
    // For the format, 0 is the success return, unlike the other calls; 3 shows nothing. The CP936
    // text comes back decoded.
    fake.answer("ReadNameListFormatEx", 0, {1, gbk(QStringLiteral("卡号,姓名"))});
    button("Button4")->click();
    fake.answer("ReadNameListFormatEx", 3, {1, "hidden"});
    button("Button4")->click();
    EXPECT_THAT(dialogs.messages, ElementsAre(QStringLiteral("卡号,姓名")));
}

TEST_F(NameListPageTest, ClearAsksFirstAndNoMakesNoCall)
{
    // Answers are used one per question in order; false means no call and only the question is
    // shown.
    dialogs.answers = {false};
    button("BitBtn17")->click();
    EXPECT_THAT(fake.calls, IsEmpty());
    EXPECT_THAT(dialogs.shown, ElementsAre(QStringLiteral("question: 询问: 确认要清除名单吗？")));

    dialogs.clear();
    // Two yes answers for two clicks; the first clear gets the default answer and succeeds, the
    // second gets 1 and fails.
    dialogs.answers = {true, true};
    button("BitBtn17")->click();
    fake.answer("ClearAllNamelist", 1);
    button("BitBtn17")->click();
    EXPECT_THAT(fake.calls, ElementsAre("ClearAllNamelist(7)", "ClearAllNamelist(7)"));
    EXPECT_THAT(dialogs.messages, ElementsAre(QStringLiteral("名单清空成功！"), QStringLiteral("名单清空失败！")));
}

TEST_F(NameListPageTest, EveryButtonChecksTheLinkFirst)
{
    button("btnDisConnect")->click();
    ASSERT_EQ(window->link(), 0);
    fake.clear();
    dialogs.clear();
    // The clear question would be answered yes, yet only the link message appears, so the link is
    // checked before that question.
    dialogs.answers = {true};
    for (const char *name : {"BitBtn1", "BitBtn6", "BitBtn7", "BitBtn8", "BitBtn4", "Button22", "Button4", "BitBtn17"}) {
        dialogs.clear();
        button(name)->click();
        EXPECT_THAT(dialogs.shown, ElementsAre(QStringLiteral("message: 请先进行联机"))) << name;
    }
    EXPECT_THAT(fake.calls, IsEmpty());
}

// ---------------------------------------------------------------------------
// Reading into Lv2

struct CaptionCase {
    int32_t code;
    QString caption;
};

// Codes 5 and 12 share a caption. A deleted entry adds 16 to its code, so 16 is a deleted black
// entry, while 28 (12 plus 16) shows no deleted mark.
const CaptionCase kCaptions[] = {
    {0, QStringLiteral("黑名单")},
    {1, QStringLiteral("白名单")},
    {2, QStringLiteral("考勤门禁白名单")},
    {3, QStringLiteral("门禁名单")},
    {4, QStringLiteral("考勤名单")},
    {5, QStringLiteral("补贴名单")},
    {12, QStringLiteral("补贴名单")},
    // Deleted entries: 16 added to the code. The black list's own deleted
    // entries carry 16.
    {16, QStringLiteral("黑名单(删)")},
    {17, QStringLiteral("白名单(删)")},
    {20, QStringLiteral("考勤名单(删)")},
    {28, QStringLiteral("补贴名单")},
};

class Caption : public NameListPageTest, public ::testing::WithParamInterface<CaptionCase> {};

TEST_P(Caption, NamesTheListAndMarksDeletedEntries)
{
    // One page with count 1, then the fixture's default count 0 ends the read.
    fake.answerOnce("ReadDeviceListCard", 1, {1, page({stored(GetParam().code, "123456", "abc")})});
    button("BitBtn4")->click();
    EXPECT_THAT(rows(), ElementsAre(GetParam().caption + QStringLiteral("|123456|abc|")));
    EXPECT_THAT(dialogs.shown, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Codes, Caption, ::testing::ValuesIn(kCaptions),
                         [](const auto &info) { return "code_" + std::to_string(info.param.code); });

TEST_F(NameListPageTest, TwentyEntriesAreReadInTwoCallsAndAThirdThatReturnsNone)
{
    std::vector<EntryBytes> first, second;
    for (int i = 0; i < 16; ++i)
        first.push_back(stored(1, std::to_string(100 + i), "n" + std::to_string(i)));
    for (int i = 16; i < 20; ++i)
        second.push_back(stored(0, std::to_string(100 + i), "n" + std::to_string(i)));
    fake.answerOnce("ReadDeviceListCard", 1, {16, page(first)});
    fake.answerOnce("ReadDeviceListCard", 1, {4, page(second)});
    fake.answerOnce("ReadDeviceListCard", 1, {0});
    std::vector<int32_t> countsIn;
    fake.during("ReadDeviceListCard",
                [&countsIn](const SdkCall &call) { countsIn.push_back(*std::any_cast<int32_t *>(call.args[2])); });

    button("BitBtn4")->click();

    // The start index steps by 16 per call, whatever count came back: the second page returned 4,
    // yet the third call starts at 32, and only a count of 0 ends the loop.
    EXPECT_THAT(fake.calls,
                ElementsAre("ReadDeviceListCard(7,0)", "ReadDeviceListCard(7,16)", "ReadDeviceListCard(7,32)"));
    // The count passed in is the array's capacity, 16, on every call.
    EXPECT_THAT(countsIn, ElementsAre(16, 16, 16));
    const QStringList shown = rows();
    ASSERT_EQ(shown.size(), 20);
    EXPECT_EQ(shown[0], QStringLiteral("白名单|100|n0|"));
    EXPECT_EQ(shown[19], QStringLiteral("黑名单|119|n19|"));
    EXPECT_THAT(dialogs.shown, IsEmpty());
}

TEST_F(NameListPageTest, ANewReadReplacesTheRowsOfTheLastOne)
{
    fake.answerOnce("ReadDeviceListCard", 1, {2, page({stored(1, "1", "a"), stored(1, "2", "b")})});
    button("BitBtn4")->click();
    fake.answerOnce("ReadDeviceListCard", 1, {1, page({stored(0, "3", "c")})});
    button("BitBtn4")->click();
    // The second read's single row replaces both rows of the first.
    EXPECT_THAT(rows(), ElementsAre(QStringLiteral("黑名单|3|c|")));
}

TEST_F(NameListPageTest, AnUnnamedCodeStopsTheReadAndKeepsTheRowsBeforeIt)
{
    fake.answerOnce("ReadDeviceListCard", 1,
                    {3, page({stored(1, "1", "a"), stored(99, "2", "b"), stored(1, "3", "c")})});
    // A later page with count 16 is queued, yet it is never requested, which shows the read
    // stopped at the unknown code.
    fake.answer("ReadDeviceListCard", 1, {16, page({stored(1, "9", "z")})});
    button("BitBtn4")->click();
    EXPECT_THAT(fake.calls, ElementsAre("ReadDeviceListCard(7,0)"));
    EXPECT_THAT(rows(), ElementsAre(QStringLiteral("白名单|1|a|")));
    // The entry number in the message counts from 1 across the read: the code 99 entry is the
    // second.
    EXPECT_THAT(dialogs.messages, ElementsAre(QStringLiteral("第2条名单的类型99无法识别，读名单已停止")));
}

TEST_F(NameListPageTest, TheTypedListCodeHasNoNameEither)
{
    // Code -1 can be downloaded from a typed text, but the reader has no caption for it.
    fake.answerOnce("ReadDeviceListCard", 1, {1, page({stored(-1, "1", "a")})});
    button("BitBtn4")->click();
    EXPECT_THAT(rows(), IsEmpty());
    EXPECT_THAT(dialogs.messages, ElementsAre(QStringLiteral("第1条名单的类型-1无法识别，读名单已停止")));
}

TEST_F(NameListPageTest, AFailedCallSkipsItsPageAndTheReadGoesOn)
{
    fake.answerOnce("ReadDeviceListCard", 1, {16, page(std::vector<EntryBytes>(16, stored(1, "1", "a")))});
    // A failed call with count 16 adds no rows, yet the index still advances by 16, so 16 plus 1
    // rows appear.
    fake.answerOnce("ReadDeviceListCard", 0, {16});
    fake.answerOnce("ReadDeviceListCard", 1, {1, page({stored(0, "2", "b")})});
    fake.answerOnce("ReadDeviceListCard", 1, {0});
    button("BitBtn4")->click();
    EXPECT_THAT(fake.calls, ElementsAre("ReadDeviceListCard(7,0)", "ReadDeviceListCard(7,16)",
                                        "ReadDeviceListCard(7,32)", "ReadDeviceListCard(7,48)"));
    EXPECT_EQ(rows().size(), 17);
    EXPECT_THAT(dialogs.shown, IsEmpty());
}

// A library that fails without lowering the count would keep the loop going
// for ever; the page gives up after a few failures in a row and says so.
TEST_F(NameListPageTest, ALibraryThatKeepsFailingWithoutACountEndsTheRead)
{
    fake.answerOnce("ReadDeviceListCard", 1, {2, page({stored(1, "1", "a"), stored(1, "2", "b")})});
    fake.answer("ReadDeviceListCard", 0);
    button("BitBtn4")->click();
    // One successful call, then exactly kMaxFailedReads failures in a row before the page stops.
    EXPECT_EQ(fake.calls.size(), 1u + NameListPage::kMaxFailedReads);
    EXPECT_EQ(rows().size(), 2);
    // The message carries how many rows were read before the failures, here 2.
    EXPECT_THAT(dialogs.messages, ElementsAre(QStringLiteral("读名单失败，已读出2条")));
}

TEST_F(NameListPageTest, AReadEndedByAFailureSaysSo)
{
    fake.answerOnce("ReadDeviceListCard", 1, {1, page({stored(1, "1", "a")})});
    // A failure that also returns count 0 ends the read at once, and it still reports the rows
    // read.
    fake.answerOnce("ReadDeviceListCard", 0, {0});
    button("BitBtn4")->click();
    EXPECT_EQ(fake.calls.size(), 2u);
    EXPECT_THAT(dialogs.messages, ElementsAre(QStringLiteral("读名单失败，已读出1条")));
}

// Whatever count comes back, no more than the sixteen entries of the array
// become rows.
TEST_F(NameListPageTest, ACountAboveSixteenShowsTheSixteenEntriesOfTheArrayOnly)
{
    std::vector<EntryBytes> full;
    for (int i = 0; i < 16; ++i)
        full.push_back(stored(1, std::to_string(i), "x"));
    // A count of 1000 is limited to the sixteen records of the array, and the read then goes on to
    // the next call.
    fake.answerOnce("ReadDeviceListCard", 1, {1000, page(full)});
    fake.answerOnce("ReadDeviceListCard", 1, {0});
    button("BitBtn4")->click();
    EXPECT_EQ(rows().size(), 16);
    EXPECT_EQ(fake.calls.size(), 2u);
}

TEST_F(NameListPageTest, FieldsThatFillTheirWidthAreShownWithoutWhatFollowsThem)
{
    // A 20-digit card and a name of eight Chinese characters, neither
    // terminated; the bytes after each field are not text.
    const std::string name = gbk(QStringLiteral("八个汉字八个汉字"));
    ASSERT_EQ(name.size(), 16u);
    // The 20-digit card fills offsets 4 to 23 and runs straight into sixteen 'P's at 24 to 39; the
    // 16-byte name fills 40 to 55, followed by "GARBAGE!" at 56 to 63.
    EntryBytes entry = stored(1, "12345678901234567890", "").text(24, "PPPPPPPPPPPPPPPP").text(40, name);
    entry.bytes.replace(56, 8, "GARBAGE!");
    fake.answerOnce("ReadDeviceListCard", 1, {1, page({entry})});
    button("BitBtn4")->click();
    // Each field is cut at its own width, so neither the 'P's nor the garbage bytes appear in the
    // row.
    EXPECT_THAT(rows(), ElementsAre(QStringLiteral("白名单|12345678901234567890|八个汉字八个汉字|")));
}

} // namespace
