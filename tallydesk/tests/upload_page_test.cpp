// "主动上传": the remote address, the listener's buttons and the four
// callbacks (lvClock rows, Memo4 lines, the replies), against the scripted
// fake device library; the callbacks are called as the library would call
// them, from the GUI thread and from a thread of its own.
#include "console_window_test.h"
#include "tree_rows.h"
#include "core/memo_log.h"
#include "pages/upload_page.h"

#include <QLabel>
#include "core/log_view.h"
#include <QTest>
#include <QTreeWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace tallydesk;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// A serial block as the library hands it over: 17 bytes, zero-filled.
struct SerialBlock {
    // Zero-filled, so a shorter serial ends with a terminator: "TW00000024" leaves 7 zero bytes.
    char bytes[17] = {};
    // At most 17 bytes are copied, so a 17-byte serial fills the block with no terminator.
    explicit SerialBlock(const std::string &serial) { std::memcpy(bytes, serial.data(), std::min<std::size_t>(serial.size(), 17)); }
};

TConsumeRecord record(const char *card, const char *serial, const char *time, int32_t consume)
{
    // Fixed values for every number but the amount let the tests spell out the whole Memo4 line.
    TConsumeRecord r;
    // Zeroing first leaves every unfilled byte zero; a text as long as its field is copied without
    // a terminator.
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.CardNo, card, std::min(std::strlen(card), sizeof r.CardNo));
    std::memcpy(r.SerialNo, serial, std::min(std::strlen(serial), sizeof r.SerialNo));
    std::memcpy(r.TradeTime, time, std::min(std::strlen(time), sizeof r.TradeTime));
    r.ConsumeAmount = consume;
    r.CashBalance = 98765;
    r.CashCardCount = 12;
    r.TradeType = 3;
    r.SubsidyCardCount = 4;
    r.SubsidyBalance = -50;
    return r;
}

class UploadPageTest : public tallydesk::testing::ConsoleWindowTest {
protected:
    UploadPage *page() const { return window->findChild<UploadPage *>(); }
    QTreeWidget *lvClock() const { return find<QTreeWidget>("lvClock"); }
    QString label() const { return find<QLabel>("Label15")->text(); }

    // Every row as "caption|serial|ip|port|state".
    QStringList rows() const
    {
        QStringList out;
        // Each row as five cells joined by '|'.
        for (const QStringList &cells : tallydesk::testing::treeRows(lvClock(), 5))
            out << cells.join(QLatin1Char('|'));
        return out;
    }
    QStringList memoLines() const
    {
        page()->uploadLog().flush();
        const QString text = find<tallydesk::LogView>("Memo4")->toPlainText();
        // Empty text gives an empty list; splitting it would give one empty string.
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
    bool enabled(const char *name) const { return button(name)->isEnabled(); }

    void login(int32_t clockId, const std::string &serial, const char *ip, int32_t port, int32_t *reply = nullptr)
    {
        // Used when the caller passes no reply, so the callback always gets a writable pointer.
        int32_t value = 0;
        const SerialBlock block(serial);
        OnUploadLogin(clockId, block.bytes, ip, port, reply ? reply : &value);
    }
    void state(int32_t clockId, const std::string &serial, int32_t value)
    {
        const SerialBlock block(serial);
        // The fourth argument is fixed; the tests check only what the state value does.
        OnUploadState(clockId, block.bytes, value, 77);
    }
};

TEST_F(UploadPageTest, SettingTheRemoteAddressSendsItAndShowsTheResult)
{
    connectOk();
    edit("Edit2")->setText(QStringLiteral("  127.0.0.1 "));
    edit("Edit3")->setText(QStringLiteral("8001"));
    button("Button17")->click();
    // The address goes out trimmed of the spaces typed around it.
    EXPECT_THAT(fake.calls, ElementsAre("SetRemoteIP(7,127.0.0.1,8001,3,,0)"));
    EXPECT_EQ(label(), QStringLiteral("设置成功"));

    // Only this next call answers 4; the failure shows in Label15 alone.
    fake.answerOnce("SetRemoteIP", 4);
    button("Button17")->click();
    EXPECT_EQ(label(), QStringLiteral("设置失败"));
    EXPECT_THAT(dialogs.shown, IsEmpty());
}

TEST_F(UploadPageTest, ReadingTheRemoteAddressFillsTheEditsOnlyOnSuccess)
{
    connectOk();
    fake.answerOnce("ReadRemoteIP", 0, {"127.0.0.9", 9001, 3, "", 0});
    button("Button18")->click();
    EXPECT_EQ(edit("Edit2")->text(), QStringLiteral("127.0.0.9"));
    EXPECT_EQ(edit("Edit3")->text(), QStringLiteral("9001"));
    EXPECT_EQ(label(), QStringLiteral("读取成功"));

    // A result of 3 leaves both edits holding the values from the earlier read.
    fake.answerOnce("ReadRemoteIP", 3, {"127.0.0.99", 1});
    button("Button18")->click();
    EXPECT_EQ(edit("Edit2")->text(), QStringLiteral("127.0.0.9"));
    EXPECT_EQ(edit("Edit3")->text(), QStringLiteral("9001"));
    EXPECT_EQ(label(), QStringLiteral("读取失败"));
}

TEST_F(UploadPageTest, RemoteAddressButtonsDoNothingWithoutALink)
{
    edit("Edit2")->setText(QStringLiteral("127.0.0.1"));
    edit("Edit3")->setText(QStringLiteral("not a number"));
    find<QLabel>("Label15")->setText(QStringLiteral("before"));
    // Without connectOk there is no link: neither button calls the library or converts the port,
    // so "not a number" raises no error and Label15 keeps "before".
    button("Button17")->click();
    button("Button18")->click();
    EXPECT_THAT(fake.calls, IsEmpty());
    EXPECT_THAT(dialogs.shown, IsEmpty());
    EXPECT_EQ(label(), QStringLiteral("before"));
    EXPECT_EQ(edit("Edit2")->text(), QStringLiteral("127.0.0.1"));
}

TEST_F(UploadPageTest, PortsThatAreNoNumbersEndTheHandlerWithTheConversionError)
{
    connectOk();
    edit("Edit2")->setText(QStringLiteral("127.0.0.1"));
    edit("Edit3")->setText(QStringLiteral("80x1"));
    // Each of the three handlers fails converting its port before any library call, so there is
    // one error each, and the listener buttons keep their states.
    button("Button17")->click();
    edit("Edit6")->setText(QStringLiteral(""));
    button("btnStart")->click();
    button("BtnStart2")->click();
    EXPECT_THAT(fake.calls, IsEmpty());
    EXPECT_EQ(dialogs.errors.size(), 3);
    EXPECT_TRUE(enabled("btnStart"));
    EXPECT_TRUE(enabled("BtnStart2"));
    EXPECT_FALSE(enabled("BitBtn3"));
}

// The listener's buttons: each start button changes only itself and
// BitBtn3; the callbacks are installed only when the listener started.
TEST_F(UploadPageTest, ListenerButtonsFollowTheResultOfEachStart)
{
    EXPECT_FALSE(enabled("BitBtn3"));
    // A result of 0 from StartUpLoad counts as not started: no callback is set and btnStart stays
    // enabled.
    fake.answerOnce("StartUpLoad", 0);
    button("btnStart")->click();
    EXPECT_THAT(fake.calls, ElementsAre("StartUpLoad(8001)"));
    EXPECT_TRUE(enabled("btnStart"));
    EXPECT_FALSE(enabled("BitBtn3"));

    fake.clear();
    button("btnStart")->click();
    // After a successful start the record callback is installed; args[2] of that second call holds
    // OnUploadRecords.
    EXPECT_THAT(fake.calls, ElementsAre("StartUpLoad(8001)", "SetUpLoadProc()"));
    ASSERT_EQ(fake.history.size(), 2u);
    EXPECT_EQ(std::any_cast<TOnUploadRecords>(fake.history[1].args[2]), &OnUploadRecords);
    EXPECT_FALSE(enabled("btnStart"));
    EXPECT_TRUE(enabled("BtnStart2"));
    EXPECT_TRUE(enabled("BitBtn3"));

    // The other start button while the listener runs: its failure leaves
    // it enabled and disables the stop button.
    fake.clear();
    fake.answerOnce("StartUpLoad", 0);
    // The failed start leaves BtnStart2 enabled and disables BitBtn3, even though the listener
    // started by btnStart is still running.
    button("BtnStart2")->click();
    EXPECT_THAT(fake.calls, ElementsAre("StartUpLoad(8001)"));
    EXPECT_FALSE(enabled("btnStart"));
    EXPECT_TRUE(enabled("BtnStart2"));
    EXPECT_FALSE(enabled("BitBtn3"));

    fake.clear();
    edit("Edit6")->setText(QStringLiteral("9100"));
    button("BtnStart2")->click();
    // BtnStart2 installs the text callback instead of the record callback.
    EXPECT_THAT(fake.calls, ElementsAre("StartUpLoad(9100)", "SetUpLoadProcStr()"));
    EXPECT_EQ(std::any_cast<TOnUploadText>(fake.history[1].args[2]), &OnUploadText);
    EXPECT_FALSE(enabled("BtnStart2"));
    EXPECT_TRUE(enabled("BitBtn3"));

    // Stop: both start buttons come back; the stop button stays as it was.
    fake.clear();
    button("BitBtn3")->click();
    EXPECT_THAT(fake.calls, ElementsAre("StopUpLoad()"));
    EXPECT_TRUE(enabled("btnStart"));
    EXPECT_TRUE(enabled("BtnStart2"));
    EXPECT_TRUE(enabled("BitBtn3"));
}

TEST_F(UploadPageTest, LoginsAddARowPerSerialNumberAndLaterLoginsUpdateIt)
{
    int32_t reply = 0;
    login(24, "TW00000024", "127.0.0.1", 50001, &reply);
    // A login is answered with 2.
    EXPECT_EQ(reply, 2);
    EXPECT_THAT(rows(), ElementsAre("24|TW00000024|127.0.0.1|50001|登录"));
    state(24, "TW00000024", 1);
    // The same serial updates the caption, address and port in place and keeps the 联机 state; a new
    // serial adds a row in 登录.
    login(25, "TW00000024", "127.0.0.2", 50002);
    login(26, "OTHER", "127.0.0.3", 50003);
    EXPECT_THAT(rows(), ElementsAre("25|TW00000024|127.0.0.2|50002|联机", "26|OTHER|127.0.0.3|50003|登录"));
    EXPECT_EQ(lvClock()->topLevelItem(0)->checkState(0), Qt::Unchecked);
}

TEST_F(UploadPageTest, StateReportsSetTheStateOfKnownTerminalsOnly)
{
    struct Case {
        int32_t state;
        const char *shown;
    };
    login(24, "S1", "127.0.0.1", 1);
    // State 0 shows 脱机 and every other value, including -7 and 2, shows 联机; each report also sets
    // the caption to the reported clock number.
    for (const Case &c : {Case{0, "脱机"}, Case{1, "联机"}, Case{0, "脱机"}, Case{-7, "联机"}, Case{2, "联机"}}) {
        state(30, "S1", c.state);
        EXPECT_EQ(lvClock()->topLevelItem(0)->text(4), QString::fromUtf8(c.shown)) << c.state;
        EXPECT_EQ(lvClock()->topLevelItem(0)->text(0), QStringLiteral("30"));
    }
    state(31, "UNKNOWN", 0);
    // Serials are compared whole, so neither call changes any row.
    state(31, "S", 0);  // a prefix is another serial number
    EXPECT_THAT(rows(), ElementsAre("30|S1|127.0.0.1|1|联机"));
}

TEST_F(UploadPageTest, SerialNumberFillingItsBlockIsReadToTheBlockEnd)
{
    // 17 bytes and no terminator; what follows in memory is not read.
    struct {
        char block[17];
        char after[8];
    } memory;
    std::memcpy(memory.block, "ABCDEFGHIJKLMNOPQ", 17);
    std::memcpy(memory.after, "XXXXXXX", 8);
    int32_t reply = 0;
    // The serial is read for 17 bytes only, so the row shows all 17 letters and none of the X
    // bytes after them.
    OnUploadLogin(1, memory.block, "127.0.0.1", 2, &reply);
    EXPECT_THAT(rows(), ElementsAre("1|ABCDEFGHIJKLMNOPQ|127.0.0.1|2|登录"));
}

TEST_F(UploadPageTest, EachRecordBecomesOneLineAndTheReplyIsSet)
{
    const TConsumeRecord records[] = {
        record("A1B2C3D4", "TW00000024", "2024-03-07 09:05:03", 250),
        // Fields filled to their ends: the card's 16 bytes, the time's 19.
        record("0123456789ABCDEF", "12345678901234567890", "2024-12-31 23:59:59", -1),
    };
    uint8_t reply = 0;
    const SerialBlock block("TW00000024");
    // One line per record, in order, and the reply is set to 1; the second record's card fills its
    // field with no terminator.
    OnUploadRecords(24, block.bytes, 0, 2, const_cast<TConsumeRecord *>(records), &reply);
    EXPECT_EQ(reply, 1);
    EXPECT_THAT(memoLines(),
                ElementsAre("机号：24;收到记录,卡号:A1B2C3D4,序列号:TW00000024,时间:2024-03-07 09:05:03,消费:250,"
                            "现金余额:98765,现金卡次:12,交易类型:3,补贴卡次:4,补贴余额:-50",
                            "机号：24;收到记录,卡号:0123456789ABCDEF,序列号:12345678901234567890,"
                            "时间:2024-12-31 23:59:59,消费:-1,现金余额:98765,现金卡次:12,交易类型:3,补贴卡次:4,"
                            "补贴余额:-50"));
}

TEST_F(UploadPageTest, RecordTextsInCodePage936AreDecoded)
{
    // "终端1" in code page 936.
    const TConsumeRecord r = record("\xD6\xD5\xB6\xCB" "1", "\xD6\xD5\xB6\xCB" "1", "2024-03-07 09:05:03", 1);
    QByteArray line;
    // Called directly; the appended line is UTF-8, so the code page 936 bytes in card and serial
    // must come out as the characters in the expected text.
    AppendUploadRecordLine(line, 2, r);
    EXPECT_TRUE(QString::fromUtf8(line).startsWith(QStringLiteral("机号：2;收到记录,卡号:终端1,序列号:终端1,时间:")));
}

TEST_F(UploadPageTest, NoRecordsAddNoLineAndStillReply)
{
    const SerialBlock block("S1");
    for (int32_t count : {0, -3}) {
        uint8_t reply = 0;
        // A zero or negative count with a null record pointer adds no line, and the reply is still
        // set to 1.
        OnUploadRecords(24, block.bytes, 0, count, nullptr, &reply);
        EXPECT_EQ(reply, 1) << count;
    }
    EXPECT_THAT(memoLines(), IsEmpty());
}

TEST_F(UploadPageTest, TextsAreAppendedAsTheyCame)
{
    uint8_t reply = 0;
    const SerialBlock block("S1");
    // The text is added to Memo4 exactly as given, and the reply is set to 1.
    OnUploadText(0, block.bytes, 0, 0, "{\"CardNo\":\"1\"}", &reply);
    EXPECT_EQ(reply, 1);
    EXPECT_THAT(memoLines(), ElementsAre("{\"CardNo\":\"1\"}"));
}

// From a thread of the library: every reply is set before the callback
// returns, and the window shows the updates in the order of the callbacks.
TEST_F(UploadPageTest, CallbacksFromAnotherThreadReachTheWindowInTheirOrder)
{
    constexpr int kCalls = 200;
    // Starts true and is ANDed with each reply, so a single wrong reply leaves it false; atomic
    // because the library thread writes it.
    std::atomic<bool> repliesSet{true};
    std::thread library([&] {
        const SerialBlock block("TW1");
        int32_t loginReply = 0;
        OnUploadLogin(5, block.bytes, "127.0.0.1", 4000, &loginReply);
        repliesSet = repliesSet && loginReply == 2;
        for (int i = 0; i < kCalls; ++i) {
            const std::string card = std::to_string(i);
            TConsumeRecord r = record(card.c_str(), "TW1", "2024-03-07 09:05:03", i);
            uint8_t reply = 0;
            OnUploadRecords(5, block.bytes, 0, 1, &r, &reply);
            repliesSet = repliesSet && reply == 1;
        }
        OnUploadState(5, block.bytes, 0, 0);
    });
    library.join();
    EXPECT_TRUE(repliesSet);
    // The offline state is reported by the last callback, so the row showing 脱机 together with 200
    // lines means every update has reached the window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return memoLines().size() == kCalls && !rows().isEmpty()
                                             && rows().front().endsWith(QStringLiteral("脱机")); },
                                30000));
    const QStringList lines = memoLines();
    for (int i = 0; i < kCalls; ++i)
        ASSERT_TRUE(lines[i].startsWith(QStringLiteral("机号：5;收到记录,卡号:%1,").arg(i))) << i;
    EXPECT_THAT(rows(), ElementsAre("5|TW1|127.0.0.1|4000|脱机"));
}

// A listener faster than the window: the record callbacks wait once many
// lines are on their way to Memo4, and stopping the listener lets the
// waiting ones go (the library's stop returns once its threads have ended),
// with every record still shown.
TEST_F(UploadPageTest, RecordCallbacksWaitForTheWindowUntilTheListenerStops)
{
    // 700 calls of 16 records make 11200 lines, more than the 8192 the loop below lets through
    // before the callbacks wait.
    constexpr int kCalls = 700; // of 16 records: beyond what may be on the way
    std::atomic<int> returned{0};
    std::thread library([&] {
        const SerialBlock block("TW1");
        std::vector<TConsumeRecord> records(16, record("1", "TW1", "2024-03-07 09:05:03", 1));
        for (int i = 0; i < kCalls; ++i) {
            uint8_t reply = 0;
            OnUploadRecords(5, block.bytes, 0, 16, records.data(), &reply);
            ++returned;
        }
    });
    // The fake's StopUpLoad joins the library thread, so BitBtn3Click returns only once every
    // callback has returned.
    fake.during("StopUpLoad", [&](const auto &) { library.join(); });
    // The GUI thread takes nothing meanwhile: the callbacks stop at the limit.
    while (returned.load() < 8192 / 16)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The extra 200 ms gives any callback past the limit time to return; at most one beyond 512
    // may.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LE(returned.load(), 8192 / 16 + 1);
    // Stopping the listener releases the waiting callbacks, so all 700 have returned afterwards.
    page()->BitBtn3Click();
    EXPECT_EQ(returned.load(), kCalls);
    // All 11200 lines reach Memo4; stopping the listener drops none of them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return memoLines().size() == kCalls * 16; }, 30000));
}

} // namespace
