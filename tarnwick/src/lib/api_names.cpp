// Name lists: totals, downloading entries, deleting by card number, reading
// the stored entries page by page (as records or as one text), the list
// format, and clearing every list.

#include "lib/results.h"
#include "link/protocol.h"

#include <tarnwick.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace tarnwick;

static_assert(sizeof(TNameListRecord) == link::kNameEntrySize, "the wire carries entries as they lie in memory");

namespace {

// One page of entries from `first`, at most `room` of them (1..16), copied
// into `entries` only when the whole answer is right: the page it was asked
// for, no more entries than asked, exactly their bytes.
std::int32_t ReadNamePage(std::int32_t handle, std::int32_t first, std::int32_t room, TNameListRecord *entries,
                          std::int32_t &delivered) {
    delivered = 0;
    if (first < 0 || room < 1 || room > static_cast<std::int32_t>(link::kPageRecords)) return kResultBadArgument;
    const link::PageRequest request{static_cast<std::uint32_t>(first), static_cast<std::uint16_t>(room)};
    link::NamePage page;
    const std::int32_t result = CallTerminal(handle, link::kCmdReadNames, request, page);
    if (result != kResultOk) return result;
    if (page.first != request.first || page.count > request.count) return kResultBadAnswer;
    if (page.count > 0) std::memcpy(entries, page.entries.data(), page.entries.size());
    delivered = page.count;
    return kResultOk;
}

// A fixed field's bytes up to its first zero, never past the field, with
// control bytes shown as '?' so that a stored text cannot break a line.
void AppendField(std::string &out, const char *field, std::size_t width) {
    const std::size_t n = strnlen(field, width);
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(field[i]);
        out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    }
}

// "CODE,CARD,NAME": the list type code as stored (deleted entries with 16
// added), the card number and the name.
std::string EntryLine(const TNameListRecord &e) {
    std::string line = std::to_string(e.ListType) + ",";
    AppendField(line, e.CardNo, sizeof e.CardNo);
    line += ',';
    AppendField(line, e.Name, sizeof e.Name);
    return line;
}

} // namespace

extern "C" {

TBool TARNWICK_API ReadListCardTotalB(int32_t handle, int32_t *capacity, int32_t *whiteTotal, int32_t *blackTotal,
                                      int32_t *otherTotal) {
    return Guarded(0, [&]() -> TBool {
        if (!capacity || !whiteTotal || !blackTotal || !otherTotal) return AsBool(kResultBadArgument);
        link::ListTotals totals;
        const int32_t result = ReadSetting(handle, link::kCmdReadListTotals, totals);
        if (result != kResultOk) return AsBool(result);
        *capacity = totals.capacity;
        *whiteTotal = totals.white;
        *blackTotal = totals.black;
        *otherTotal = totals.other;
        return 1;
    });
}

int32_t TARNWICK_API ReadNameListFormatEx(int32_t handle, int32_t *format, char *text) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        if (!format || !text) return kResultBadArgument;
        link::ListFormat answer;
        const int32_t result = ReadSetting(handle, link::kCmdReadListFormat, answer);
        if (result != kResultOk) return result;
        if (!CopyText(answer.text, text, TARNWICK_TEXT_BUFFER)) return kResultBadAnswer;
        *format = answer.format;
        return kResultOk;
    });
}

// Sends the entries in pages of 16; the first page the terminal refuses
// ends the call with its failure (the pages before it are stored).
int32_t TARNWICK_API DownLoadNameList(int32_t handle, int32_t count, TNameListRecord *entries) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        if (!entries || count < 1) return kResultBadArgument;
        for (int32_t done = 0; done < count;) {
            const int32_t n = std::min<int32_t>(count - done, static_cast<int32_t>(link::kPageRecords));
            link::NameEntries page;
            page.count = static_cast<std::uint16_t>(n);
            const auto *bytes = reinterpret_cast<const std::uint8_t *>(entries + done);
            page.entries.assign(bytes, bytes + static_cast<std::size_t>(n) * sizeof(TNameListRecord));
            if (const int32_t result = WriteSetting(handle, link::kCmdDownloadNames, page); result != kResultOk)
                return result;
            done += n;
        }
        return kResultOk;
    });
}

TBool TARNWICK_API DeleteNameList(int32_t handle, int32_t listType, int32_t reserved, const char *cardNo) {
    return Guarded(0, [&]() -> TBool {
        const auto card = CallerText(cardNo, link::kListCardNoMax);
        if (!card) return AsBool(kResultBadArgument);
        return AsBool(WriteSetting(handle, link::kCmdDeleteName, link::DeleteName{listType, reserved, *card}));
    });
}

// *count: the room in `entries` on entry (1..16), the entries delivered on
// return; 0 past the end and after any failure.
TBool TARNWICK_API ReadDeviceListCard(int32_t handle, int32_t first, int32_t *count, TNameListRecord *entries) {
    return Guarded(0, [&]() -> TBool {
        if (!count) return 0;
        if (!entries) {
            *count = 0;
            return 0;
        }
        int32_t delivered = 0;
        const int32_t result = ReadNamePage(handle, first, *count, entries, delivered);
        *count = delivered;
        return AsBool(result);
    });
}

// One page of entries as text, one line per entry (EntryLine), lines
// separated by CR LF, with its terminator never beyond the caller's
// TARNWICK_LIST_TEXT_BUFFER bytes: a line that would not fit is left out
// with every line after it, and *count says how many lines were written.
TBool TARNWICK_API ReadDeviceListCardAsString(int32_t handle, int32_t first, int32_t *count, char *text) {
    return Guarded(0, [&]() -> TBool {
        if (!count) return 0;
        if (!text) {
            *count = 0;
            return 0;
        }
        TNameListRecord entries[TARNWICK_PAGE_RECORDS];
        int32_t delivered = 0;
        const int32_t result = ReadNamePage(handle, first, *count, entries, delivered);
        if (result != kResultOk) {
            *count = 0;
            return 0;
        }
        std::string out;
        int32_t lines = 0;
        for (int32_t i = 0; i < delivered; ++i) {
            const std::string line = (i > 0 ? "\r\n" : "") + EntryLine(entries[i]);
            if (out.size() + line.size() + 1 > TARNWICK_LIST_TEXT_BUFFER) break;
            out += line;
            ++lines;
        }
        CopyText(out, text, TARNWICK_LIST_TEXT_BUFFER);
        *count = lines;
        return 1;
    });
}

int32_t TARNWICK_API ClearAllNamelist(int32_t handle) {
    return Guarded(kResultInternal, [&]() -> int32_t {
        return WriteSetting(handle, link::kCmdClearNames, link::Empty{});
    });
}

} // extern "C"
