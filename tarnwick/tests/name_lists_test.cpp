// The name-list calls of the library: against the emulator (paging, totals,
// deletes, capacity, the text form) and against a terminal played by the
// test that answers with pages that do not fit: counts above 16 or above
// what was asked, bytes that do not match the count, entries without
// terminators. No call may write past the caller's 16 entries or its 4097-
// and 1024-byte buffers.

#include "emulator_process.h"
#include "played_terminal.h"
#include "link/frame.h"
#include "link/protocol.h"

#include <tarnwick.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace tarnwick::link;

// Status the calls that return a code give on success: DownLoadNameList, ClearAllNamelist and
// ReadNameListFormatEx.
constexpr std::int32_t kOk = 0;
// Status those same calls return when their arguments are refused, as the argument test expects.
constexpr std::int32_t kBadArgument = 6;
// Fill byte for guarded buffers; any byte that no longer equals it shows the call wrote there.
constexpr unsigned char kMark = 0xA5;

// The record is zeroed first, and each string is copied only up to its field's size, so a string
// as long as the field or longer leaves that field with no terminator.
TNameListRecord Entry(std::int32_t code, const std::string &card, const std::string &name) {
    TNameListRecord e;
    std::memset(&e, 0, sizeof e);
    e.ListType = code;
    std::memcpy(e.CardNo, card.data(), std::min(card.size(), sizeof e.CardNo));
    std::memcpy(e.Name, name.data(), std::min(name.size(), sizeof e.Name));
    return e;
}

// Raw memory of the records, in the form a played terminal puts into a page; the length is always
// a whole multiple of sizeof(TNameListRecord).
Bytes EntryBytes(const std::vector<TNameListRecord> &entries) {
    const auto *p = reinterpret_cast<const std::uint8_t *>(entries.data());
    return Bytes(p, p + entries.size() * sizeof(TNameListRecord));
}

// The caller's sixteen entries, or a text buffer, followed by guard bytes;
// everything marked before the call.
template <typename T, std::size_t N>
struct Guarded {
    T items[N];
    unsigned char guard[256];
    // Marks the padding too, so both the items and the trailing guard start as kMark.
    Guarded() { std::memset(static_cast<void *>(this), kMark, sizeof *this); }
    // Checks only the 256 bytes after the items; for calls that are expected to write into items.
    bool GuardIntact() const {
        for (const unsigned char c : guard)
            if (c != kMark) return false;
        return true;
    }
    // Checks the items as well as the guard; for calls that must fail without writing anything.
    bool Untouched() const {
        const auto *p = reinterpret_cast<const unsigned char *>(items);
        for (std::size_t i = 0; i < sizeof items; ++i)
            if (p[i] != kMark) return false;
        return GuardIntact();
    }
};

// ---------------------------------------------------------------------------
// Against the emulator

class NameListsAgainstEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the link is opened, with overwrite 1, so any value already in the environment
        // is replaced.
        setenv("TARNWICK_TIMEOUT_MS", "5000", 1);
        // Capacity 40 is what the totals and capacity tests expect, and the format text is what
        // FormatComesBackWithItsNumber reads back.
        ASSERT_TRUE(emulator.Start({"--list-capacity", "40", "--list-format", "CardNo,Name"})) << emulator.Output();
        handle = OpenClientSocket("127.0.0.1", emulator.port());
        ASSERT_GT(handle, 0);
        ASSERT_TRUE(CallClock(handle, 24));
    }
    void TearDown() override { ClosePortHandle(handle); }

    // Reads pages of 16 from index 0 upward, stopping at the first failed call or at a page with
    // count 0.
    std::vector<TNameListRecord> ReadAll() {
        std::vector<TNameListRecord> all;
        for (std::int32_t first = 0;; first += 16) {
            TNameListRecord page[16];
            // The count is in/out: the room on entry, the number delivered on return, so it is
            // reset for every page.
            std::int32_t count = 16;
            if (!ReadDeviceListCard(handle, first, &count, page) || count <= 0) break;
            all.insert(all.end(), page, page + count);
        }
        return all;
    }

    tarnwick::testing::EmulatorProcess emulator;
    std::int32_t handle = 0;
};

// With 20 generated names: a full page, then the remaining 20-16=4, then 0 at index 32 and at
// exactly 20; room 1 at index 18 caps the delivery at 1 although 2 remain, and INT32_MAX still
// succeeds with 0.
TEST_F(NameListsAgainstEmulator, PagesOfSixteenThenACountOfZeroPastTheEnd) {
    ASSERT_TRUE(emulator.Command("gen-names 20", "generated 20"));
    struct Step {
        std::int32_t first, room, delivered;
    };
    for (const Step s : {Step{0, 16, 16}, Step{16, 16, 4}, Step{32, 16, 0}, Step{20, 16, 0}, Step{18, 1, 1},
                         Step{INT32_MAX, 16, 0}}) {
        Guarded<TNameListRecord, 16> out;
        std::int32_t count = s.room;
        // A read past the end still returns 1; only the count shows there is nothing.
        ASSERT_EQ(ReadDeviceListCard(handle, s.first, &count, out.items), 1) << s.first;
        EXPECT_EQ(count, s.delivered) << s.first;
        EXPECT_TRUE(out.GuardIntact());
        if (s.delivered > 0) {
            // Generated cards are numbered 1000000001 plus their index, so index 16 starts at
            // 1000000017.
            EXPECT_EQ(std::string(out.items[0].CardNo), std::to_string(1000000001 + s.first));
            EXPECT_EQ(out.items[0].ListType, 1);
        }
    }
}

TEST_F(NameListsAgainstEmulator, EntriesComeBackByteForByteInDownloadOrder) {
    // Every byte of the entries travels, the unterminated fields too.
    TNameListRecord entries[3] = {Entry(0, "11", "a"), Entry(12, "22", "b"),
                                  Entry(1, "12345678901234567890", "0123456789abcdef")};
    // Reserved and amount fields carry non-zero bytes, so the whole-record memcmp below covers
    // them too.
    std::memset(entries[1].Reserved56, 0x5C, sizeof entries[1].Reserved56);
    entries[1].AllowanceAmount = 100;
    ASSERT_EQ(DownLoadNameList(handle, 3, entries), kOk);
    const auto all = ReadAll();
    ASSERT_EQ(all.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(&all[i], &entries[i], sizeof entries[i]), 0) << i;
}

// Per-list totals: codes 1 count as white (two), 0 as black (two), and 12 as other (one).
TEST_F(NameListsAgainstEmulator, TotalsCountLiveEntriesPerListAndDeletesMarkEntries) {
    TNameListRecord entries[5] = {Entry(1, "1", "w1"), Entry(1, "2", "w2"), Entry(0, "3", "b1"),
                                  Entry(12, "4", "s1"), Entry(0, "2", "b2")};
    ASSERT_EQ(DownLoadNameList(handle, 5, entries), kOk);
    std::int32_t capacity = -1, white = -1, black = -1, other = -1;
    ASSERT_TRUE(ReadListCardTotalB(handle, &capacity, &white, &black, &other));
    EXPECT_EQ(capacity, 40);
    EXPECT_EQ(white, 2);
    EXPECT_EQ(black, 2);
    EXPECT_EQ(other, 1);

    // Card 2 is on both lists; deleting it from the white list leaves the black.
    EXPECT_TRUE(DeleteNameList(handle, 1, 0, "2"));
    EXPECT_FALSE(DeleteNameList(handle, 1, 0, "2")) << "already deleted";
    EXPECT_FALSE(DeleteNameList(handle, 1, 0, "3")) << "on the black list only";
    EXPECT_FALSE(DeleteNameList(handle, 1, 0, "")) << "no card";
    // List code 0 here removes card 3 from the black list, which leaves black at 2-1=1.
    EXPECT_TRUE(DeleteNameList(handle, 0, 0, "3"));
    ASSERT_TRUE(ReadListCardTotalB(handle, &capacity, &white, &black, &other));
    EXPECT_EQ(white, 1);
    EXPECT_EQ(black, 1);

    const auto all = ReadAll();
    ASSERT_EQ(all.size(), 5u);
    // Deleted entries are still read back, with 16 added to their code: card 2 white 1 becomes 17,
    // card 3 black 0 becomes 16, and card 2 on the black list stays 0.
    EXPECT_EQ(all[1].ListType, 17);
    EXPECT_EQ(all[2].ListType, 16);
    EXPECT_EQ(all[4].ListType, 0);

    // Clearing removes the marked entries too, so the read finds none and the totals add to 0.
    EXPECT_EQ(ClearAllNamelist(handle), kOk);
    EXPECT_TRUE(ReadAll().empty());
    ASSERT_TRUE(ReadListCardTotalB(handle, &capacity, &white, &black, &other));
    EXPECT_EQ(white + black + other, 0);
}

// A deleted card downloaded again takes over its marked entry, so there is still one entry, now
// live with code 1.
TEST_F(NameListsAgainstEmulator, ACardDownloadedAgainReplacesItsEntryAndTheCapacityHolds) {
    TNameListRecord first = Entry(1, "5", "old");
    ASSERT_EQ(DownLoadNameList(handle, 1, &first), kOk);
    ASSERT_TRUE(DeleteNameList(handle, 1, 0, "5"));
    TNameListRecord again = Entry(1, "5", "new");
    ASSERT_EQ(DownLoadNameList(handle, 1, &again), kOk);
    auto all = ReadAll();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].ListType, 1);
    EXPECT_STREQ(all[0].Name, "new");

    // 40 entries fit; a batch that would pass the capacity is refused whole.
    ASSERT_TRUE(emulator.Command("gen-names 38", "generated 38"));
    // After 38 more there are 39 entries; two would make 41 against a capacity of 40, so neither
    // is stored, while one alone fills it to exactly 40.
    TNameListRecord two[2] = {Entry(0, "7", "x"), Entry(0, "8", "y")};
    EXPECT_NE(DownLoadNameList(handle, 2, two), kOk);
    EXPECT_EQ(ReadAll().size(), 39u);
    EXPECT_EQ(DownLoadNameList(handle, 1, two), kOk);
    EXPECT_EQ(ReadAll().size(), 40u);
}

TEST_F(NameListsAgainstEmulator, EntriesOfNoListOrWithoutACardAreRefused) {
    // Codes 16 and 17 are the deleted marks and cannot be downloaded; -1 and 5 belong to no list;
    // an empty card is refused even with a valid code.
    for (const TNameListRecord &bad : {Entry(-1, "1", "a"), Entry(5, "1", "a"), Entry(16, "1", "a"),
                                       Entry(17, "1", "a"), Entry(1, "", "a")}) {
        // The call receives a non-const copy of the const list element.
        TNameListRecord copy = bad;
        EXPECT_NE(DownLoadNameList(handle, 1, &copy), kOk) << bad.ListType;
    }
    EXPECT_TRUE(ReadAll().empty());
}

// Each line is code,card,name joined by CRLF with none after the last line; the deleted entry
// shows as 17, full-length fields are printed whole, and the newline inside a name becomes '?'.
TEST_F(NameListsAgainstEmulator, TheTextFormHasOneLinePerEntryWithinItsBuffer) {
    // Unterminated fields and a control byte that would break a line.
    TNameListRecord entries[3] = {Entry(1, "123", "ab"), Entry(12, "12345678901234567890", "0123456789abcdef"),
                                  Entry(0, "9", "x\ny")};
    ASSERT_EQ(DownLoadNameList(handle, 3, entries), kOk);
    ASSERT_TRUE(DeleteNameList(handle, 1, 0, "123"));
    Guarded<char, TARNWICK_LIST_TEXT_BUFFER> text;
    std::int32_t count = 16;
    ASSERT_TRUE(ReadDeviceListCardAsString(handle, 0, &count, text.items));
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(text.items, "17,123,ab\r\n12,12345678901234567890,0123456789abcdef\r\n0,9,x?y");
    EXPECT_TRUE(text.GuardIntact());
}

// Sixteen entries with every field full give the longest text a full page can produce.
TEST_F(NameListsAgainstEmulator, TheTextFormOfSixteenLongEntriesStaysWithinItsBuffer) {
    std::vector<TNameListRecord> entries;
    for (int i = 0; i < 16; ++i) {
        // Every field full, the type code as long as a number gets.
        TNameListRecord e = Entry(1, std::string(20, static_cast<char>('0' + i % 10)), std::string(16, 'N'));
        // The last card byte differs per entry, so no download replaces another entry with the
        // same card.
        e.CardNo[19] = static_cast<char>('A' + i);
        entries.push_back(e);
    }
    ASSERT_EQ(DownLoadNameList(handle, 16, entries.data()), kOk);
    Guarded<char, TARNWICK_LIST_TEXT_BUFFER> text;
    std::int32_t count = 16;
    ASSERT_TRUE(ReadDeviceListCardAsString(handle, 0, &count, text.items));
    EXPECT_EQ(count, 16);
    // A length below the buffer size means the terminator lies inside the buffer.
    EXPECT_LT(strnlen(text.items, sizeof text.items), sizeof text.items);
    EXPECT_TRUE(text.GuardIntact());
}

TEST_F(NameListsAgainstEmulator, FormatComesBackWithItsNumber) {
    Guarded<char, TARNWICK_TEXT_BUFFER> text;
    std::int32_t format = -7;
    ASSERT_EQ(ReadNameListFormatEx(handle, &format, text.items), kOk);
    EXPECT_EQ(format, 1);
    EXPECT_STREQ(text.items, "CardNo,Name");
    EXPECT_TRUE(text.GuardIntact());
    // 1023 bytes is the longest text that still leaves room for its terminator in the 1024-byte
    // buffer.
    ASSERT_TRUE(emulator.Command("list-format " + std::string(1023, 'F'), "list format 1"));
    ASSERT_EQ(ReadNameListFormatEx(handle, &format, text.items), kOk);
    EXPECT_EQ(std::string(text.items), std::string(1023, 'F'));
    EXPECT_TRUE(text.GuardIntact());
}

// Count 17 asks for more room than the 16 entries; counts 0 and -1 give no room at all; in every
// case the count is set to 0 on failure.
TEST(NameListArguments, MissingPointersAndCountsOutOfRangeFailBeforeSending) {
    // Handle 0 names no link: these fail on their arguments either way, and
    // the count comes back 0.
    TNameListRecord entries[16];
    char text[TARNWICK_LIST_TEXT_BUFFER];
    std::int32_t v = 0;
    for (const std::int32_t room : {0, -1, 17}) {
        std::int32_t count = room;
        EXPECT_FALSE(ReadDeviceListCard(0, 0, &count, entries));
        EXPECT_EQ(count, 0);
    }
    std::int32_t count = 16;
    EXPECT_FALSE(ReadDeviceListCard(0, 0, &count, nullptr));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(ReadDeviceListCard(0, 0, nullptr, entries));
    count = 16;
    EXPECT_FALSE(ReadDeviceListCardAsString(0, 0, &count, nullptr));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(DownLoadNameList(0, 0, entries), kBadArgument);
    EXPECT_EQ(DownLoadNameList(0, 1, nullptr), kBadArgument);
    EXPECT_EQ(ReadNameListFormatEx(0, &v, nullptr), kBadArgument);
    EXPECT_EQ(ReadNameListFormatEx(0, nullptr, text), kBadArgument);
    EXPECT_FALSE(ReadListCardTotalB(0, &v, &v, &v, nullptr));
    EXPECT_FALSE(DeleteNameList(0, 1, 0, nullptr));
}

// ---------------------------------------------------------------------------
// Against a terminal played by the test

using NameListsAgainstFakeTerminal = tarnwick::testing::AgainstPlayedTerminal;

// A page answer: index of the first entry, entry count, more flag, then the entry bytes.
Bytes PageBytes(std::uint32_t first, std::uint16_t count, std::uint8_t more, const Bytes &entries) {
    return *Encode(NamePage{first, count, more, entries});
}

// A label for failure messages, and the raw payload the played terminal sends back.
struct WrongPage {
    const char *name;
    Bytes answer;
};

// Answers to a read of 4 entries from index 16.
std::vector<WrongPage> WrongPages() {
    const std::vector<TNameListRecord> five(5, Entry(1, "1", "a"));
    const std::vector<TNameListRecord> seventeen(17, Entry(1, "1", "a"));
    // Exactly four entries' bytes; the cut copy below is one byte short of four whole entries.
    const Bytes four = EntryBytes({five.begin(), five.begin() + 4});
    Bytes cut = four;
    cut.pop_back();
    return {
        {"count above sixteen", PageBytes(16, 17, 0, EntryBytes(seventeen))},
        {"count above the room asked for", PageBytes(16, 5, 0, EntryBytes(five))},
        {"count larger than the bytes", PageBytes(16, 4, 0, EntryBytes({five.begin(), five.begin() + 3}))},
        {"count smaller than the bytes", PageBytes(16, 3, 0, four)},
        {"an entry cut short", PageBytes(16, 4, 0, cut)},
        {"another page", PageBytes(0, 4, 0, four)},
        {"a huge count claimed", PageBytes(16, 0xFFFF, 0, four)},
        {"nothing", {}},
    };
}

// The same wrong answer serves both calls, since the peer repeats its last answer to every request
// other than call.
TEST_F(NameListsAgainstFakeTerminal, PagesThatDoNotFitFailWithoutWritingAnything) {
    for (const auto &wrong : WrongPages()) {
        peer.Answer(wrong.answer);
        Guarded<TNameListRecord, 16> out;
        std::int32_t count = 4;
        EXPECT_FALSE(ReadDeviceListCard(handle, 16, &count, out.items)) << wrong.name;
        EXPECT_EQ(count, 0) << wrong.name;
        EXPECT_TRUE(out.Untouched()) << wrong.name;

        Guarded<char, TARNWICK_LIST_TEXT_BUFFER> text;
        // Reset because the failed record read has already set the count to 0.
        count = 4;
        EXPECT_FALSE(ReadDeviceListCardAsString(handle, 16, &count, text.items)) << wrong.name;
        EXPECT_EQ(count, 0) << wrong.name;
        EXPECT_TRUE(text.Untouched()) << wrong.name;
    }
    // The right page still goes through on the same link.
    peer.Answer(PageBytes(16, 2, 1, EntryBytes({Entry(1, "1", "a"), Entry(0, "2", "b")})));
    Guarded<TNameListRecord, 16> out;
    std::int32_t count = 4;
    EXPECT_TRUE(ReadDeviceListCard(handle, 16, &count, out.items));
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(out.items[1].CardNo, "2");
    // Only the two delivered entries are written; the third stays as marked.
    EXPECT_EQ(static_cast<unsigned char>(out.items[2].CardNo[0]), kMark) << "nothing past the entries delivered";
    EXPECT_TRUE(out.GuardIntact());
}

TEST_F(NameListsAgainstFakeTerminal, AFormatTextTooLongForTheBufferFails) {
    // 1024 bytes of text leave no room for a terminator in the 1024-byte buffer.
    Bytes answer{1, 0, 0, 0, 0x00, 0x04};  // format 1, a text of 1024 bytes
    answer.insert(answer.end(), 1024, 'F');
    peer.Answer(answer);
    Guarded<char, TARNWICK_TEXT_BUFFER> text;
    std::int32_t format = -7;
    EXPECT_NE(ReadNameListFormatEx(handle, &format, text.items), kOk);
    // The format stays -7 because nothing is written when the call fails.
    EXPECT_EQ(format, -7);
    EXPECT_TRUE(text.Untouched());
}

} // namespace
