// Transactions that fail: a full file, a database locked by someone else, a
// file removed while open, a folder that is not there yet. Rows of a failed
// transaction are refused (never half-stored), trades wait and are written
// once writing works again, and the health is reported once per change.
#include "journal_test_support.h"
#include "writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

namespace tallydesk::journal::test {
namespace {

using FailureTest = JournalTest;
using namespace std::chrono_literals;

// Files of this process may not grow past `bytes` while it lives (writes
// beyond fail with EFBIG instead of raising SIGXFSZ).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    ~FileSizeLimit()
    {
        lift();
        std::signal(SIGXFSZ, previous_);
    }
    void lift() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TradeRow Trade(uint32_t serial)
{
    return {3, QStringLiteral("0042"), 250, 1000, serial, QStringLiteral("127.0.0.1"), QDateTime::currentDateTimeUtc()};
}

TEST_F(FailureTest, AFullFileFailsItsTransactionWholeUntilThereIsRoomAgain)
{
    Journal journal(location());
    HealthLog health(journal);
    ASSERT_TRUE(journal.storeNow({Kept(RecordKind::Collected, RecordBytes(0))}).ok);

    std::vector<int> stored, failed;
    QString reason;
    {
        const qint64 largest = std::max(QFileInfo(path()).size(), QFileInfo(path() + "-wal").size());
        FileSizeLimit limit(rlim_t(largest + 64 * 1024));
        for (int n = 1; n < 2000 && failed.size() < 3; ++n) {
            // Two rows per transaction: neither may stay behind alone.
            const StoreResult result =
                journal.storeNow({Uploaded("S1", RecordBytes(n)), Kept(RecordKind::Collected, RecordBytes(n))});
            if (result.ok) {
                EXPECT_EQ(result.stored, 2);
                stored.push_back(n);
            } else {
                EXPECT_EQ(result.stored, 0);
                reason = result.error;
                failed.push_back(n);
            }
        }
        ASSERT_EQ(failed.size(), 3u) << "the file never filled up";
        ASSERT_FALSE(stored.empty()) << "no room even for one transaction";
        EXPECT_TRUE(reason.startsWith(QStringLiteral("记录未能保存：写入数据库"))) << reason.toStdString();
        EXPECT_EQ(health.reports().size(), 1) << health.reports().join(" / ").toStdString();
        limit.lift();
    }
    {
        Peek peek(path());
        for (int n : failed)
            EXPECT_EQ(peek.value("SELECT COUNT(*) FROM records WHERE raw = ?", {RecordBytes(n)}).toInt(), 0) << n;
    }
    // Room again: the refused rows go in, a resend of a stored one does not.
    std::vector<RecordRow> again;
    for (int n : failed)
        again.push_back(Uploaded("S1", RecordBytes(n)));
    again.push_back(Uploaded("S1", RecordBytes(stored.front())));
    const StoreResult result = journal.storeNow(again);
    EXPECT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.stored, int(failed.size()));
    const QStringList reports = health.reports();
    ASSERT_EQ(reports.size(), 2) << reports.join(" / ").toStdString();
    EXPECT_TRUE(reason.endsWith(reports[0])) << reports[0].toStdString();
    EXPECT_EQ(reports[1], QString());

    Peek peek(path());
    EXPECT_EQ(peek.value("SELECT COUNT(*) FROM records WHERE kind = 'uploaded'").toInt(), int(stored.size() + failed.size()));
    EXPECT_EQ(peek.value("SELECT COUNT(DISTINCT raw) FROM records WHERE kind = 'uploaded'").toInt(),
              int(stored.size() + failed.size()));
    EXPECT_EQ(peek.value("SELECT COUNT(*) FROM records WHERE kind = 'collected'").toInt(), int(stored.size() + 1));
}

TEST_F(FailureTest, ALockedDatabaseFailsAfterTheBusyTimeoutAndTradesWaitForIt)
{
    Journal journal(location());
    HealthLog health(journal);
    ASSERT_TRUE(journal.storeNow({Kept(RecordKind::Collected, RecordBytes(0))}).ok);

    Peek other(path());
    other.exec("BEGIN EXCLUSIVE");
    for (uint32_t serial = 1; serial <= 3; ++serial)
        journal.tradeApproved(Trade(serial));
    journal.tradeSettled(Trade(2), true, QDateTime::currentDateTimeUtc());
    const StoreResult refused = journal.storeNow({Kept(RecordKind::Collected, RecordBytes(1))});
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.error.contains("database is locked")) << refused.error.toStdString();
    other.exec("COMMIT");

    // The trades go in with no new work to push them, in their order.
    Peek peek(path());
    ASSERT_TRUE(Eventually([&] { return peek.value("SELECT COUNT(*) FROM trades").toInt() == 3; }));
    EXPECT_EQ(peek.rows("SELECT serial, outcome FROM trades ORDER BY id"),
              QStringList({"1|NULL", "2|交易成功", "3|NULL"}));
    EXPECT_TRUE(journal.storeNow({Kept(RecordKind::Collected, RecordBytes(1))}).ok);
    EXPECT_EQ(peek.value("SELECT COUNT(*) FROM records").toInt(), 2);
    EXPECT_EQ(health.reports(), QStringList({refused.error.mid(QStringLiteral("记录未能保存：").size()), QString()}));
    EXPECT_GE(journal.counters().failedRounds, 1);
}

TEST_F(FailureTest, AFileRemovedWhileOpenIsNoticedAndMadeAgain)
{
    Journal journal(location());
    HealthLog health(journal);
    ASSERT_TRUE(journal.storeNow({Kept(RecordKind::Collected, RecordBytes(0))}).ok);
    ASSERT_TRUE(QFile::remove(path()));

    const StoreResult refused = journal.storeNow({Kept(RecordKind::Collected, RecordBytes(1))});
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.error.contains("已被删除或替换")) << refused.error.toStdString();
    ASSERT_TRUE(Eventually([&] { return journal.storeNow({Kept(RecordKind::Collected, RecordBytes(1))}).ok; }));
    EXPECT_EQ(Peek(path()).rows("SELECT hex(raw) = ? FROM records", {QString::fromLatin1(RecordBytes(1).toHex().toUpper())}),
              QStringList({"1"}));
    ASSERT_EQ(health.reports().size(), 2) << health.reports().join(" / ").toStdString();
    EXPECT_EQ(health.reports()[1], QString());
}

// While the database cannot be opened, trades wait, at most as many as the
// limit, the oldest dropped first and the drop reported once; once the
// database opens they are written.
TEST_F(FailureTest, TradesWaitForADatabaseThatOpensLaterWithinTheirLimit)
{
    struct LimitGuard {
        std::size_t saved = TradeBacklogLimit().exchange(5);
        ~LimitGuard() { TradeBacklogLimit() = saved; }
    } limitGuard;
    const QString folder = path("later");
    Journal journal(location("later/records.sqlite"));
    HealthLog health(journal);
    EXPECT_FALSE(journal.openError().isEmpty());
    for (uint32_t serial = 1; serial <= 8; ++serial)
        journal.tradeApproved(Trade(serial));
    journal.flush();
    EXPECT_EQ(journal.counters().droppedTrades, 3);
    EXPECT_EQ(journal.counters().commits, 0);

    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(Eventually([&] {
        journal.flush();
        return journal.counters().commits > 0;
    }));
    EXPECT_EQ(journal.openError(), QString());
    EXPECT_EQ(Peek(path("later/records.sqlite")).rows("SELECT serial FROM trades ORDER BY id"),
              QStringList({"4", "5", "6", "7", "8"}));
    const QStringList reports = health.reports();
    ASSERT_EQ(reports.size(), 2) << reports.join(" / ").toStdString();
    EXPECT_TRUE(reports[0].contains("丢弃")) << reports[0].toStdString();
    EXPECT_EQ(reports[1], QString());
}

} // namespace
} // namespace tallydesk::journal::test
