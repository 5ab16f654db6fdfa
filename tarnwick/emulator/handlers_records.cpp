// Records: collection of the whole store in pages, clearing, and recovery
// in batches of up to 16 (phase 1 starts, 2 goes on, 3 repeats the last
// batch). The store itself is record_store.h; files and generated records
// come in through the standard-input commands and --records.

#include "commands.h"
#include "options.h"
#include "terminal.h"

#include <algorithm>
#include <cstring>

namespace tarnwick::emulator {
namespace {

link::Bytes Join(const RecordStore &store, std::size_t first, std::size_t count) {
    link::Bytes out;
    // Gives an empty run when first is past the store's end. Otherwise count is clamped and the
    // records are copied back to back: with 10 stored, first 8 and count 5 copy 2 records.
    if (first >= store.Count()) return out;
    count = std::min(count, store.Count() - first);
    out.assign(store.At(first), store.At(first) + count * kRecordSize);
    return out;
}

Reply ReadRecords(Terminal &t, const link::Frame &req) {
    link::RecordPageRequest page;
    if (const auto status = ParseRequest(req, page); status != link::kStatusOk) return Reply::Error(status);
    RecordSettings &r = t.state().records;
    // Each refused page uses up one of the failures set by the fail collect command, before any
    // page is read.
    if (r.failCollect > 0) {
        --r.failCollect;
        return Reply::Error(link::kStatusBusy);
    }
    link::RecordPage answer;
    // total is the whole store, clamped to fit 32 bits, whatever page was asked for.
    answer.total = static_cast<std::uint32_t>(std::min<std::size_t>(r.store.Count(), UINT32_MAX));
    answer.first = page.first;
    answer.records = Join(r.store, page.first, page.count);
    return Reply::With(answer);
}

Reply ClearRecords(Terminal &t, const link::Frame &req) {
    if (!req.payload.empty()) return Reply::Error(link::kStatusBadPayload);
    RecordSettings &r = t.state().records;
    const std::size_t had = r.store.Count();
    r.store.Clear();
    // Recovery state is reset too, so phases 2 and 3 are answered busy until a new phase 1.
    r.recovering = false;
    r.recoveryNext = r.lastBatchFirst = r.lastBatchCount = 0;
    t.Log("records cleared (" + std::to_string(had) + ")");
    return Reply{};
}

// The next batch of a recovery: up to `room` records after the last batch.
void NextBatch(RecordSettings &r, std::size_t room) {
    // With 40 stored, recoveryNext 32 and room 16, the batch is 32+8 and recoveryNext becomes 40.
    // One more call gives an empty batch at 40.
    const std::size_t left = r.recoveryNext < r.store.Count() ? r.store.Count() - r.recoveryNext : 0;
    r.lastBatchFirst = r.recoveryNext;
    r.lastBatchCount = std::min(room, left);
    r.recoveryNext += r.lastBatchCount;
}

Reply RecoverRecords(Terminal &t, const link::Frame &req) {
    link::RecoveryRequest q;
    if (const auto status = ParseRequest(req, q); status != link::kStatusOk) return Reply::Error(status);
    RecordSettings &r = t.state().records;
    // Phase 1 is taken at any time and starts over from record 0.
    if (q.phase != 1 && !r.recovering) return Reply::Error(link::kStatusBusy);  // no recovery started

    // Each of the three phases has its own failure counter, set by fail recovery.
    unsigned &fail = r.failRecovery[q.phase - 1u];
    // The failure is counted before phase 1 sets recovering, so a failed phase 1 starts nothing.
    if (fail > 0) {
        --fail;
        // A failed phase 2 stands for an answer lost on the way: the
        // terminal has moved on to the next batch, which phase 3 repeats.
        if (q.phase == 2) NextBatch(r, q.room);
        return Reply::Error(link::kStatusBusy);
    }
    if (q.phase == 1) {
        r.recovering = true;
        r.recoveryNext = 0;
    }
    // Phase 3 leaves the position alone and answers the last batch again. With 20 stored and room
    // 16, phase 1 gives 0+16, phase 2 gives 16+4, and phase 3 gives 16+4 again.
    if (q.phase != 3) NextBatch(r, q.room);
    link::RecoveryBatch answer;
    // Also clamped to this request's room, so a phase 3 that asks for less room than the batch
    // took gets only its first records.
    answer.records = Join(r.store, r.lastBatchFirst, std::min<std::size_t>(r.lastBatchCount, q.room));
    // The count is taken from the bytes that Join copied.
    answer.count = static_cast<std::uint32_t>(answer.records.size() / kRecordSize);
    return Reply::With(answer);
}

} // namespace

void RegisterRecordHandlers(Terminal &t) {
    t.Register(link::kCmdReadRecords, ReadRecords);
    t.Register(link::kCmdClearRecords, ClearRecords);
    t.Register(link::kCmdRecoverRecords, RecoverRecords);
}

void AddRecordCommands(Console &console, Terminal &terminal) {
    RecordSettings &r = terminal.state().records;
    console.Add("records", "records FILE", "append the records of FILE (658-byte records back to back)",
                [&console, &r](const std::vector<std::string> &args) {
                    if (args.size() != 1) return console.Out("usage: records FILE");
                    std::size_t added = 0;
                    std::string error;
                    // On failure only the error is printed.
                    if (!r.store.AppendFile(args[0], added, error)) return console.Out("records: " + error);
                    console.Out("records +" + std::to_string(added) + ", " + std::to_string(r.store.Count()) +
                                " stored");
                });
    console.Add("gen-records", "gen-records N", "append N generated records for the current model",
                [&console, &terminal, &r](const std::vector<std::string> &args) {
                    long n = 0;
                    if (args.size() != 1 || !ParseInt(args[0], 0, static_cast<long>(kMaxRecordsAtOnce), n))
                        return console.Out("usage: gen-records N (0.." + std::to_string(kMaxRecordsAtOnce) + ")");
                    const Identity &id = terminal.state().identity;
                    // The generated records take the model and device number the terminal has at
                    // this moment.
                    r.store.Generate(static_cast<std::size_t>(n), id.model, id.deviceNumber);
                    console.Out("records +" + std::to_string(n) + ", " + std::to_string(r.store.Count()) +
                                " stored");
                });
    console.Add("clear-records", "clear-records", "empty the record store", [&console, &r](const auto &) {
        // The same reset as the clear-records request, without a log line.
        r.store.Clear();
        r.recovering = false;
        r.recoveryNext = r.lastBatchFirst = r.lastBatchCount = 0;
        console.Out("records 0 stored");
    });
    console.Add("fail", "fail recovery PHASE N | fail collect N",
                "fail the next N recovery calls of PHASE (1..3), or the next N collection pages",
                [&console, &r](const std::vector<std::string> &args) {
                    long phase = 0, n = 0;
                    if (args.size() == 3 && args[0] == "recovery" && ParseInt(args[1], 1, 3, phase) &&
                        ParseInt(args[2], 0, 1000000, n)) {
                        // The count replaces the earlier one for that phase rather than adding to
                        // it.
                        r.failRecovery[static_cast<std::size_t>(phase - 1)] = static_cast<unsigned>(n);
                        return console.Out("fail recovery phase " + std::to_string(phase) + " next " +
                                           std::to_string(n));
                    }
                    if (args.size() == 2 && args[0] == "collect" && ParseInt(args[1], 0, 1000000, n)) {
                        r.failCollect = static_cast<unsigned>(n);
                        return console.Out("fail collect next " + std::to_string(n));
                    }
                    console.Out("usage: fail recovery PHASE N (PHASE 1..3) | fail collect N");
                });
    console.AddStatusLine([&r] {
        std::string line = "records " + std::to_string(r.store.Count()) + " stored";
        // The recovery position shows only while a recovery is under way.
        if (r.recovering)
            line += ", recovery at " + std::to_string(r.recoveryNext) + " (last batch " +
                    std::to_string(r.lastBatchFirst) + "+" + std::to_string(r.lastBatchCount) + ")";
        return line;
    });
}

} // namespace tarnwick::emulator
