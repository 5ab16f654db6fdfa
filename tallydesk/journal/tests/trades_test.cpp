// Online trades: approved open, settled by their outcome, and a settlement
// only ever closes the oldest open trade of this run that it names.
#include "journal_test_support.h"

namespace tallydesk::journal::test {
namespace {

using TradesTest = JournalTest;

// Every field but serial, address and device is fixed, so a settlement naming the same three
// matches the approved trade.
TradeRow Trade(uint32_t serial, const QString &address = QStringLiteral("127.0.0.1"), int32_t device = 3)
{
    return {device, QStringLiteral("0042"), 250, 1000, serial, address,
            QDateTime(QDate(2026, 12, 14), QTime(5, 20, 0, 123), Qt::UTC)};
}

TEST_F(TradesTest, ApprovedTradesAreOpenUntilSettled)
{
    {
        Journal journal(location());
        journal.tradeApproved(Trade(1));
        journal.tradeApproved(Trade(2));
        journal.tradeApproved(Trade(3));
        const QDateTime settled(QDate(2026, 12, 14), QTime(5, 20, 1, 500), Qt::UTC);
        journal.tradeSettled(Trade(1), true, settled);
        journal.tradeSettled(Trade(2), false, settled);
    }
    Peek peek(path());
    EXPECT_EQ(peek.rows("SELECT device, card, amount_cents, balance_cents, serial, address, requested_at, outcome, "
                        "settled_at FROM trades ORDER BY id"),
              QStringList({"3|0042|250|1000|1|127.0.0.1|2026-12-14T05:20:00.123Z|交易成功|2026-12-14T05:20:01.500Z",
                           "3|0042|250|1000|2|127.0.0.1|2026-12-14T05:20:00.123Z|交易失败|2026-12-14T05:20:01.500Z",
                           "3|0042|250|1000|3|127.0.0.1|2026-12-14T05:20:00.123Z|NULL|NULL"}));
}

TEST_F(TradesTest, ASettlementClosesTheOldestOpenTradeOfThisRunOnly)
{
    {
        Journal earlier(location());
        // The first run's trade gets id 1 and belongs to an earlier session.
        earlier.tradeApproved(Trade(7)); // never settled: the console stopped
    }
    {
        Journal journal(location());
        journal.tradeApproved(Trade(7));
        journal.tradeApproved(Trade(7));
        // Naming another terminal, address or serial closes nothing.
        journal.tradeSettled(Trade(7, QStringLiteral("127.0.0.2")), true, QDateTime::currentDateTimeUtc());
        journal.tradeSettled(Trade(7, QStringLiteral("127.0.0.1"), 4), true, QDateTime::currentDateTimeUtc());
        journal.tradeSettled(Trade(8), true, QDateTime::currentDateTimeUtc());
        // Flushed before the Peek reads the file, so the checks see every settlement made so far.
        journal.flush();
        Peek peek(path());
        EXPECT_EQ(peek.value("SELECT COUNT(*) FROM trades WHERE outcome IS NOT NULL").toInt(), 0);

        const QStringList expected[] = {
            {"1|NULL", "2|交易成功", "3|NULL"},
            {"1|NULL", "2|交易成功", "3|交易失败"},
            {"1|NULL", "2|交易成功", "3|交易失败"}, // the earlier run's stays open
        };
        for (const QStringList &rows : expected) {
            // Only the first pass settles with true: it closes id 2, the second closes id 3 with
            // false, and the third finds no open trade of this run, leaving id 1 open.
            journal.tradeSettled(Trade(7), rows == expected[0], QDateTime::currentDateTimeUtc());
            journal.flush();
            EXPECT_EQ(peek.rows("SELECT id, outcome FROM trades ORDER BY id"), rows);
        }
        // Each Journal opened on the location counts as its own session, so two runs give 2.
        EXPECT_EQ(peek.value("SELECT COUNT(DISTINCT session) FROM trades").toInt(), 2);
    }
}

} // namespace
} // namespace tallydesk::journal::test
