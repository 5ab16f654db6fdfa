// "采集数据": collection into Memo1 with the TClockInfo the library receives,
// clearing after the question, and recovery in batches of 16 with its
// retries and bounds, against the scripted fake device library.
#include "console_window_test.h"

#include "core/memo_log.h"
#include "core/sdk.h"
#include "pages/records_page.h"

#include <QApplication>
#include "core/log_view.h"
#include <QTabWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace tallydesk;
using tallydesk::testing::SdkCall;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// A packed field read by value: a reference to it may be misaligned.
template <typename T>
T Value(T v) {
    // EXPECT_EQ takes its arguments by const reference, so a packed member is passed through this
    // copy instead of being bound directly.
    return v;
}


// The counted string a TClockInfo text field points to: reference count,
// length and the zero-terminated bytes.
struct CountedText {
    // Read from the four bytes that sit eight bytes before the text pointer.
    int32_t references = 0;
    // Read from the four bytes just before the text pointer; this is also the number of text bytes
    // copied.
    int32_t length = 0;
    std::string text;
    // True when the byte right after `length` text bytes is zero.
    bool terminated = false;
};

std::optional<CountedText> countedText(const char *field)
{
    if (!field)
        return std::nullopt;
    CountedText c;
    // memcpy reads the header whatever the pointer's alignment.
    std::memcpy(&c.references, field - 8, 4);
    std::memcpy(&c.length, field - 4, 4);
    // Only `length` bytes are taken, so the text is not cut at an embedded zero and not extended
    // past the length.
    c.text.assign(field, static_cast<std::size_t>(c.length));
    c.terminated = field[c.length] == '\0';
    return c;
}

// Builds a collection record with every byte zero first, so a text shorter than its field stays
// terminated. A text as long as or longer than its field is cut at the field size and gets no
// terminator.
TCollectedRecord collected(int32_t recordNo, const char *card, const char *time, int32_t amount, int32_t balance,
                           int32_t clockId, int32_t tradeType, int32_t serial, int32_t cardSerial)
{
    TCollectedRecord r;
    // Zeroing also makes the fields this helper does not set, and any padding, come out as zero.
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.CardNo, card, std::min(std::strlen(card), sizeof r.CardNo));
    std::memcpy(r.TradeTime, time, std::min(std::strlen(time), sizeof r.TradeTime));
    r.Amount = amount;
    r.Balance = balance;
    r.RecordNo = recordNo;
    r.ClockId = clockId;
    r.TradeType = tradeType;
    r.TradeSerial = serial;
    r.CardSerial = cardSerial;
    return r;
}

// A T10 record (BalanceModels) of record kind 1 and sub-kind 5: a plain
// consumption, whose amount is the balance value less the consumption.
TConsumeRecord balanceRecord(const char *card, const char *time, int32_t consumption, int32_t balance,
                             int32_t cashCount, int32_t subsidy)
{
    // Same zero-then-copy rule as collected(). The test at the T16 case relies on TypeCode staying
    // 0 unless set.
    TConsumeRecord r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.CardNo, card, std::min(std::strlen(card), sizeof r.CardNo));
    std::memcpy(r.TradeTime, time, std::min(std::strlen(time), sizeof r.TradeTime));
    r.ConsumeAmount = consumption;
    r.BalanceCents = balance;
    r.CashCardCount = cashCount;
    r.SubsidyBalance = subsidy;
    r.RecordKind = 1;
    r.SubKind = 5;
    r.TradeType = 2;
    return r;
}

// n records whose card numbers count from `first`.
std::vector<TConsumeRecord> numbered(int first, int n)
{
    // Record i has card 10000+i, cash count i, consumption 150 and balance value 1000. This
    // matches numberedLine(i) field for field.
    std::vector<TConsumeRecord> out;
    for (int i = first; i < first + n; ++i)
        out.push_back(balanceRecord(std::to_string(10000 + i).c_str(), "2024-03-07 09:05:03", 150, 1000, i, 0));
    return out;
}

// The line of a numbered record, as recovery writes it for model T10.
QString numberedLine(int i)
{
    // For i = 3: "2024-03-07 09:05:03,10003,3,1.50,8.50,0.00,4". The 1.50 is the consumption of
    // 150 cents, 8.50 is 1000 less 150, and 0.00 is the zero subsidy.
    return QStringLiteral("2024-03-07 09:05:03,%1,%2,1.50,8.50,0.00,4").arg(10000 + i).arg(i);
}

// One answer of the scripted RecoveryRecord.
struct RecoveryStep {
    // The value call() returns: ok() uses 0 and failed() uses 5.
    int32_t result = 0;
    std::vector<TConsumeRecord> records;
    std::optional<int32_t> count; // the count written back, when not the number of records
};

// RecoveryRecord as a terminal plays it, one step per call; with no step
// left it answers with `endless` when set, else success and 0 records. The
// phases called are kept.
struct ScriptedRecovery {
    // Consumed from the front, one per call.
    std::deque<RecoveryStep> steps;
    // Called only when steps has run out, and its answer is queued as the next step.
    std::function<RecoveryStep()> endless;
    // Each call's phase argument, in call order, for comparison with the expected sequence.
    std::vector<int32_t> phases;
    // The value *count held on entry, that is the room the caller offered, taken before call()
    // overwrites it.
    std::vector<int32_t> roomAsked;

    // A plain function pointer cannot capture, so call() finds its script through this
    // function-local static.
    static ScriptedRecovery *&current()
    {
        static ScriptedRecovery *script = nullptr;
        return script;
    }
    // Stands in for the library's RecoveryRecord entry. The first argument is ignored. Phase and
    // room are recorded before any answer, so calls that get the empty default answer still appear
    // in phases.
    static int32_t TARNWICK_API call(int32_t, int32_t phase, int32_t *count, TConsumeRecord *batch)
    {
        ScriptedRecovery &s = *current();
        s.phases.push_back(phase);
        s.roomAsked.push_back(*count);
        if (s.steps.empty() && s.endless)
            s.steps.push_back(s.endless());
        if (s.steps.empty()) {
            *count = 0;
            return 0;
        }
        RecoveryStep step = std::move(s.steps.front());
        s.steps.pop_front();
        // Never more than the caller's room of 16.
        const std::size_t n = std::min<std::size_t>(step.records.size(), TARNWICK_PAGE_RECORDS);
        if (n > 0)
            std::memcpy(static_cast<void *>(batch), step.records.data(), n * sizeof(TConsumeRecord));
        *count = step.count ? *step.count : static_cast<int32_t>(step.records.size());
        return step.result;
    }
};

// Each test starts on tab 2 of PageControl1, and the dialog, fake-library and window helpers come
// from ConsoleWindowTest.
class RecordsPageTest : public tallydesk::testing::ConsoleWindowTest {
protected:
    void SetUp() override { find<QTabWidget>("PageControl1")->setCurrentIndex(2); }
    // Clears the static pointer so no later test reaches a script that belonged to an ended test.
    void TearDown() override { ScriptedRecovery::current() = nullptr; }

    tallydesk::LogView *memo() const { return find<tallydesk::LogView>("Memo1"); }
    // MemoLog is flushed first so the lines it holds reach Memo1 before they are read. Empty text
    // gives an empty list, because splitting "" would give one empty line.
    QStringList memoLines() const
    {
        memo()->findChild<MemoLog *>()->flush();
        const QString text = memo()->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }

    // Recovery against a script, with the model the terminal reports.
    void scriptRecovery(ScriptedRecovery &script, int32_t model = TARNWICK_MODEL_T10)
    {
        ScriptedRecovery::current() = &script;
        sdkTable().RecoveryRecord = &ScriptedRecovery::call;
        fake.answer("GetClockModelEx", 1, {model});
    }
};

// ---------------------------------------------------------------------------
// The connection checks: message only, no call.

struct CheckCase {
    const char *button;
    const char *message;
};

// Makes gtest name each parameter by its button.
void PrintTo(const CheckCase &c, std::ostream *os)
{
    *os << c.button;
}

class NotConnected : public RecordsPageTest, public ::testing::WithParamInterface<CheckCase> {};

// The single dialog answer covers the one message box each button shows while no link is open.
TEST_P(NotConnected, RefusesWithoutCallingTheLibrary)
{
    dialogs.answers = {true};
    button(GetParam().button)->click();
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: ") + QString::fromUtf8(GetParam().message)});
    EXPECT_THAT(fake.calls, IsEmpty());
    EXPECT_THAT(memoLines(), IsEmpty());
}

// Button31's message carries a trailing full-width exclamation mark that the other two lack.
INSTANTIATE_TEST_SUITE_P(EveryButton, NotConnected,
                         ::testing::Values(CheckCase{"Button10", "请先进行联机"}, CheckCase{"Button11", "请先进行联机"},
                                           CheckCase{"Button31", "请先进行联机！"}));

// ---------------------------------------------------------------------------
// Collection

TEST_F(RecordsPageTest, CollectionWritesOneLinePerRecordAndTheReturnedCount)
{
    // The record callback is called twice and returns 1 each time. The summary line prints
    // ReadAllRecord's own return value, 2. Each line holds record number, card, time, amount,
    // balance, device, trade type, an empty field, serial and card serial, with amounts left as
    // raw integers.
    connectOk();
    fake.during("ReadAllRecord", [](const SdkCall &call) {
        const auto onRecord = std::any_cast<TReadRecordProc>(call.args[2]);
        TCollectedRecord a = collected(1, "0012345678", "2024-03-07 09:05:03", 150, 2000, 24, 2, 77, 5);
        TCollectedRecord b = collected(2, "0099", "2024-03-07 09:06:00", -150, 0, 24, 4, -1, 0);
        EXPECT_EQ(onRecord(0, &a), 1);
        EXPECT_EQ(onRecord(0, &b), 1);
    });
    fake.answer("ReadAllRecord", 2);
    button("Button10")->click();
    EXPECT_THAT(memoLines(), ElementsAre("1,0012345678,2024-03-07 09:05:03,150,2000,24,2,,77,5",
                                         "2,0099,2024-03-07 09:06:00,-150,0,24,4,,-1,0", "共采集数据2条！"));
    EXPECT_THAT(dialogs.shown, IsEmpty());
}

// The rest of the record is filled with 'x', so a line that ran past either text field would show
// them.
TEST_F(RecordsPageTest, CollectionTextsThatFillTheirFieldsEndAtTheFieldAndGbkIsDecoded)
{
    connectOk();
    fake.during("ReadAllRecord", [](const SdkCall &call) {
        TCollectedRecord r;
        // Every byte set: neither text has a terminator inside its field.
        std::memset(&r, 'x', sizeof r);
        std::memset(r.CardNo, '7', sizeof r.CardNo);
        std::memset(r.TradeTime, '9', sizeof r.TradeTime);
        std::memcpy(r.TradeTime, "\xB2\xE2\xCA\xD4", 4); // "测试" in code page 936
        r.Amount = 1;
        r.Balance = 2;
        r.RecordNo = 3;
        r.ClockId = 4;
        r.TradeType = 5;
        r.TradeSerial = 6;
        r.CardSerial = 7;
        std::any_cast<TReadRecordProc>(call.args[2])(0, &r);
    });
    fake.answer("ReadAllRecord", 1);
    button("Button10")->click();
    EXPECT_THAT(memoLines(),
                ElementsAre(QStringLiteral("3,") + QString(20, QLatin1Char('7')) + QStringLiteral(",测试") +
                                QString(20, QLatin1Char('9')) + QStringLiteral(",1,2,4,5,,6,7"),
                            QStringLiteral("共采集数据1条！")));
}

// Each answerOnce serves one call in order. The return value is printed unchanged, even when it is
// zero or negative.
TEST_F(RecordsPageTest, CollectionPrintsWhateverNumberTheLibraryReturns)
{
    connectOk();
    fake.answerOnce("ReadAllRecord", 0);
    fake.answerOnce("ReadAllRecord", -3);
    button("Button10")->click();
    button("Button10")->click();
    EXPECT_THAT(memoLines(), ElementsAre("共采集数据0条！", "共采集数据-3条！"));
}

// The leading blank in the address checks that it is passed on untrimmed.
TEST_F(RecordsPageTest, TheLibraryReceivesANetworkLinkDescription)
{
    useTcp(QStringLiteral(" 127.0.0.1"), QStringLiteral("4001"));
    button("btnConnect")->click();
    // Link handle 7 is the value the fake connection returns, and later calls are checked against
    // it.
    ASSERT_EQ(window->link(), 7);
    edit("edtClockId")->setText(QStringLiteral("24"));
    std::optional<TClockInfo> seen;
    std::optional<CountedText> ip;
    fake.during("ReadAllRecord", [&](const SdkCall &call) {
        const TClockInfo *info = std::any_cast<TClockInfo *>(call.args[1]);
        seen = *info;
        ip = countedText(info->IPAddress);
    });
    button("Button10")->click();
    ASSERT_TRUE(seen);
    EXPECT_EQ(Value(seen->LinkType), 1);
    EXPECT_EQ(Value(seen->ClockId), 24);
    EXPECT_EQ(Value(seen->ComPort), 0);
    EXPECT_EQ(Value(seen->BaudRate), 0);
    EXPECT_EQ(Value(seen->Port), 4001);
    ASSERT_TRUE(ip);
    // The address exactly as typed, blank included.
    EXPECT_EQ(ip->text, " 127.0.0.1");
    EXPECT_EQ(ip->length, 10);
    EXPECT_EQ(ip->references, 1);
    EXPECT_TRUE(ip->terminated);
    EXPECT_EQ(Value(seen->Reserved0), 0);
    EXPECT_EQ(Value(seen->Reserved100), 0);
    EXPECT_EQ(static_cast<const char *>(seen->Reserved104), nullptr);
    EXPECT_EQ(static_cast<const char *>(seen->Reserved108), nullptr);
    EXPECT_EQ(std::memcmp(seen->Reserved16, std::string(sizeof seen->Reserved16, '\0').data(),
                          sizeof seen->Reserved16),
              0);
}

// The pointer is kept and read after ReadAllRecord has returned, so the record must live beyond
// the call.
TEST_F(RecordsPageTest, TheLibraryReceivesASerialLinkDescriptionThatOutlivesTheCall)
{
    useSerial(2, 4);
    button("btnConnect")->click();
    ASSERT_EQ(window->link(), 7);
    edit("edtClockId")->setText(QStringLiteral("abc"));
    const TClockInfo *pointer = nullptr;
    fake.during("ReadAllRecord",
                [&](const SdkCall &call) { pointer = std::any_cast<TClockInfo *>(call.args[1]); });
    button("Button10")->click();
    ASSERT_NE(pointer, nullptr);
    // Still readable after the call: the record lives as long as the program.
    EXPECT_EQ(Value(pointer->LinkType), 0);
    EXPECT_EQ(Value(pointer->ComPort), 3);
    EXPECT_EQ(Value(pointer->BaudRate), combo("cbbBautRate")->itemText(4).toInt());
    // "abc" in edtClockId gives device 0 here rather than a conversion error.
    EXPECT_EQ(Value(pointer->ClockId), 0); // not a number
    EXPECT_EQ(static_cast<const char *>(pointer->IPAddress), nullptr);
    EXPECT_EQ(Value(pointer->Port), 0);

    // The next collection describes the link anew in the same record.
    useTcp();
    const TClockInfo *second = nullptr;
    fake.during("ReadAllRecord",
                [&](const SdkCall &call) { second = std::any_cast<TClockInfo *>(call.args[1]); });
    button("Button10")->click();
    EXPECT_EQ(second, pointer);
    EXPECT_EQ(Value(pointer->LinkType), 1);
    ASSERT_TRUE(countedText(pointer->IPAddress));
    EXPECT_EQ(countedText(pointer->IPAddress)->text, "127.0.0.1");
}

// Memo1 is read directly, with no flush, inside the progress callback. The line must therefore
// already be shown while the library is still running, and all three buttons must be disabled
// until it returns.
TEST_F(RecordsPageTest, TheProgressCallbackShowsTheLinesSoFarAndTheButtonsWaitForTheEnd)
{
    connectOk();
    QStringList shownDuring;
    bool collectEnabledDuring = true;
    fake.during("ReadAllRecord", [&](const SdkCall &call) {
        const auto onRecord = std::any_cast<TReadRecordProc>(call.args[2]);
        const auto onProgress = std::any_cast<TReadProgressProc>(call.args[3]);
        TCollectedRecord r = collected(1, "1", "2024-03-07 09:05:03", 1, 1, 1, 1, 1, 1);
        onRecord(0, &r);
        onProgress(1, 2);
        shownDuring = memo()->toPlainText().split(QLatin1Char('\n'));
        collectEnabledDuring = button("Button10")->isEnabled() || button("Button11")->isEnabled() ||
                               button("Button31")->isEnabled();
    });
    button("Button10")->click();
    EXPECT_THAT(shownDuring, ElementsAre("1,1,2024-03-07 09:05:03,1,1,1,1,,1,1"));
    EXPECT_FALSE(collectEnabledDuring);
    EXPECT_TRUE(button("Button10")->isEnabled());
    EXPECT_TRUE(button("Button31")->isEnabled());
}

// A second collection adds to Memo1 without clearing it.
TEST_F(RecordsPageTest, MemoKeepsEveryCollection)
{
    connectOk();
    fake.answer("ReadAllRecord", 0);
    button("Button10")->click();
    fake.answer("ReadAllRecord", 5);
    button("Button10")->click();
    EXPECT_THAT(memoLines(), ElementsAre("共采集数据0条！", "共采集数据5条！"));
}

// ---------------------------------------------------------------------------
// Clearing

TEST_F(RecordsPageTest, ClearingAsksFirstAndNoMakesNoCall)
{
    // Answering no to the question makes no library call.
    connectOk();
    dialogs.answers = {false};
    button("Button11")->click();
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("question: 询问: 确认要清除记录吗？")});
    EXPECT_THAT(fake.calls, IsEmpty());
}

// Only ClearAllReadCard returning 1 shows the success message. A return of 0 shows nothing after
// the question, and both calls pass link 7.
TEST_F(RecordsPageTest, ClearingReportsOnlySuccess)
{
    connectOk();
    dialogs.answers = {true, true};
    fake.answerOnce("ClearAllReadCard", 1);
    fake.answerOnce("ClearAllReadCard", 0);
    button("Button11")->click();
    button("Button11")->click();
    EXPECT_THAT(fake.calls, ElementsAre("ClearAllReadCard(7)", "ClearAllReadCard(7)"));
    EXPECT_EQ(dialogs.shown, (QStringList{QStringLiteral("question: 询问: 确认要清除记录吗？"),
                                          QStringLiteral("message: 清除所有记录成功！"),
                                          QStringLiteral("question: 询问: 确认要清除记录吗？")}));
}

// ---------------------------------------------------------------------------
// Recovery

TEST_F(RecordsPageTest, RecoveryRefusesOldFirmwareModels)
{
    // The T13 model is refused before any phase is called and before anything is written to Memo1.
    connectOk();
    ScriptedRecovery script;
    scriptRecovery(script, TARNWICK_MODEL_T13);
    button("Button31")->click();
    EXPECT_EQ(dialogs.shown, QStringList{QStringLiteral("message: 旧版本设备不支持补采集功能")});
    EXPECT_THAT(script.phases, IsEmpty());
    EXPECT_THAT(memoLines(), IsEmpty());
}

TEST_F(RecordsPageTest, RecoveryGoesOnWithTheModelLeftWhenTheModelCannotBeRead)
{
    connectOk();
    ScriptedRecovery script;
    scriptRecovery(script);
    // The read fails but leaves T16's code behind: its records decode by
    // their own type code (offset 93), 4 read as 14.
    fake.answer("GetClockModelEx", 0, {TARNWICK_MODEL_T16});
    TConsumeRecord r = balanceRecord("5", "2024-03-07 09:05:03", 150, 1000, 3, 200);
    r.TypeCode = 4;
    script.steps = {{0, {r}, std::nullopt}};
    button("Button31")->click();
    EXPECT_THAT(memoLines(), ElementsAre("2024-03-07 09:05:03,5,0,0.00,0.00,0.00,14", "补采记录完成,已获取[1]条记录"));
}

// How a recovery runs against a terminal, call by call.
struct RecoveryCase {
    // Each case's steps are replayed in order, and the phases, logged records and summary count
    // are compared.
    const char *name;
    std::vector<RecoveryStep> steps;
    std::vector<int32_t> phases;     // the phases called, in order
    std::vector<int> recordLines;    // numbered records in the memo, in order
    int counted;                     // the number in the summary line
};

void PrintTo(const RecoveryCase &c, std::ostream *os)
{
    *os << c.name;
}

RecoveryStep ok(std::vector<TConsumeRecord> records)
{
    return {0, std::move(records), std::nullopt};
}
RecoveryStep failed()
{
    return {5, {}, std::nullopt};
}
std::vector<int> range(int first, int n)
{
    std::vector<int> v;
    for (int i = first; i < first + n; ++i)
        v.push_back(i);
    return v;
}

class RecoveryRun : public RecordsPageTest, public ::testing::WithParamInterface<RecoveryCase> {};

// Besides the phases, every call, retries included, must offer room for 16 records, and a run must
// show no dialog.
TEST_P(RecoveryRun, CallsThePhasesAndLogsEveryRecord)
{
    connectOk();
    ScriptedRecovery script;
    scriptRecovery(script);
    script.steps.assign(GetParam().steps.begin(), GetParam().steps.end());
    button("Button31")->click();

    EXPECT_EQ(script.phases, GetParam().phases);
    for (const int32_t room : script.roomAsked)
        EXPECT_EQ(room, 16);
    QStringList expected;
    for (const int i : GetParam().recordLines)
        expected << numberedLine(i);
    expected << QStringLiteral("补采记录完成,已获取[%1]条记录").arg(GetParam().counted);
    EXPECT_EQ(memoLines(), expected);
    EXPECT_THAT(dialogs.shown, IsEmpty());
}

// Reading a case, take PhaseTwoFailsPhaseThreeDelivers. Phase 1 gives 16 records and phase 2
// fails. The phase 3 retry gives records 17 to 32, then phase 2 gives 2 and then 0, for 34 in all.
// In EveryRetryFails the sixth step is never asked for, because three failed phase 3 calls end the
// run.
INSTANTIATE_TEST_SUITE_P(
    Batches, RecoveryRun,
    ::testing::Values(
        RecoveryCase{"NoRecords", {ok({})}, {1}, {}, 0},
        RecoveryCase{"PhaseOneFails", {failed()}, {1}, {}, 0},
        RecoveryCase{"ExactlySixteen", {ok(numbered(1, 16)), ok({})}, {1, 2}, range(1, 16), 16},
        RecoveryCase{"SeventeenthFromTheSecondCall",
                     {ok(numbered(1, 16)), ok(numbered(17, 1)), ok({})},
                     {1, 2, 2},
                     range(1, 17),
                     17},
        // The phase-3 retry delivers the lost batch once; phase 2 goes on.
        RecoveryCase{"PhaseTwoFailsPhaseThreeDelivers",
                     {ok(numbered(1, 16)), failed(), ok(numbered(17, 16)), ok(numbered(33, 2)), ok({})},
                     {1, 2, 3, 2, 2},
                     range(1, 34),
                     34},
        RecoveryCase{"SecondRetrySucceeds",
                     {ok(numbered(1, 3)), failed(), failed(), ok(numbered(4, 2)), ok({})},
                     {1, 2, 3, 3, 2},
                     range(1, 5),
                     5},
        // Three failed retries: the terminal is not answering; the
        // recovery ends with what it has.
        RecoveryCase{"EveryRetryFails",
                     {ok(numbered(1, 16)), failed(), failed(), failed(), failed(), ok(numbered(17, 16))},
                     {1, 2, 3, 3, 3},
                     range(1, 16),
                     16},
        // A retry that succeeds with no records ends the loop like phase 2.
        RecoveryCase{"RetryWithNothingLeft", {ok(numbered(1, 2)), failed(), ok({})}, {1, 2, 3}, range(1, 2), 2}),
    [](const ::testing::TestParamInfo<RecoveryCase> &info) { return info.param.name; });

// The second step's records are still copied into the buffer, but its count of -4 ends the run
// before any of them is logged.
TEST_F(RecordsPageTest, ACountBeyondTheBufferReadsOnlyTheBuffer)
{
    connectOk();
    ScriptedRecovery script;
    scriptRecovery(script);
    // 16 records in the buffer, 1000 claimed; then a negative count ends it.
    script.steps = {{0, numbered(1, 16), 1000}, {0, numbered(17, 3), -4}};
    button("Button31")->click();
    EXPECT_EQ(script.phases, (std::vector<int32_t>{1, 2}));
    QStringList expected;
    for (int i = 1; i <= 16; ++i)
        expected << numberedLine(i);
    expected << QStringLiteral("补采记录完成,已获取[16]条记录");
    EXPECT_EQ(memoLines(), expected);
}

// A blank time and month 13 each give a report line carrying the raw text. A blank-padded hour is
// logged like any other record. All four records count toward the summary.
TEST_F(RecordsPageTest, ARecordWhoseTimeDoesNotParseIsReportedAndCounted)
{
    connectOk();
    ScriptedRecovery script;
    scriptRecovery(script);
    std::vector<TConsumeRecord> batch = numbered(1, 4);
    std::memset(batch[1].TradeTime, 0, sizeof batch[1].TradeTime);         // empty
    std::memcpy(batch[2].TradeTime, "2024-13-07 09:05:03", 19);             // month 13
    std::memcpy(batch[3].TradeTime, "2024-03-07  9:05:03", 19);             // hour padded with a blank
    script.steps = {ok(batch), ok({})};
    button("Button31")->click();
    EXPECT_THAT(memoLines(), ElementsAre(numberedLine(1), "补采记录时间异常：", "补采记录时间异常：2024-13-07 09:05:03",
                                         "2024-03-07  9:05:03,10004,4,1.50,8.50,0.00,4",
                                         "补采记录完成,已获取[4]条记录"));
}

// Amounts are computed wider than 32 bits. For INT32_MIN less 5 the result is -2147483653 cents,
// shown as -21474836.53, and INT32_MAX shows as 21474836.47. For the small record, 0 less -5 is 5,
// giving 0.05.
TEST_F(RecordsPageTest, RecoveryLinesCarryTwoDecimalsAndSignedAmounts)
{
    connectOk();
    ScriptedRecovery script;
    scriptRecovery(script);
    // Consumption 1.50, balance value 0: the amount is -1.50.
    TConsumeRecord r = balanceRecord("0012345678901234", "2024-03-07 09:05:03", 150, 0, 9, 12345);
    std::memcpy(r.CardNo, "1234567890123456", 16); // fills its field
    // The extremes of the 32-bit cent values.
    TConsumeRecord big = balanceRecord("1", "2024-03-07 09:05:03", 5, INT32_MIN, 0, INT32_MAX);
    TConsumeRecord small = balanceRecord("2", "2024-03-07 09:05:03", -5, 0, 0, -1);
    script.steps = {ok({r, big, small}), ok({})};
    button("Button31")->click();
    EXPECT_THAT(memoLines(), ElementsAre("2024-03-07 09:05:03,1234567890123456,9,1.50,-1.50,123.45,4",
                                         "2024-03-07 09:05:03,1,0,0.05,-21474836.53,21474836.47,4",
                                         "2024-03-07 09:05:03,2,0,-0.05,0.05,-0.01,4",
                                         "补采记录完成,已获取[3]条记录"));
}

// Record 1's empty time is only reported. Record 2 is the first to be decoded, and converting
// "12a" there raises the error. Phase 2 is never called and no summary line is written.
TEST_F(RecordsPageTest, ADeviceNumberThatIsNotANumberEndsTheRecoveryAtTheFirstDecodedRecord)
{
    connectOk();
    edit("edtClockId")->setText(QStringLiteral("12a"));
    ScriptedRecovery script;
    scriptRecovery(script);
    std::vector<TConsumeRecord> batch = numbered(1, 3);
    std::memset(batch[0].TradeTime, 0, sizeof batch[0].TradeTime); // reported, not decoded
    script.steps = {ok(batch), ok(numbered(4, 3))};
    button("Button31")->click();
    EXPECT_EQ(dialogs.errors, QStringList{QStringLiteral("'12a' is not a valid integer value")});
    EXPECT_EQ(script.phases, (std::vector<int32_t>{1}));
    EXPECT_THAT(memoLines(), ElementsAre("补采记录时间异常："));
    // The page is usable afterwards.
    edit("edtClockId")->setText(QStringLiteral("24"));
    script.steps = {ok(numbered(1, 1))};
    dialogs.clear();
    button("Button31")->click();
    EXPECT_THAT(dialogs.shown, IsEmpty());
    EXPECT_EQ(memoLines().last(), QStringLiteral("补采记录完成,已获取[1]条记录"));
}

// A terminal that answers phase 2 with a positive count for ever: the
// recovery ends, says why, and writes its summary line.
TEST_F(RecordsPageTest, ATerminalThatRepeatsItsBatchEndsTheRecovery)
{
    // Every phase 2 answer repeats records 1 to 16. The second, identical batch is not logged and
    // stops the run after one phase 2 call.
    connectOk();
    ScriptedRecovery script;
    scriptRecovery(script);
    script.endless = [] { return ok(numbered(1, 16)); };
    button("Button31")->click();
    EXPECT_EQ(script.phases, (std::vector<int32_t>{1, 2}));
    QStringList expected;
    for (int i = 1; i <= 16; ++i)
        expected << numberedLine(i);
    expected << QStringLiteral("终端重复发送同一批记录,停止补采") << QStringLiteral("补采记录完成,已获取[16]条记录");
    EXPECT_EQ(memoLines(), expected);
}

// Each batch brings 16 new records. After 16 and then 32 the total is still below 40, so the run
// goes on. After the batch that reaches 48 it stops, and all 48 are logged even though that passes
// the limit.
TEST_F(RecordsPageTest, ATerminalThatNeverRunsOutEndsTheRecoveryAtTheBound)
{
    connectOk();
    ScriptedRecovery script;
    scriptRecovery(script);
    int next = 1;
    script.endless = [&next] {
        std::vector<TConsumeRecord> batch = numbered(next, 16);
        next += 16;
        return ok(std::move(batch));
    };
    // Lowers the recovery bound on this page so the limit is reached after three batches.
    window->findChild<RecordsPage *>()->setRecoveryLimit(40);
    button("Button31")->click();
    EXPECT_EQ(script.phases, (std::vector<int32_t>{1, 2, 2}));
    QStringList expected;
    for (int i = 1; i <= 48; ++i)
        expected << numberedLine(i);
    expected << QStringLiteral("补采记录已达40条上限,停止补采") << QStringLiteral("补采记录完成,已获取[48]条记录");
    EXPECT_EQ(memoLines(), expected);
}

} // namespace
