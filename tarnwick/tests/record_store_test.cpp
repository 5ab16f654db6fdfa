// The emulator's record store: loading files of raw records (whole records
// only, all or nothing), generated records, and taking records out.

#include "record_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A packed field read by value: a reference to it may be misaligned.
template <typename T>
T Value(T v) {
    // Taking the argument by value copies the packed field into an aligned temporary. The gtest
    // macros bind their operands by reference, so they then see that copy and not the field.
    return v;
}


using tarnwick::emulator::kRecordSize;
using tarnwick::emulator::RawRecord;
using tarnwick::emulator::RecordStore;

// A file in the test's temporary folder, removed at the end.
class TempFile {
public:
    // mkstemp replaces the XXXXXX with a unique name and creates the file. An empty vector skips
    // the write and leaves a zero-length file, which the empty-file test relies on. The whole
    // vector is expected to go out in a single write call.
    explicit TempFile(const std::vector<std::uint8_t> &bytes) {
        char name[] = "/tmp/records-XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        if (fd >= 0) {
            if (!bytes.empty()) {
                EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            }
            close(fd);
        }
    }
    // Unlinking in the destructor removes the file even when an ASSERT ends the test early.
    ~TempFile() { unlink(path_.c_str()); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Builds a deterministic byte sequence from each byte's position, so the test can compare the
// store's bytes against the exact bytes written to the file.
std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + i / 658);
    return v;
}

// One generated record goes in first, so the loaded records must land after it. That is why record
// i of the file is compared against store.At(i + 1).
TEST(RecordStore, LoadsWholeRecordsBackToBackAsTheyAre) {
    const auto bytes = Pattern(3 * kRecordSize);
    TempFile file(bytes);
    RecordStore store;
    store.Generate(1, 6, 24);
    std::size_t added = 0;
    std::string error;
    ASSERT_TRUE(store.AppendFile(file.path(), added, error)) << error;
    EXPECT_EQ(added, 3u);
    ASSERT_EQ(store.Count(), 4u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(std::memcmp(store.At(i + 1), bytes.data() + i * kRecordSize, kRecordSize), 0) << i;
}

// name becomes the instance's test name; size is the byte length of the file to refuse.
struct RefusedFile {
    const char *name;
    std::size_t size;
};

class RecordStoreRefuses : public ::testing::TestWithParam<RefusedFile> {};

// The store already holds 2 records and `added` starts at 99. A refusal must reset `added` to 0,
// keep the count at 2, and name the file size and "nothing loaded" in the message.
TEST_P(RecordStoreRefuses, AFileThatIsNotWholeRecordsLoadsNothing) {
    TempFile file(Pattern(GetParam().size));
    RecordStore store;
    store.Generate(2, 6, 24);
    std::size_t added = 99;
    std::string error;
    EXPECT_FALSE(store.AppendFile(file.path(), added, error));
    EXPECT_EQ(added, 0u);
    EXPECT_EQ(store.Count(), 2u);
    EXPECT_NE(error.find(std::to_string(GetParam().size) + " bytes"), std::string::npos) << error;
    EXPECT_NE(error.find("nothing loaded"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Sizes, RecordStoreRefuses,
                         ::testing::Values(RefusedFile{"OneByte", 1}, RefusedFile{"OneShort", kRecordSize - 1},
                                           RefusedFile{"OneOver", kRecordSize + 1},
                                           RefusedFile{"ManyAndAPiece", 100 * kRecordSize + 17}),
                         [](const auto &info) { return std::string(info.param.name); });

// The second file is a directory. The expected message is "cannot read" rather than "cannot open",
// so this case must get past opening and fail on reading.
TEST(RecordStore, AMissingOrUnreadableFileIsAClearMessage) {
    RecordStore store;
    std::size_t added = 0;
    std::string error;
    EXPECT_FALSE(store.AppendFile("/nonexistent/records.bin", added, error));
    EXPECT_NE(error.find("cannot open /nonexistent/records.bin"), std::string::npos) << error;
    EXPECT_FALSE(store.AppendFile("/tmp", added, error));
    EXPECT_NE(error.find("cannot read /tmp"), std::string::npos) << error;
    EXPECT_EQ(store.Count(), 0u);
}

// /dev/zero never ends. The fourth argument caps the load at 1000 records, and going past the cap
// must refuse the whole file before anything is stored.
TEST(RecordStore, AFileWithoutEndIsRefusedWithoutFillingTheMemory) {
    RecordStore store;
    std::size_t added = 0;
    std::string error;
    EXPECT_FALSE(store.AppendFile("/dev/zero", added, error, 1000));
    EXPECT_NE(error.find("more than 1000 records"), std::string::npos) << error;
    EXPECT_EQ(store.Count(), 0u);
    EXPECT_EQ(added, 0u);
}

// An empty file is whole records, zero of them. It succeeds and resets `added` from 5 to 0.
TEST(RecordStore, AnEmptyFileAddsNoRecord) {
    TempFile file({});
    RecordStore store;
    std::size_t added = 5;
    std::string error;
    EXPECT_TRUE(store.AppendFile(file.path(), added, error)) << error;
    EXPECT_EQ(added, 0u);
    EXPECT_EQ(store.Count(), 0u);
}

TEST(RecordStore, GeneratedRecordsAreVariedAndCarryADateTimeThatFillsItsField) {
    RecordStore store;
    store.Generate(500, 10, 24);
    ASSERT_EQ(store.Count(), 500u);
    std::set<std::string> cards, times;
    std::set<std::int32_t> amounts, subKinds;
    std::string previous;
    for (std::size_t i = 0; i < store.Count(); ++i) {
        // At returns raw bytes, so each record is copied into an aligned local struct before its
        // fields are read.
        TConsumeRecord r;
        std::memcpy(&r, store.At(i), sizeof r);
        // A card number that fills its field has no terminator, so strnlen bounds the length by
        // the field size.
        const std::string card(r.CardNo, strnlen(r.CardNo, sizeof r.CardNo));
        // The time is taken at the full field width. The checks below then require all 19 bytes to
        // be used, with '-', ' ' and ':' at offsets 4, 10 and 13.
        const std::string time(r.TradeTime, sizeof r.TradeTime);
        ASSERT_EQ(time.size(), 19u);
        ASSERT_EQ(time[4], '-');
        ASSERT_EQ(time[10], ' ');
        ASSERT_EQ(time[13], ':');
        // The comparison is plain string order, which matches time order for this fixed-width
        // layout. The first record compares against the empty string, so it always passes.
        EXPECT_GE(time, previous) << "times go forward";
        previous = time;
        cards.insert(card);
        times.insert(time);
        amounts.insert(Value(r.ConsumeAmount));
        subKinds.insert(Value(r.SubKind));
        EXPECT_GT(Value(r.ConsumeAmount), 0);
        // The generator keeps balance-before minus amount equal to the cash balance field.
        EXPECT_EQ(r.BalanceCents - r.ConsumeAmount, Value(r.CashBalance));
        EXPECT_EQ(Value(r.Value511), static_cast<std::int32_t>(i + 1)) << "trade serials count up";
    }
    EXPECT_GT(cards.size(), 50u);
    // 500 distinct times together with the non-decreasing check means every generated time is
    // strictly later than the one before.
    EXPECT_EQ(times.size(), 500u);
    EXPECT_GT(amounts.size(), 30u);
    EXPECT_GT(subKinds.size(), 4u);

    // A second batch goes on where the first ended.
    store.Generate(1, 10, 24);
    // The 501st record sits at index 500. Its serial must be 501 and its time no earlier than
    // record 500's, so serials and times continue across batches.
    TConsumeRecord last;
    std::memcpy(&last, store.At(500), sizeof last);
    EXPECT_EQ(Value(last.Value511), 501);
    EXPECT_GE(std::string(last.TradeTime, 19), previous);
}

TEST(RecordStore, TypeCodeModelsGetTheirOwnTypeCodes) {
    RecordStore store;
    store.Generate(200, 16, 24);
    std::set<std::int32_t> codes;
    for (std::size_t i = 0; i < store.Count(); ++i) {
        TConsumeRecord r;
        std::memcpy(&r, store.At(i), sizeof r);
        codes.insert(Value(r.TypeCode));
    }
    // Over 200 records more than three distinct type codes must appear, and 0 never.
    EXPECT_GT(codes.size(), 3u);
    EXPECT_EQ(codes.count(0), 0u);
}

TEST(RecordStore, TakeRemovesTheOldestAndCopyLeavesThem) {
    RecordStore store;
    store.Generate(5, 6, 24);
    // Copy(first, count) returns records without removing them. Here it clips at the end: from
    // index 3 of 5 it yields 2, and from index 5 it yields none.
    const RawRecord third = store.Copy(2, 1).at(0);
    EXPECT_EQ(store.Copy(3, 10).size(), 2u);
    EXPECT_TRUE(store.Copy(5, 1).empty());
    // Take removes from the front, so the record that was at index 2 becomes index 0.
    const auto taken = store.Take(2);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(store.Count(), 3u);
    EXPECT_EQ(std::memcmp(store.At(0), third.data(), kRecordSize), 0);
    // Erasing more than the store holds empties it, and Take on an empty store returns an empty
    // vector.
    store.Erase(10);
    EXPECT_TRUE(store.Empty());
    EXPECT_TRUE(store.Take(3).empty());
}

// Records taken from the front one at a time while others are appended
// behind them come out in the order they went in, across the points where
// the store gives back the room of the taken ones.
TEST(RecordStore, TakingFromTheFrontWhileAppendingKeepsTheOrder) {
    // A second store produces the 40 reference records that are fed in and expected back in order.
    RecordStore source;
    source.Generate(40, 10, 24);
    const std::vector<RawRecord> all = source.Copy(0, 40);
    RecordStore store;
    std::size_t appended = 0, taken = 0;
    // Eight records are queued before the first take.
    for (; appended < 8; ++appended) store.Append(all[appended]);
    while (taken < all.size()) {
        const auto one = store.Take(1);
        ASSERT_EQ(one.size(), 1u) << taken;
        EXPECT_EQ(one[0], all[taken]) << taken;
        ++taken;
        // One record is appended after every third take, and another whenever the store runs
        // empty. This keeps the loop going until all 40 have been appended. For example, after 3
        // takes 9 have been appended and 6 remain.
        if (taken % 3 == 0 && appended < all.size()) store.Append(all[appended++]);
        if (store.Empty() && appended < all.size()) store.Append(all[appended++]);
        // The invariant is that the store holds exactly appended minus taken records.
        ASSERT_EQ(store.Count(), appended - taken);
        if (!store.Empty()) {
            EXPECT_EQ(std::memcmp(store.At(0), all[taken].data(), kRecordSize), 0) << taken;
        }
    }
    // All 40 reference records went through the store.
    EXPECT_EQ(appended, all.size());
}

} // namespace
