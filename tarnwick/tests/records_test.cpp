// Record collection, clearing and recovery through the library: against
// the emulator's record store, and against a terminal played by the test
// that answers with counts and records that do not agree. No call may read
// or write past a buffer, and a wrong answer fails instead of delivering
// half a record.

#include "emulator_process.h"
#include "played_terminal.h"
#include "link/frame.h"
#include "link/protocol.h"

#include <tarnwick.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A packed field read by value: a reference to it may be misaligned.
template <typename T>
T Value(T v) {
    return v;
}


using namespace tarnwick::link;
using tarnwick::testing::EmulatorProcess;
using tarnwick::testing::PlayedTerminal;

constexpr std::int32_t kOk = 0;
constexpr std::int32_t kRefused = 4;
constexpr std::int32_t kBadAnswer = 5;
constexpr std::int32_t kBadArgument = 6;

template <std::size_t N>
void Put(char (&field)[N], const std::string &text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

// A record with a distinct value in every field that collection or
// recovery reads.
TConsumeRecord Stored(int i, const std::string &card, const std::string &time) {
    TConsumeRecord r;
    std::memset(&r, 0xEE, sizeof r);  // bytes the console never reads are not zero either
    Put(r.CardNo, card);
    Put(r.TradeTime, time);
    r.ConsumeAmount = 100 * i + 1;
    r.CashBalance = -(1000 * i + 2);
    r.TradeType = 20 + i;
    r.Value511 = 300 + i;
    r.CashCardCount = 40 + i;
    return r;
}

std::string WriteRecords(const std::vector<TConsumeRecord> &records) {
    char name[] = "/tmp/records-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return {};
    const std::size_t size = records.size() * sizeof(TConsumeRecord);
    if (size) {
        EXPECT_EQ(write(fd, records.data(), size), static_cast<ssize_t>(size));
    }
    close(fd);
    return name;
}

// What the collection callbacks saw.
struct Collected {
    std::vector<TCollectedRecord> records;
    int progressCalls = 0;
    std::vector<std::int32_t> progressDone;
    std::thread::id thread;
    bool otherThread = false;
    int stopAfter = -1;  // the record callback returns false for this record (1-based)
    int callAt = -1;     // the record callback runs `call` at this record (1-based)
    std::function<void()> call;
};
Collected *collected = nullptr;

TBool TARNWICK_API OnRecord(int32_t, TCollectedRecord *record) {
    if (std::this_thread::get_id() != collected->thread) collected->otherThread = true;
    collected->records.push_back(*record);
    if (static_cast<int>(collected->records.size()) == collected->callAt) collected->call();
    return static_cast<int>(collected->records.size()) == collected->stopAfter ? 0 : 1;
}

void TARNWICK_API OnProgress(int32_t done, int32_t) {
    if (std::this_thread::get_id() != collected->thread) collected->otherThread = true;
    ++collected->progressCalls;
    collected->progressDone.push_back(done);
}

class RecordsAgainstEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TARNWICK_TIMEOUT_MS", "5000", 1);
        unsetenv("TARNWICK_PROGRESS_MS");
        seen.thread = std::this_thread::get_id();
        collected = &seen;
    }
    void TearDown() override {
        if (handle > 0) ClosePortHandle(handle);
        collected = nullptr;
        unsetenv("TARNWICK_PROGRESS_MS");
        if (!file.empty()) unlink(file.c_str());
    }
    void Open(const std::vector<std::string> &args = {}) {
        ASSERT_TRUE(emulator.Start(args)) << emulator.Output();
        handle = OpenClientSocket("127.0.0.1", emulator.port());
        ASSERT_GT(handle, 0);
        ASSERT_TRUE(CallClock(handle, 24));
    }
    void OpenWith(const std::vector<TConsumeRecord> &records) {
        file = WriteRecords(records);
        Open({"--records", file});
    }
    std::int32_t Collect() {
        TClockInfo info{};
        return ReadAllRecord(handle, &info, OnRecord, OnProgress);
    }

    EmulatorProcess emulator;
    std::int32_t handle = 0;
    std::string file;
    Collected seen;
};

TEST_F(RecordsAgainstEmulator, CollectionDeliversEveryStoredRecordAsDocumented) {
    // Texts that fill their fields: the card number has no terminator in its
    // 16 bytes, the time none in its 19.
    OpenWith({Stored(1, "1234567890123456", "2024-03-07 09:05:03"), Stored(2, "77", "2024-03-07 9:06"),
              Stored(3, "", "")});
    EXPECT_EQ(Collect(), 3);
    ASSERT_EQ(seen.records.size(), 3u);
    const char *cards[] = {"1234567890123456", "77", ""};
    const char *times[] = {"2024-03-07 09:05:03", "2024-03-07 9:06", ""};
    for (int i = 0; i < 3; ++i) {
        const TCollectedRecord &c = seen.records[static_cast<std::size_t>(i)];
        SCOPED_TRACE(i);
        EXPECT_STREQ(c.CardNo, cards[i]);
        EXPECT_STREQ(c.TradeTime, times[i]);
        EXPECT_EQ(Value(c.RecordNo), i + 1);
        EXPECT_EQ(Value(c.ClockId), 24);
        EXPECT_EQ(Value(c.Amount), 100 * (i + 1) + 1);
        EXPECT_EQ(Value(c.Balance), -(1000 * (i + 1) + 2));
        EXPECT_EQ(Value(c.TradeType), 20 + i + 1);
        EXPECT_EQ(Value(c.TradeSerial), 300 + i + 1);
        EXPECT_EQ(Value(c.CardSerial), 40 + i + 1);
        EXPECT_EQ(Value(c.Flag), 0);
    }
    EXPECT_FALSE(seen.otherThread);
    // Collection leaves the store as it was.
    EXPECT_TRUE(emulator.Command("status", "records 3 stored"));
}

TEST_F(RecordsAgainstEmulator, AnEmptyStoreCollectsNothing) {
    Open();
    EXPECT_EQ(Collect(), 0);
    EXPECT_TRUE(seen.records.empty());
    EXPECT_EQ(seen.progressCalls, 0);
}

TEST_F(RecordsAgainstEmulator, ManyPagesComeInOrderWithProgressOnlyBetweenThem) {
    setenv("TARNWICK_PROGRESS_MS", "0", 1);  // progress after every page but the last
    Open();
    ASSERT_TRUE(emulator.Command("gen-records 250", "records +250"));
    EXPECT_EQ(Collect(), 250);
    ASSERT_EQ(seen.records.size(), 250u);
    for (int i = 0; i < 250; ++i) ASSERT_EQ(Value(seen.records[static_cast<std::size_t>(i)].RecordNo), i + 1);
    // Pages of 96: progress after 96 and 192, none after the end.
    EXPECT_EQ(seen.progressDone, (std::vector<std::int32_t>{96, 192}));
    EXPECT_FALSE(seen.otherThread);
}

TEST_F(RecordsAgainstEmulator, ProgressIsRateBoundedByDefault) {
    Open();
    ASSERT_TRUE(emulator.Command("gen-records 2000", "records +2000"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Collect(), 2000);
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // 21 pages; at most one progress call per 500 ms of collecting.
    EXPECT_LE(seen.progressCalls, tookMs / 500 + 1);
}

TEST_F(RecordsAgainstEmulator, TheRecordCallbackCanStopTheCollection) {
    Open();
    ASSERT_TRUE(emulator.Command("gen-records 200", "records +200"));
    seen.stopAfter = 5;
    EXPECT_EQ(Collect(), 5);
    EXPECT_EQ(seen.records.size(), 5u);
}

// While a page goes through the callback the next one is already asked
// for. A collection stopped there, or another call made from the callback,
// leaves that answer behind; it is skipped, and every later call gets its
// own answer.
TEST_F(RecordsAgainstEmulator, ThePageAskedAheadNeverReachesAnotherCall) {
    Open();
    ASSERT_TRUE(emulator.Command("gen-records 300", "records +300"));
    auto inOrder = [&](std::size_t count) {
        if (seen.records.size() != count) return false;
        for (std::size_t i = 0; i < count; ++i)
            if (Value(seen.records[i].RecordNo) != static_cast<std::int32_t>(i + 1)) return false;
        return true;
    };
    seen.stopAfter = 150;  // in the second page, the third and fourth on their way
    EXPECT_EQ(Collect(), 150);
    EXPECT_TRUE(inOrder(150));
    double now = 0;
    EXPECT_EQ(ReadClockTime(handle, &now), 1);
    EXPECT_GT(now, 40000.0);

    seen = Collected{};
    seen.thread = std::this_thread::get_id();
    std::int32_t model = 0;
    seen.callAt = 100;  // likewise
    seen.call = [&] {
        double version = 0;
        std::int32_t readerType = 0, cardFormat = 0;
        std::uint8_t phonePay = 0;
        EXPECT_EQ(GetClockModelEx(handle, &model, &version, &readerType, &phonePay, &cardFormat), 1);
    };
    EXPECT_EQ(Collect(), 300);
    EXPECT_TRUE(inOrder(300));
    EXPECT_NE(model, 0);
}

TEST_F(RecordsAgainstEmulator, ACollectionThatFailsReturnsANegativeResult) {
    Open();
    ASSERT_TRUE(emulator.Command("gen-records 10", "records +10"));
    ASSERT_TRUE(emulator.Command("fail collect 1", "fail collect next 1"));
    EXPECT_EQ(Collect(), -kRefused);
    EXPECT_TRUE(seen.records.empty());
    TClockInfo info{};
    EXPECT_EQ(ReadAllRecord(handle, nullptr, OnRecord, OnProgress), -kBadArgument);
    EXPECT_EQ(ReadAllRecord(handle, &info, nullptr, OnProgress), -kBadArgument);
    EXPECT_EQ(ReadAllRecord(9999, &info, OnRecord, OnProgress), -1);
    // Progress is optional.
    EXPECT_EQ(ReadAllRecord(handle, &info, OnRecord, nullptr), 10);
}

TEST_F(RecordsAgainstEmulator, ClearingEmptiesTheStore) {
    Open();
    ASSERT_TRUE(emulator.Command("gen-records 40", "records +40"));
    EXPECT_EQ(ClearAllReadCard(handle), 1);
    EXPECT_TRUE(emulator.WaitForOutput("records cleared (40)"));
    EXPECT_EQ(Collect(), 0);
    EXPECT_EQ(ClearAllReadCard(9999), 0);
}

// A batch buffer of 16 records with a guard record after it.
struct Batch {
    TConsumeRecord records[16];
    TConsumeRecord guard;
    Batch() { std::memset(this, 0xA5, sizeof *this); }
    bool GuardIntact() const {
        const auto *b = reinterpret_cast<const std::uint8_t *>(&guard);
        for (std::size_t i = 0; i < sizeof guard; ++i)
            if (b[i] != 0xA5) return false;
        return true;
    }
    bool Untouched() const {
        const auto *b = reinterpret_cast<const std::uint8_t *>(this);
        for (std::size_t i = 0; i < sizeof *this; ++i)
            if (b[i] != 0xA5) return false;
        return true;
    }
};

// The trade serials (offset 511) of the first `count` records of a batch.
std::vector<int> Serials(const Batch &batch, std::int32_t count) {
    std::vector<int> v;
    for (std::int32_t i = 0; i < count && i < 16; ++i) v.push_back(Value(batch.records[i].Value511));
    return v;
}
std::vector<int> Range(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; ++i) v.push_back(i);
    return v;
}

TEST_F(RecordsAgainstEmulator, RecoveryDeliversBatchesOfSixteenThenNothing) {
    Open();
    ASSERT_TRUE(emulator.Command("gen-records 17", "records +17"));
    Batch batch;
    std::int32_t count = 16;
    ASSERT_EQ(RecoveryRecord(handle, 1, &count, batch.records), kOk);
    EXPECT_EQ(count, 16);
    EXPECT_EQ(Serials(batch, count), Range(1, 16));
    count = 16;
    ASSERT_EQ(RecoveryRecord(handle, 2, &count, batch.records), kOk);
    EXPECT_EQ(Serials(batch, count), Range(17, 17));
    // Phase 3 delivers the last batch again.
    count = 16;
    ASSERT_EQ(RecoveryRecord(handle, 3, &count, batch.records), kOk);
    EXPECT_EQ(Serials(batch, count), Range(17, 17));
    count = 16;
    ASSERT_EQ(RecoveryRecord(handle, 2, &count, batch.records), kOk);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(batch.GuardIntact());
    // A new phase 1 starts from the oldest record again; recovery leaves
    // the store as it was.
    count = 4;
    ASSERT_EQ(RecoveryRecord(handle, 1, &count, batch.records), kOk);
    EXPECT_EQ(Serials(batch, count), Range(1, 4));
    EXPECT_TRUE(emulator.Command("status", "records 17 stored"));
}

TEST_F(RecordsAgainstEmulator, AFailedPhaseTwoIsMadeGoodByPhaseThree) {
    Open();
    ASSERT_TRUE(emulator.Command("gen-records 40", "records +40"));
    ASSERT_TRUE(emulator.Command("fail recovery 2 1", "fail recovery phase 2 next 1"));
    Batch batch;
    std::int32_t count = 16;
    ASSERT_EQ(RecoveryRecord(handle, 1, &count, batch.records), kOk);
    count = 16;
    EXPECT_EQ(RecoveryRecord(handle, 2, &count, batch.records), kRefused);
    EXPECT_EQ(count, 0);
    count = 16;
    ASSERT_EQ(RecoveryRecord(handle, 3, &count, batch.records), kOk);
    EXPECT_EQ(Serials(batch, count), Range(17, 32));
    count = 16;
    ASSERT_EQ(RecoveryRecord(handle, 2, &count, batch.records), kOk);
    EXPECT_EQ(Serials(batch, count), Range(33, 40));
}

TEST_F(RecordsAgainstEmulator, RecoveryRefusesWhatItCannotDo) {
    Open();
    ASSERT_TRUE(emulator.Command("gen-records 3", "records +3"));
    Batch batch;
    std::int32_t count = 16;
    // No recovery started yet.
    EXPECT_NE(RecoveryRecord(handle, 2, &count, batch.records), kOk);
    EXPECT_EQ(count, 0);
    count = 16;
    EXPECT_NE(RecoveryRecord(handle, 3, &count, batch.records), kOk);
    for (const std::int32_t phase : {0, 4, -1}) {
        count = 16;
        EXPECT_EQ(RecoveryRecord(handle, phase, &count, batch.records), kBadArgument) << phase;
        EXPECT_EQ(count, 0);
    }
    count = 0;
    EXPECT_EQ(RecoveryRecord(handle, 1, &count, batch.records), kBadArgument);
    count = 16;
    EXPECT_EQ(RecoveryRecord(handle, 1, &count, nullptr), kBadArgument);
    EXPECT_EQ(RecoveryRecord(handle, 1, nullptr, batch.records), kBadArgument);
    EXPECT_TRUE(batch.Untouched());
    // More room than a batch holds: still at most 16.
    ASSERT_TRUE(emulator.Command("gen-records 30", "records +30"));
    count = 1000;
    ASSERT_EQ(RecoveryRecord(handle, 1, &count, batch.records), kOk);
    EXPECT_EQ(count, 16);
    EXPECT_TRUE(batch.GuardIntact());
}

// ---------------------------------------------------------------------------
// Against a terminal played by the test.

// `n` records' bytes (or fewer bytes: `cut` less).
Bytes RecordBytes(std::size_t n, std::size_t cut = 0) {
    Bytes b;
    for (std::size_t i = 0; i < n; ++i) {
        const TConsumeRecord r = Stored(static_cast<int>(i + 1), "1", "2024-03-07 09:05:03");
        const auto *p = reinterpret_cast<const std::uint8_t *>(&r);
        b.insert(b.end(), p, p + sizeof r);
    }
    b.resize(b.size() - cut);
    return b;
}

// A recovery answer with a count and records that need not agree; encoded
// by hand so that it can break the payload's own bounds.
Bytes RecoveryAnswer(std::uint32_t count, const Bytes &records) {
    Bytes out(4 + 2);
    std::memcpy(out.data(), &count, 4);
    const auto n = static_cast<std::uint16_t>(records.size());
    std::memcpy(out.data() + 4, &n, 2);
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

struct BadBatch {
    const char *name;
    std::uint32_t count;
    Bytes records;
    std::int32_t room;
};

void PrintTo(const BadBatch &c, std::ostream *os) { *os << c.name; }

class RecoveryAgainstABadTerminal : public ::testing::TestWithParam<BadBatch> {
protected:
    void SetUp() override { setenv("TARNWICK_TIMEOUT_MS", "2000", 1); }
};

TEST_P(RecoveryAgainstABadTerminal, FailsAndLeavesTheBufferAlone) {
    const BadBatch &c = GetParam();
    PlayedTerminal peer([&](const Frame &) { return RecoveryAnswer(c.count, c.records); });
    const std::int32_t h = OpenClientSocket("127.0.0.1", peer.port());
    ASSERT_GT(h, 0);
    ASSERT_TRUE(CallClock(h, 24));
    Batch batch;
    std::int32_t count = c.room;
    EXPECT_EQ(RecoveryRecord(h, 1, &count, batch.records), kBadAnswer);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(batch.Untouched());
    ClosePortHandle(h);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RecoveryAgainstABadTerminal,
    ::testing::Values(BadBatch{"CountAboveTheRecordsSent", 3, RecordBytes(2), 16},
                      BadBatch{"CountBelowTheRecordsSent", 1, RecordBytes(2), 16},
                      BadBatch{"RecordCutShort", 2, RecordBytes(2, 10), 16},
                      BadBatch{"HalfARecord", 1, RecordBytes(1, 329), 16},
                      BadBatch{"SeventeenRecords", 17, RecordBytes(17), 16},
                      BadBatch{"CountAboveSixteen", 20, RecordBytes(16), 16},
                      BadBatch{"MoreThanTheRoomAskedFor", 5, RecordBytes(5), 4},
                      BadBatch{"NegativeCount", 0xFFFFFFFFu, RecordBytes(0), 16}),
    [](const auto &info) { return std::string(info.param.name); });

// A collection page by hand: total, first, and record bytes.
Bytes PageAnswer(std::uint32_t total, std::uint32_t first, const Bytes &records) {
    Bytes out(10);
    std::memcpy(out.data(), &total, 4);
    std::memcpy(out.data() + 4, &first, 4);
    const auto n = static_cast<std::uint16_t>(records.size());
    std::memcpy(out.data() + 8, &n, 2);
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

std::uint32_t FirstAsked(const Frame &req) {
    const auto page = Decode<RecordPageRequest>(req.payload);
    return page ? page->first : 0;
}

TEST(CollectionAgainstABadTerminal, ACountLargerThanDeliveredEndsWithWhatCame) {
    setenv("TARNWICK_TIMEOUT_MS", "2000", 1);
    // Claims 1000 records, sends 3 and then empty pages.
    PlayedTerminal peer([](const Frame &req) {
        const std::uint32_t first = FirstAsked(req);
        return PageAnswer(1000, first, first == 0 ? RecordBytes(3) : Bytes{});
    });
    const std::int32_t h = OpenClientSocket("127.0.0.1", peer.port());
    ASSERT_GT(h, 0);
    ASSERT_TRUE(CallClock(h, 24));
    Collected seen;
    seen.thread = std::this_thread::get_id();
    collected = &seen;
    TClockInfo info{};
    EXPECT_EQ(ReadAllRecord(h, &info, OnRecord, OnProgress), 3);
    EXPECT_EQ(seen.records.size(), 3u);
    collected = nullptr;
    ClosePortHandle(h);
}

TEST(CollectionAgainstABadTerminal, PiecesOfRecordsOrAWrongPageFail) {
    setenv("TARNWICK_TIMEOUT_MS", "2000", 1);
    const std::vector<PlayedTerminal::AnswerFn> answers = {
        [](const Frame &req) { return PageAnswer(5, FirstAsked(req), RecordBytes(2, 100)); },
        [](const Frame &) { return PageAnswer(5, 7, RecordBytes(1)); },
        [](const Frame &) { return Bytes{1, 2, 3}; },
    };
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        PlayedTerminal peer(answers[i]);
        const std::int32_t h = OpenClientSocket("127.0.0.1", peer.port());
        ASSERT_GT(h, 0);
        ASSERT_TRUE(CallClock(h, 24));
        Collected seen;
        seen.thread = std::this_thread::get_id();
        collected = &seen;
        TClockInfo info{};
        EXPECT_EQ(ReadAllRecord(h, &info, OnRecord, OnProgress), -kBadAnswer);
        EXPECT_TRUE(seen.records.empty());
        collected = nullptr;
        ClosePortHandle(h);
    }
}

} // namespace
