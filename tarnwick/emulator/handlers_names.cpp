// The name lists: totals, downloading entries, deleting by card number,
// reading pages of entries, the list format, and clearing every list.

#include "commands.h"
#include "options.h"
#include "terminal.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_set>

namespace tarnwick::emulator {
namespace {

// Deleting an entry adds this to its list code, so white (1) becomes 17 and allowance (12) becomes
// 28. Any code from 16 up counts as deleted.
constexpr std::int32_t kDeletedMark = 16;

// The lists of the terminal: black (0), white (1), attendance and access
// (2..4) and allowance (12). Any other code (the console sends -1 when no
// list was chosen) names no list, and an entry stored under it could not be
// told apart from a deleted one.
bool IsListCode(std::int32_t code) { return (code >= 0 && code <= 4) || code == 12; }
bool IsDeleted(const TNameListRecord &e) { return e.ListType >= kDeletedMark; }
// The code without the deleted mark.
std::int32_t BaseCode(const TNameListRecord &e) { return IsDeleted(e) ? e.ListType - kDeletedMark : e.ListType; }

// The fixed fields need not end in a zero byte; strnlen stops at the field's size.
std::string CardOf(const TNameListRecord &e) { return std::string(e.CardNo, strnlen(e.CardNo, sizeof e.CardNo)); }
std::string NameOf(const TNameListRecord &e) { return std::string(e.Name, strnlen(e.Name, sizeof e.Name)); }

// One list's entry for a card: the same code (without the deleted mark) and
// the same card number.
struct Key {
    std::int32_t code;
    std::string card;
    bool operator==(const Key &) const = default;
};
struct KeyHash {
    // Mixes the card's hash with the code shifted left by one, so the same card in two lists
    // usually hashes apart.
    std::size_t operator()(const Key &k) const { return std::hash<std::string>()(k.card) ^ (std::size_t(k.code) << 1); }
};
// Built from BaseCode, so a deleted entry has the same key as a live one for the same card.
Key KeyOf(const TNameListRecord &e) { return Key{BaseCode(e), CardOf(e)}; }

link::ListTotals Totals(const NameLists &lists) {
    link::ListTotals t;
    // Clamped so that a capacity past INT32_MAX still fits the reply field.
    t.capacity = static_cast<std::int32_t>(std::min<std::size_t>(lists.capacity, INT32_MAX));
    for (const TNameListRecord &e : lists.entries) {
        if (IsDeleted(e)) continue;
        // Only live entries are counted: code 1 as white, 0 as black, and 2..4 or 12 as other.
        if (e.ListType == 1) ++t.white;
        else if (e.ListType == 0) ++t.black;
        else ++t.other;
    }
    return t;
}

// Stores the entries in order. An entry for a card that its list already
// holds (deleted or not) replaces it: the old one goes, the new one is
// stored last. Either every entry is stored or none: storage-full when the
// lists would outgrow the capacity.
std::uint16_t Store(NameLists &lists, const std::vector<TNameListRecord> &incoming) {
    // Within one batch the later entry for a card wins.
    std::vector<TNameListRecord> batch;
    std::unordered_set<Key, KeyHash> keys;
    // Walking backwards keeps the last entry of each key: [A, B, A'] gives [A', B] here and [B,
    // A'] after the reverse.
    for (auto it = incoming.rbegin(); it != incoming.rend(); ++it)
        if (keys.insert(KeyOf(*it)).second) batch.push_back(*it);
    std::reverse(batch.begin(), batch.end());

    // Counts the stored entries, deleted ones included, that share a key with the batch. There can
    // be more than one per key, and all of them go.
    const auto replaced = static_cast<std::size_t>(
        std::count_if(lists.entries.begin(), lists.entries.end(), [&](const auto &e) { return keys.count(KeyOf(e)); }));
    // Checked before anything changes, so a refused batch leaves the lists as they were. With
    // capacity 10, 10 stored, 2 replaced and a batch of 3, 10 - 2 + 3 = 11 is refused.
    if (lists.entries.size() - replaced + batch.size() > lists.capacity) return link::kStatusStorageFull;
    if (replaced > 0)
        std::erase_if(lists.entries, [&](const auto &e) { return keys.count(KeyOf(e)) != 0; });
    // Appended after the erase, so each replaced card's new entry is stored last.
    lists.entries.insert(lists.entries.end(), batch.begin(), batch.end());
    return link::kStatusOk;
}

// Marks every live entry of the list with the card deleted; how many.
std::size_t MarkDeleted(NameLists &lists, std::int32_t code, const std::string &card) {
    std::size_t marked = 0;
    for (TNameListRecord &e : lists.entries) {
        // Only live entries with the exact code match, so an entry that is already deleted is not
        // marked twice.
        if (!IsDeleted(e) && e.ListType == code && CardOf(e) == card) {
            e.ListType += kDeletedMark;
            ++marked;
        }
    }
    return marked;
}

Reply DownloadNames(Terminal &t, const link::Frame &req) {
    link::NameEntries request;
    if (const auto status = ParseRequest(req, request); status != link::kStatusOk) return Reply::Error(status);
    std::vector<TNameListRecord> incoming(request.count);
    // Copies the raw entry bytes of the request into request.count records.
    std::memcpy(incoming.data(), request.entries.data(), request.entries.size());
    // A terminal takes entries of its lists with a card number; the deleted
    // mark is its own to set.
    for (const TNameListRecord &e : incoming)
        if (!IsListCode(e.ListType) || e.CardNo[0] == '\0') return Reply::Error(link::kStatusInvalidValue);
    // Every entry is checked before Store runs, so one bad entry rejects the whole download and
    // stores none.
    if (const auto status = Store(t.state().names, incoming); status != link::kStatusOk) {
        t.Log("download-names refused: the lists hold " + std::to_string(t.state().names.entries.size()) + " of " +
              std::to_string(t.state().names.capacity) + " entries");
        return Reply::Error(status);
    }
    // Logs every incoming entry, including one superseded by a later entry for the same card in
    // the same batch.
    for (const TNameListRecord &e : incoming)
        t.Log("name stored list=" + std::to_string(e.ListType) + " card=\"" + link::field::Escaped(CardOf(e)) +
              "\" name=\"" + link::field::Escaped(NameOf(e)) + "\"");
    return Reply{};
}

Reply DeleteName(Terminal &t, const link::Frame &req) {
    link::DeleteName request;
    if (const auto status = ParseRequest(req, request); status != link::kStatusOk) return Reply::Error(status);
    // An unknown code or an empty card number is refused before anything is marked.
    if (!IsListCode(request.listType) || request.cardNo.empty()) return Reply::Error(link::kStatusInvalidValue);
    const std::size_t marked = MarkDeleted(t.state().names, request.listType, request.cardNo);
    t.Log("delete-name " + link::Describe(request) + ": " + std::to_string(marked) + " marked deleted");
    // Nothing to delete is a failure: the caller asked for a card the list
    // does not hold.
    return marked > 0 ? Reply{} : Reply::Error(link::kStatusInvalidValue);
}

Reply ReadNames(Terminal &t, const link::Frame &req) {
    link::PageRequest request;
    if (const auto status = ParseRequest(req, request); status != link::kStatusOk) return Reply::Error(status);
    const auto &entries = t.state().names.entries;
    link::NamePage page;
    page.first = request.first;
    // When first is past the end, the page sets nothing but first. With 50 entries, first 40 and
    // count 20 give 10 entries and more 0; first 30 and count 10 give 10 entries with more 1.
    if (request.first < entries.size()) {
        const std::size_t n = std::min<std::size_t>(request.count, entries.size() - request.first);
        page.count = static_cast<std::uint16_t>(n);
        page.more = request.first + n < entries.size() ? 1 : 0;
        // The raw stored records are sent as bytes, deleted ones included with their marked code.
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(entries.data() + request.first);
        page.entries.assign(bytes, bytes + n * sizeof(TNameListRecord));
    }
    return Reply::With(page);
}

Reply ReadListFormat(Terminal &t, const link::Frame &req) {
    if (!req.payload.empty()) return Reply::Error(link::kStatusBadPayload);
    const NameLists &lists = t.state().names;
    return Reply::With(link::ListFormat{lists.format, lists.formatText});
}

Reply ClearNames(Terminal &t, const link::Frame &req) {
    if (!req.payload.empty()) return Reply::Error(link::kStatusBadPayload);
    NameLists &lists = t.state().names;
    // Logged before the clear, while the count is still known.
    t.Log("clear-names: " + std::to_string(lists.entries.size()) + " entries removed");
    lists.entries.clear();
    return Reply{};
}

std::string TotalsText(const NameLists &lists) {
    const link::ListTotals totals = Totals(lists);
    return "name lists white " + std::to_string(totals.white) + " black " + std::to_string(totals.black) +
           " other " + std::to_string(totals.other) + " stored " + std::to_string(lists.entries.size()) + " of " +
           std::to_string(lists.capacity);
}

std::string EntryText(std::size_t index, const TNameListRecord &e) {
    // Shows the stored code as it is, so a deleted entry shows its code plus 16.
    return "name " + std::to_string(index) + " list=" + std::to_string(e.ListType) + " card=\"" +
           link::field::Escaped(CardOf(e)) + "\" name=\"" + link::field::Escaped(NameOf(e)) + "\"";
}

// A generated entry: card number 1000000001 and on, name "GEN" and the same
// sequence number; the other fields stay zero.
TNameListRecord GeneratedEntry(std::int32_t code, std::uint64_t sequence) {
    // Zero-filled first; the copies below leave at least the last byte of each field zero.
    TNameListRecord e{};
    e.ListType = code;
    // Sequence 1 gives card 1000000001 and name GEN1.
    const std::string card = std::to_string(1000000000ull + sequence);
    const std::string name = "GEN" + std::to_string(sequence);
    std::memcpy(e.CardNo, card.data(), std::min(card.size(), sizeof e.CardNo - 1));
    std::memcpy(e.Name, name.data(), std::min(name.size(), sizeof e.Name - 1));
    return e;
}

} // namespace

void RegisterNameHandlers(Terminal &t) {
    t.Register(link::kCmdReadListTotals, [](Terminal &term, const link::Frame &req) {
        if (!req.payload.empty()) return Reply::Error(link::kStatusBadPayload);
        return Reply::With(Totals(term.state().names));
    });
    t.Register(link::kCmdDownloadNames, DownloadNames);
    t.Register(link::kCmdDeleteName, DeleteName);
    t.Register(link::kCmdReadNames, ReadNames);
    t.Register(link::kCmdReadListFormat, ReadListFormat);
    t.Register(link::kCmdClearNames, ClearNames);
}

void AddNameCommands(Console &console, Terminal &terminal) {
    // The commands below keep references to the console and to these lists, so both must outlive
    // the command table.
    NameLists &lists = terminal.state().names;
    console.Add("gen-names", "gen-names N [CODE]", "store N generated entries in list CODE (default 1, white)",
                [&console, &lists](const std::vector<std::string> &args) {
                    long n = 0, code = 1;
                    if (args.empty() || args.size() > 2 || !ParseInt(args[0], 1, 10000000, n) ||
                        (args.size() == 2 && (!ParseInt(args[1], 0, 12, code) ||
                                              !IsListCode(static_cast<std::int32_t>(code)))))
                        return console.Out("usage: gen-names N [CODE] (N 1..10000000, CODE 0..4 or 12)");
                    // Generated entries never replace one another, so only the count matters. With
                    // capacity 100 and 95 stored, a request for 10 is refused with room for 5.
                    if (lists.entries.size() + static_cast<std::size_t>(n) > lists.capacity)
                        return console.Out("gen-names refused: room for " +
                                           std::to_string(lists.capacity - std::min(lists.capacity, lists.entries.size())) +
                                           " entries");
                    lists.entries.reserve(lists.entries.size() + static_cast<std::size_t>(n));
                    for (long i = 0; i < n; ++i)
                        lists.entries.push_back(GeneratedEntry(static_cast<std::int32_t>(code), ++lists.generated));
                    console.Out("generated " + std::to_string(n) + " entries; " + TotalsText(lists));
                });
    console.Add("del-name", "del-name CODE CARD", "mark the entries of list CODE with card CARD deleted",
                [&console, &lists](const std::vector<std::string> &args) {
                    long code = 0;
                    // The range 0..12 lets 5..11 through, and IsListCode then turns those away.
                    if (args.size() != 2 || !ParseInt(args[0], 0, 12, code) ||
                        !IsListCode(static_cast<std::int32_t>(code)))
                        return console.Out("usage: del-name CODE CARD (CODE 0..4 or 12)");
                    const std::size_t marked = MarkDeleted(lists, static_cast<std::int32_t>(code), args[1]);
                    console.Out(std::to_string(marked) + " marked deleted; " + TotalsText(lists));
                });
    console.Add("names", "names [FIRST [COUNT]]", "list stored entries (default the first 20)",
                [&console, &lists](const std::vector<std::string> &args) {
                    long first = 0, count = 20;
                    if (args.size() > 2 || (!args.empty() && !ParseInt(args[0], 0, LONG_MAX, first)) ||
                        (args.size() == 2 && !ParseInt(args[1], 1, LONG_MAX, count)))
                        return console.Out("usage: names [FIRST [COUNT]]");
                    const auto begin = static_cast<std::size_t>(first);
                    // The end is clamped to the list: with 25 entries, FIRST 20 shows 20..24. A
                    // FIRST past the end shows no entries, only the totals.
                    const std::size_t end = begin + std::min<std::size_t>(static_cast<std::size_t>(count),
                                                                          lists.entries.size() - std::min(begin, lists.entries.size()));
                    for (std::size_t i = begin; i < end; ++i) console.Out(EntryText(i, lists.entries[i]));
                    console.Out(TotalsText(lists));
                });
    console.Add("clear-names", "clear-names", "remove every entry of every list",
                [&console, &lists](const std::vector<std::string> &) {
                    // Unlike the clear-names request, this leaves nothing in the terminal's log.
                    lists.entries.clear();
                    console.Out(TotalsText(lists));
                });
    console.Add("list-format", "list-format [TEXT]", "show or set the list format text",
                [&console, &lists](const std::vector<std::string> &args) {
                    if (!args.empty()) {
                        std::string text;
                        // Rejoins the words with single spaces, so runs of spaces typed in the
                        // text become one.
                        for (const auto &a : args) text += (text.empty() ? "" : " ") + a;
                        if (text.size() > link::kListFormatTextMax)
                            return console.Out("list-format refused: longer than 1023 bytes");
                        // Only the text changes; the format number is kept.
                        lists.formatText = text;
                    }
                    console.Out("list format " + std::to_string(lists.format) + " \"" +
                                link::field::Escaped(lists.formatText) + "\"");
                });
    // Adds the name totals to the status command's output.
    console.AddStatusLine([&lists] { return TotalsText(lists); });
}

} // namespace tarnwick::emulator
