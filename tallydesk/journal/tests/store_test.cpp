// Storing records: uploaded ones once per terminal and content, the others
// as often as they come; callers on several threads sharing transactions;
// tickets that always complete.
#include "journal_test_support.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <functional>
#include <thread>

namespace tallydesk::journal::test {
namespace {

using StoreTest = JournalTest;

// The steps run in order on one journal, each with its expected count of new rows. An uploaded
// record is skipped when its serial and bytes are already stored, or when the same pair appears
// earlier in the same call. Collected and recovered records are stored every time.
TEST_F(StoreTest, UploadedRecordsAreStoredOncePerSerialAndContent)
{
    const QByteArray a = RecordBytes(1), b = RecordBytes(2);
    struct Step {
        const char *what;
        std::vector<RecordRow> rows;
        int stored;
    };
    // The counts add up to 1+0+1+1+2+1 = 6 rows, which matches the six rows read back at the end.
    const std::vector<Step> steps = {
        {"first delivery", {Uploaded("S1", a)}, 1},
        {"delivered again", {Uploaded("S1", a)}, 0},
        {"twice in one call", {Uploaded("S1", b), Uploaded("S1", b)}, 1},
        {"same bytes, another terminal", {Uploaded("S2", a)}, 1},
        {"collected twice", {Kept(RecordKind::Collected, a), Kept(RecordKind::Collected, a)}, 2},
        {"recovered", {Kept(RecordKind::Recovered, a)}, 1},
    };
    {
        Journal journal(location());
        ASSERT_EQ(journal.openError(), QString());
        for (const Step &step : steps) {
            SCOPED_TRACE(step.what);
            const StoreResult result = journal.storeNow(step.rows);
            EXPECT_TRUE(result.ok) << result.error.toStdString();
            EXPECT_EQ(result.stored, step.stored);
        }
    }
    // Opened again on the same file, as after a crash between the commit
    // and the acknowledgement: the resend is still known.
    {
        Journal journal(location());
        // All three pairs (S1 with a, S1 with b, S2 with a) were stored in the first run, so the
        // reopened journal finds each one and stores nothing.
        const StoreResult result = journal.storeNow({Uploaded("S1", a), Uploaded("S1", b), Uploaded("S2", a)});
        EXPECT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(result.stored, 0);
    }
    Peek peek(path());
    // SQLite's hex() gives upper-case digits, so a's hex is upper-cased to compare. Only the
    // second row, S1 with b, yields 0.
    EXPECT_EQ(peek.rows("SELECT kind, serial, hex(raw) = ? FROM records ORDER BY id", {QString::fromLatin1(a.toHex().toUpper())}),
              QStringList({"uploaded|S1|1", "uploaded|S1|0", "uploaded|S2|1", "collected|NULL|1", "collected|NULL|1",
                           "recovered|NULL|1"}));
}

// Two callers delivering the same record at the same time still make one row.
TEST_F(StoreTest, OneRowWhenTwoCallersDeliverTheSameRecordTogether)
{
    Journal journal(location());
    for (int n = 0; n < 20; ++n) {
        // store only queues the rows and returns a ticket. Both copies are queued before either
        // ticket is waited on, so they may share one transaction or land in two. Either way,
        // exactly one ticket reports the row.
        Journal::Ticket first = journal.store({Uploaded("S1", RecordBytes(n))});
        Journal::Ticket second = journal.store({Uploaded("S1", RecordBytes(n))});
        const StoreResult one = first.wait(), other = second.wait();
        EXPECT_TRUE(one.ok && other.ok);
        EXPECT_EQ(one.stored + other.stored, 1);
    }
    // There are twenty distinct records, one row each, whichever ticket counted it.
    EXPECT_EQ(Peek(path()).value("SELECT COUNT(*) FROM records").toInt(), 20);
}

TEST_F(StoreTest, RowsKeepTheirFields)
{
    // The third argument becomes the device column (31 in the expected row). The decoded fields
    // map in order to card, record_time, amount, balance, subsidy, type and card_count.
    RecordRow decoded = Uploaded("T-0001", RecordBytes(5), 31);
    decoded.decoded = DecodedFields{"12345678", "2026-12-14 13:20:00", -5, 1234, 0, 2, 17};
    RecordRow partly = Kept(RecordKind::Collected, RecordBytes(6), 32);
    // An empty DecodedFields with only the amount set gives empty text for card and record_time,
    // and NULL for the other numbers.
    partly.decoded = DecodedFields{};
    partly.decoded->amountCents = 100;
    // With no decoded fields at all, every decoded column stays NULL.
    RecordRow undecoded = Kept(RecordKind::Recovered, RecordBytes(7), 33);
    QString session;
    {
        Journal journal(location());
        const StoreResult result = journal.storeNow({decoded, partly, undecoded});
        ASSERT_TRUE(result.ok) << result.error.toStdString();
    }
    Peek peek(path());
    EXPECT_EQ(peek.rows("SELECT kind, device, serial, card, record_time, amount_cents, balance_cents, subsidy_cents, "
                        "type, card_count FROM records ORDER BY id"),
              QStringList({"uploaded|31|T-0001|12345678|2026-12-14 13:20:00|-5|1234|0|2|17",
                           "collected|32|NULL|||100|NULL|NULL|NULL|NULL",
                           "recovered|33|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL"}));
    // digest holds the SHA-256 of the raw record bytes, compared here for the first row.
    EXPECT_EQ(peek.value("SELECT digest FROM records WHERE id = 1").toByteArray(),
              QCryptographicHash::hash(RecordBytes(5), QCryptographicHash::Sha256));
    // stored_at is UTC text with milliseconds and a trailing Z, for example
    // 2026-12-14T13:20:00.123Z.
    const QRegularExpression utc("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$");
    for (const QVariant &storedAt : peek.column("SELECT stored_at FROM records"))
        EXPECT_TRUE(utc.match(storedAt.toString()).hasMatch()) << storedAt.toString().toStdString();
    // One session for the run, a new one for the next.
    EXPECT_EQ(peek.value("SELECT COUNT(DISTINCT session) FROM records").toInt(), 1);
    {
        Journal journal(location());
        // A second Journal on the same file is a new run, so its row gets a new session; peek,
        // still open, then counts two sessions.
        journal.storeNow({Kept(RecordKind::Collected, RecordBytes(8))});
    }
    EXPECT_EQ(peek.value("SELECT COUNT(DISTINCT session) FROM records").toInt(), 2);
}

// Callers on several threads at once: every row lands exactly once, every
// ticket says so, and callers share transactions rather than one each.
TEST_F(StoreTest, CallersOnSeveralThreadsShareTransactions)
{
    // Each thread queues kQueued calls without waiting, then makes kWaited calls that each block
    // on storeNow.
    constexpr int kThreads = 4, kQueued = 100, kWaited = 25;
    Journal journal(location());
    std::vector<int> failures(kThreads, 0), stored(kThreads, 0);
    const auto count = [&](int t, const StoreResult &result) {
        failures[t] += result.ok ? 0 : 1;
        stored[t] += result.stored;
    };
    // Each thread gets its own range of record numbers, so no two threads deliver the same bytes.
    // For example, thread 1 with i = 3 gives 1*125+3 = 128.
    const auto row = [](int t, int i) { return RecordBytes(t * (kQueued + kWaited) + i); };
    const auto onThreads = [&](const std::function<void(int t)> &work) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back(work, t);
        for (std::thread &thread : threads)
            thread.join();
    };
    // Queued faster than one commit each could take: they share.
    onThreads([&](int t) {
        std::vector<Journal::Ticket> tickets;
        for (int i = 0; i < kQueued; ++i)
            tickets.push_back(journal.store({Uploaded(QStringLiteral("S%1").arg(t), row(t, i)),
                                             Kept(RecordKind::Collected, row(t, i))}));
        for (Journal::Ticket &ticket : tickets)
            count(t, ticket.wait());
    });
    const Journal::Counters queued = journal.counters();
    // There are 4*100 = 400 queued calls. At most 200 commits means an average of at least two
    // calls per transaction.
    EXPECT_LE(queued.commits, kThreads * kQueued / 2) << "callers did not share transactions";
    // Each waiting for its rows, as an upload does.
    onThreads([&](int t) {
        for (int i = kQueued; i < kQueued + kWaited; ++i)
            count(t, journal.storeNow({Uploaded(QStringLiteral("S%1").arg(t), row(t, i)),
                                       Kept(RecordKind::Collected, row(t, i))}));
    });
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << t;
        // Each thread makes 125 calls of 2 rows each, so 250 rows per thread.
        EXPECT_EQ(stored[t], 2 * (kQueued + kWaited)) << t;
    }
    constexpr int kRows = kThreads * (kQueued + kWaited);
    Peek peek(path());
    // kRows is 4*125 = 500 record numbers, each stored once as uploaded and once as collected, for
    // 1000 rows.
    EXPECT_EQ(peek.value("SELECT COUNT(*) FROM records").toInt(), 2 * kRows);
    EXPECT_EQ(peek.value("SELECT COUNT(DISTINCT raw) FROM records WHERE kind = 'uploaded'").toInt(), kRows);
    EXPECT_EQ(peek.value("SELECT COUNT(DISTINCT raw) FROM records WHERE kind = 'collected'").toInt(), kRows);
    EXPECT_EQ(journal.counters().failedRounds, 0);
}

// Callers blocked on their tickets while the journal goes away: the last
// transaction writes their rows and every one of them returns.
TEST_F(StoreTest, TicketsCompleteWhenTheJournalIsDestroyed)
{
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::vector<StoreResult> results(kThreads);
    std::vector<Journal::Ticket> late;
    {
        Journal journal(location());
        std::atomic<int> queued{0};
        for (int t = 0; t < kThreads; ++t) {
            // Each thread queues its row and then blocks on the ticket; the journal is destroyed
            // while some or all of them are still waiting.
            threads.emplace_back([&, t] {
                Journal::Ticket ticket = journal.store({Kept(RecordKind::Collected, RecordBytes(t))});
                ++queued;
                results[t] = ticket.wait();
            });
        }
        // The main thread spins until every thread has returned from store, so all four rows are
        // queued before destruction begins rather than racing it.
        while (queued.load() < kThreads)
            std::this_thread::yield();
        journal.tradeApproved({1, "0001", 100, 0, 77, "127.0.0.1", QDateTime::currentDateTimeUtc()});
        // This ticket is taken just before the journal goes out of scope, and is waited on only
        // after the journal is gone.
        late.push_back(journal.store({Kept(RecordKind::Recovered, RecordBytes(99))}));
    }
    for (std::thread &thread : threads)
        thread.join();
    for (const StoreResult &result : results)
        EXPECT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_TRUE(late.front().wait().ok);
    Peek peek(path());
    // The count is the four threads' rows plus the late one, 5 in all.
    EXPECT_EQ(peek.value("SELECT COUNT(*) FROM records").toInt(), kThreads + 1);
    EXPECT_EQ(peek.value("SELECT COUNT(*) FROM trades").toInt(), 1);
}

TEST_F(StoreTest, FlushWaitsForWhatWasQueuedBeforeIt)
{
    Journal journal(location());
    Peek peek(path());
    for (int round = 1; round <= 3; ++round) {
        // The ticket is dropped unwaited; only flush orders the checks below, so after each round
        // both tables hold exactly round rows.
        journal.store({Kept(RecordKind::Collected, RecordBytes(round))});
        journal.tradeApproved({1, "0001", 100, 0, uint32_t(round), "127.0.0.1", QDateTime::currentDateTimeUtc()});
        journal.flush();
        EXPECT_EQ(peek.value("SELECT COUNT(*) FROM records").toInt(), round);
        EXPECT_EQ(peek.value("SELECT COUNT(*) FROM trades").toInt(), round);
    }
}

TEST_F(StoreTest, AnEmptyTicketSaysNothingWasStored)
{
    // A default ticket has no store behind it; wait still returns, with ok false and a message.
    Journal::Ticket ticket;
    EXPECT_FALSE(ticket.valid());
    const StoreResult result = ticket.wait();
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.isEmpty());
}

} // namespace
} // namespace tallydesk::journal::test
