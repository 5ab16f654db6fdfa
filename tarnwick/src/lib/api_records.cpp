// Records: collecting the whole store, clearing it, and recovery in
// batches. Collection reads the terminal's store in pages and hands each
// record to the caller's callback as a TCollectedRecord; recovery hands the
// stored TConsumeRecords over unchanged.

#include "lib/results.h"
#include "link/protocol.h"

#include <tarnwick.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <span>

using namespace tarnwick;

namespace {

static_assert(link::kRecordBytes == sizeof(TConsumeRecord));
static_assert(link::kRecoveryBatchRecords == TARNWICK_PAGE_RECORDS);

// How long collection runs between two calls of the progress callback.
// The callback may be slow (a console repaints in it), so it is called at a
// bounded rate, never once per page. TARNWICK_PROGRESS_MS (0..60000)
// changes the default; 0 calls it after every page.
std::chrono::milliseconds ProgressInterval() {
    constexpr long kDefault = 500;
    const char *env = std::getenv("TARNWICK_PROGRESS_MS");
    long v = kDefault;
    if (env && *env) {
        char *end = nullptr;
        v = std::strtol(env, &end, 10);
        if (*end != '\0' || v < 0 || v > 60000) v = kDefault;
    }
    return std::chrono::milliseconds(v);
}

// A text of a stored record: up to `width` bytes, cut at the first zero,
// into a field that is all zeros.
template <std::size_t N>
void CopyCut(char (&to)[N], const std::uint8_t *from, std::size_t width) {
    static_assert(N > 0);
    const std::size_t n = strnlen(reinterpret_cast<const char *>(from), std::min(width, N - 1));
    std::memcpy(to, from, n);
}

std::int32_t I32At(const std::uint8_t *record, std::size_t offset) {
    std::int32_t v;
    std::memcpy(&v, record + offset, sizeof v);
    return v;  // records are little-endian, like every target of this library
}

// The record the collection callback receives for the stored record at
// position `index` (0 = oldest) of terminal `device`.
void Collected(const std::uint8_t *stored, std::uint32_t index, std::uint32_t device, TCollectedRecord &out) {
    std::memset(&out, 0, sizeof out);
    CopyCut(out.CardNo, stored + offsetof(TConsumeRecord, CardNo), sizeof(TConsumeRecord::CardNo));
    CopyCut(out.TradeTime, stored + offsetof(TConsumeRecord, TradeTime), sizeof(TConsumeRecord::TradeTime));
    out.Amount = I32At(stored, offsetof(TConsumeRecord, ConsumeAmount));
    out.Balance = I32At(stored, offsetof(TConsumeRecord, CashBalance));
    out.RecordNo = static_cast<std::int32_t>(std::min<std::uint32_t>(index, INT32_MAX - 1) + 1);
    out.ClockId = static_cast<std::int32_t>(device);
    out.TradeType = I32At(stored, offsetof(TConsumeRecord, TradeType));
    out.TradeSerial = I32At(stored, offsetof(TConsumeRecord, Value511));
    out.CardSerial = I32At(stored, offsetof(TConsumeRecord, CashCardCount));
}

std::int32_t Collect(std::int32_t handle, TReadRecordProc onRecord, TReadProgressProc onProgress) {
    const auto link = LinkTable::Instance().Find(handle);
    if (!link) return -kResultNoLink;
    const auto interval = ProgressInterval();
    auto lastProgress = std::chrono::steady_clock::now();
    std::int32_t delivered = 0;
    std::uint32_t first = 0;
    TCollectedRecord collected;
    // Pages are pure reads: once the store's size is known, the next pages
    // are asked for as soon as a page is in, and the terminal prepares them
    // while this page goes through the callback. Eight on their way keep
    // the terminal sending through late wake-ups on either side (on a busy
    // or virtual machine one can take longer than handling a few pages), as
    // a stream would, and stay within what it holds for a connection that
    // reads slowly.
    constexpr std::uint32_t kPagesAhead = 8;
    std::uint32_t total = 0;
    for (;;) {
        link::RecordPage page;
        const link::RecordPageRequest request{first, link::kCollectPageRecords};
        std::array<link::RecordPageRequest, kPagesAhead> next;
        std::size_t ahead = 0;
        for (std::uint64_t at = first + std::uint64_t{link::kCollectPageRecords};
             ahead < kPagesAhead && at < total; at += link::kCollectPageRecords)
            next[ahead++] = {static_cast<std::uint32_t>(at), link::kCollectPageRecords};
        const std::int32_t result = CallTerminal(*link, link::kCmdReadRecords, request, page,
                                                 std::span<const link::RecordPageRequest>(next.data(), ahead));
        if (result != kResultOk) return -result;
        if (page.first != first) return -kResultBadAnswer;
        total = page.total;
        const std::size_t n = page.records.size() / link::kRecordBytes;
        const std::uint32_t device = link->Addressed();
        for (std::size_t i = 0; i < n; ++i) {
            Collected(page.records.data() + i * link::kRecordBytes, first + static_cast<std::uint32_t>(i), device,
                      collected);
            const TBool goOn = onRecord(0, &collected);
            if (delivered < INT32_MAX) ++delivered;
            if (!goOn) return delivered;
        }
        first += static_cast<std::uint32_t>(n);
        // An empty page ends the collection even when the terminal claims
        // more: a store that shrank while it was read.
        if (n == 0 || first >= page.total) return delivered;
        const auto now = std::chrono::steady_clock::now();
        if (onProgress && now - lastProgress >= interval) {
            onProgress(delivered, static_cast<std::int32_t>(std::min<std::uint32_t>(page.total, INT32_MAX)));
            lastProgress = std::chrono::steady_clock::now();
        }
    }
}

} // namespace

extern "C" {

int32_t TARNWICK_API ReadAllRecord(int32_t handle, TClockInfo *info, TReadRecordProc onRecord,
                                   TReadProgressProc onProgress) {
    return Guarded(-kResultInternal, [&]() -> int32_t {
        if (!info || !onRecord) return -kResultBadArgument;
        return Collect(handle, onRecord, onProgress);
    });
}

TBool TARNWICK_API ClearAllReadCard(int32_t handle) {
    return Guarded(0, [&]() -> TBool {
        return AsBool(WriteSetting(handle, link::kCmdClearRecords, link::Empty{}));
    });
}

int32_t TARNWICK_API RecoveryRecord(int32_t handle, int32_t phase, int32_t *count, TConsumeRecord *batch) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        if (!count) return kResultBadArgument;
        const std::int32_t room = *count;
        *count = 0;
        if (!batch || phase < 1 || phase > 3 || room < 1) return kResultBadArgument;
        const link::RecoveryRequest request{
            static_cast<std::uint8_t>(phase),
            static_cast<std::uint16_t>(std::min<std::int32_t>(room, link::kRecoveryBatchRecords))};
        link::RecoveryBatch answer;
        const std::int32_t result = CallTerminal(handle, link::kCmdRecoverRecords, request, answer);
        if (result != kResultOk) return result;
        // The count must match the records that came and fit the room asked
        // for; anything else is refused whole, and the caller's buffer is
        // left as it was.
        const std::size_t whole = answer.records.size() / link::kRecordBytes;
        if (answer.records.size() % link::kRecordBytes != 0 || answer.count != whole || whole > request.room)
            return kResultBadAnswer;
        if (whole > 0) std::memcpy(batch, answer.records.data(), answer.records.size());
        *count = static_cast<std::int32_t>(whole);
        return kResultOk;
    });
}

} // extern "C"
