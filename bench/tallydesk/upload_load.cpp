// Records uploaded per second, with every record kept. Emulated terminals
// flood the device library's upload listener (each sends its next frame of
// records as soon as the last one is acknowledged), in turn:
//
// - the baseline: a minimal host of the library whose record callback
//   stores the frame's records into an SQLite database of the journal's
//   table, duplicate key and settings (WAL, synchronous=FULL) through the
//   sqlite3 C API, one prepared INSERT per record, and sets the reply once
//   the transaction holding them committed. Callbacks of several terminals
//   that wait meanwhile share the next transaction, as they share the
//   journal's: a commit costs a sync of the disk, which decides the rate
//   far more than anything else either side does, so a baseline with a
//   transaction per callback is slower than the console
//   (--baseline each shows it);
// - the console with its journal on a fresh SQLite file: the real main
//   window, shown, its page "主动上传" started with btnStart, every record
//   acknowledged once its journal transaction committed and shown as a line
//   of Memo4 (the guarded figure);
// - the console without a journal, as it runs with --database none (for
//   information: what the journal costs).
//
// Same terminals, same run, same flood length. Prints records per second of
// each and the ratio of the console with its journal to the baseline, the
// records per transaction of both, the console's rate in each 5-second
// interval (a growing backlog would show as a falling rate), and checks what
// was kept: the journal holds every acknowledged record of each terminal
// exactly once, in the terminal's order, and Memo4, which keeps only its
// newest lines, holds the newest of them, each once and in each terminal's
// order, having counted every one.
//
//   upload_load [--seconds N] [--terminals N] [--rounds N] [--baseline shared|each]
//                                                  (default 30 s, 4, 1, shared)
//   upload_load --minutes M [--terminals N]
//
// --minutes runs only the console with its journal, for M minutes (10, say),
// and prints its resident memory every minute; the guard is that memory
// stays flat once Memo4 has reached its line limit (bench/README.md).
//
// Everything runs on 127.0.0.1; the databases live in a temporary folder.

#include "common/guard.h"
#include "common/sqlite_file.h"
#include "common/terminal_flood.h"
#include "core/log_view.h"
#include "core/memo_log.h"
#include "core/sdk.h"
#include "emulator_process.h"
#include "main_window.h"
#include "pages/upload_page.h"

#include <tallydesk/journal/journal.h>
#include <tarnwick.h>

#include <openssl/sha.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

using tarnwick::testing::EmulatorProcess;

namespace {

constexpr int kFirstClockId = 71;

// A text field of a record: up to its first zero byte or its end.
std::string FieldText(const char *field, std::size_t size)
{
    const char *end = static_cast<const char *>(std::memchr(field, 0, size));
    return std::string(field, end ? static_cast<std::size_t>(end - field) : size);
}

// ---------------------------------------------------------------------------
// The baseline: the journal's table in SQLite, written straight.

// The journal's table of records and its two indexes, as its migrations
// leave them in SQLite (tallydesk/journal/src/schema.cpp), and its settings
// for writing (src/sql_engine.cpp).
constexpr char kBaselineSchema[] =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=FULL;"
    "PRAGMA busy_timeout=2000;"
    "CREATE TABLE records (id INTEGER PRIMARY KEY, "
    "kind TEXT NOT NULL CHECK (kind IN ('collected', 'recovered', 'uploaded')), "
    "device INTEGER NOT NULL, serial TEXT, raw BLOB NOT NULL, digest BLOB, stored_at TEXT NOT NULL, "
    "session TEXT, card TEXT, record_time TEXT, amount_cents INTEGER, balance_cents INTEGER, "
    "subsidy_cents INTEGER, type INTEGER, card_count INTEGER);"
    "CREATE UNIQUE INDEX records_uploaded ON records (serial, digest) WHERE kind = 'uploaded';"
    "CREATE INDEX records_stored_at ON records (stored_at);";

// The journal's insert of an uploaded record: one already stored under the
// same serial and digest is skipped.
constexpr char kBaselineInsert[] =
    "INSERT INTO records (kind, device, serial, raw, digest, stored_at, session, card, record_time, "
    "amount_cents, balance_cents, subsidy_cents, type, card_count) "
    "VALUES ('uploaded', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (serial, digest) WHERE kind = 'uploaded' DO NOTHING";

// The records of one callback, waiting for the transaction that holds them.
struct Frame {
    int32_t clockId = 0;
    std::string serial;
    int32_t count = 0;
    const TConsumeRecord *records = nullptr;
    bool done = false, ok = false;
};

// One connection and its prepared insert. The listener calls back on one
// thread per terminal; callbacks that arrive while a transaction is being
// written wait, and the next transaction takes them all (one commit, one
// sync, for every frame in it), as the journal's writer does. With
// `shareCommits` off, each callback has a transaction of its own.
struct BaselineStore {
    std::unique_ptr<bench::SqliteFile> file;
    sqlite3_stmt *insert = nullptr;
    bool shareCommits = true;
    std::mutex mutex;
    std::condition_variable written;
    std::vector<Frame *> waiting; // frames for the next transaction
    bool writing = false;          // a callback is writing a transaction
    long transactions = 0;
    long failures = 0;
    std::string firstError;
};
BaselineStore *g_baseline = nullptr;

bool OpenBaseline(BaselineStore &store, const std::string &path)
{
    store.file = std::make_unique<bench::SqliteFile>(path, true);
    if (!store.file->ok() || !store.file->exec(kBaselineSchema)
        || sqlite3_prepare_v2(store.file->handle(), kBaselineInsert, -1, &store.insert, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "baseline database: %s %s\n", store.file->error().c_str(),
                     sqlite3_errmsg(store.file->handle()));
        return false;
    }
    return true;
}

void CloseBaseline(BaselineStore &store)
{
    sqlite3_finalize(store.insert);
    store.insert = nullptr;
    store.file.reset();
}

// "2026-12-14T05:20:00.123Z", as the journal writes stored_at.
std::string UtcNowText()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm t{};
    gmtime_r(&now.tv_sec, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, now.tv_nsec / 1000000);
    return text;
}

void TARNWICK_API BaselineLogin(int32_t, const char *, const char *, int32_t, int32_t *reply)
{
    *reply = 2;
}
void TARNWICK_API BaselineState(int32_t, const char *, int32_t, int32_t) {}

// Writes the frames in one transaction; false when it did not commit.
bool WriteTransaction(BaselineStore &store, const std::vector<Frame *> &frames)
{
    static constexpr char kSession[] = "00000000-0000-4000-8000-000000000000";
    sqlite3 *db = store.file->handle();
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    const std::string storedAt = UtcNowText();
    for (const Frame *frame : frames) {
        for (int32_t i = 0; ok && i < frame->count; ++i) {
            const TConsumeRecord &r = frame->records[i];
            unsigned char digest[SHA256_DIGEST_LENGTH];
            SHA256(reinterpret_cast<const unsigned char *>(&r), sizeof r, digest);
            const std::string card = FieldText(r.CardNo, sizeof r.CardNo);
            const std::string time = FieldText(r.TradeTime, sizeof r.TradeTime);
            sqlite3_stmt *s = store.insert;
            sqlite3_bind_int(s, 1, frame->clockId);
            sqlite3_bind_text(s, 2, frame->serial.data(), static_cast<int>(frame->serial.size()), SQLITE_STATIC);
            sqlite3_bind_blob(s, 3, &r, sizeof r, SQLITE_STATIC);
            sqlite3_bind_blob(s, 4, digest, sizeof digest, SQLITE_STATIC);
            sqlite3_bind_text(s, 5, storedAt.data(), static_cast<int>(storedAt.size()), SQLITE_STATIC);
            sqlite3_bind_text(s, 6, kSession, sizeof kSession - 1, SQLITE_STATIC);
            sqlite3_bind_text(s, 7, card.data(), static_cast<int>(card.size()), SQLITE_STATIC);
            sqlite3_bind_text(s, 8, time.data(), static_cast<int>(time.size()), SQLITE_STATIC);
            sqlite3_bind_int64(s, 9, r.ConsumeAmount);
            sqlite3_bind_int64(s, 10, r.CashBalance);
            sqlite3_bind_int64(s, 11, r.SubsidyBalance);
            sqlite3_bind_int(s, 12, r.TradeType);
            sqlite3_bind_int(s, 13, r.CashCardCount);
            ok = sqlite3_step(s) == SQLITE_DONE;
            sqlite3_reset(s);
        }
    }
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    ++store.transactions;
    if (!ok) {
        if (store.failures++ == 0)
            store.firstError = sqlite3_errmsg(db);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return ok;
}

// The reply says "taken" only once the records' transaction committed.
void TARNWICK_API BaselineRecords(int32_t clockId, const char *serial, int32_t, int32_t count,
                                  TConsumeRecord *records, uint8_t *reply)
{
    BaselineStore &store = *g_baseline;
    Frame frame{clockId, FieldText(serial, 17), count, records};
    std::unique_lock lock(store.mutex);
    if (!store.shareCommits) {
        *reply = WriteTransaction(store, {&frame}) ? 1 : 0;
        return;
    }
    store.waiting.push_back(&frame);
    while (!frame.done) {
        if (store.writing) {
            store.written.wait(lock);
            continue;
        }
        // Nobody is writing: this callback writes everything waiting, its
        // own frame among it.
        store.writing = true;
        std::vector<Frame *> frames;
        frames.swap(store.waiting);
        lock.unlock();
        const bool ok = WriteTransaction(store, frames);
        lock.lock();
        for (Frame *f : frames) {
            f->ok = ok;
            f->done = true;
        }
        store.writing = false;
        store.written.notify_all();
    }
    *reply = frame.ok ? 1 : 0;
}

// ---------------------------------------------------------------------------
// The console: its record callback counted on its way out, so the rate is
// the rate of acknowledged records whatever its log keeps.

TOnUploadRecords g_pageRecords = nullptr;
std::atomic<long> g_consoleTaken{0};

void TARNWICK_API CountedRecords(int32_t clockId, const char *serial, int32_t reserved, int32_t count,
                                 TConsumeRecord *records, uint8_t *reply)
{
    g_pageRecords(clockId, serial, reserved, count, records, reply);
    if (*reply == 1 && count > 0)
        g_consoleTaken += count;
}

void CountTheConsolesRecords()
{
    tallydesk::sdkTable().SetUpLoadProc = [](TOnUploadLogin login, TOnUploadState state,
                                             TOnUploadRecords records) -> int32_t {
        g_pageRecords = records;
        return ::SetUpLoadProc(login, state, &CountedRecords);
    };
}

// ---------------------------------------------------------------------------

struct LoadResult {
    double seconds = 0;
    long made = 0, acked = 0;
    std::vector<long> ackedPerTerminal;
    bool finished = true;
    double perSecond() const { return seconds > 0 ? acked / seconds : 0; }
};

// Points every terminal at `port` and starts a flood of `seconds` on each,
// served as `serving` says.
LoadResult Flood(std::vector<std::unique_ptr<EmulatorProcess>> &terminals, int port, int seconds,
                 bench::Serving serving)
{
    for (auto &t : terminals)
        t->Command("upload-on 127.0.0.1:" + std::to_string(port), "upload state 1 reported");
    const bench::FloodRun run = bench::RunFlood(terminals, "upload-flood " + std::to_string(seconds),
                                                "upload flood done", seconds + 60, serving);
    LoadResult r;
    r.seconds = run.seconds;
    r.finished = run.finished;
    for (const std::string &line : run.doneLines) {
        r.made += bench::LineNumber(line, "made");
        r.acked += bench::LineNumber(line, "acked");
        r.ackedPerTerminal.push_back(bench::LineNumber(line, "acked"));
    }
    return r;
}

LoadResult RunBaseline(std::vector<std::unique_ptr<EmulatorProcess>> &terminals, const std::string &path,
                       int seconds, bool shareCommits, long *rows)
{
    BaselineStore store;
    store.shareCommits = shareCommits;
    if (!OpenBaseline(store, path))
        std::exit(1);
    g_baseline = &store;
    const int port = tarnwick::testing::FreeLoopbackTcpPort();
    if (!StartUpLoad(port)) {
        std::fprintf(stderr, "the listener did not start for the baseline\n");
        std::exit(1);
    }
    SetUpLoadProc(&BaselineLogin, &BaselineState, &BaselineRecords);
    LoadResult r = Flood(terminals, port, seconds, bench::Serving::AnotherProcess);
    StopUpLoad();
    g_baseline = nullptr;
    if (store.failures > 0)
        std::fprintf(stderr, "baseline: %ld transactions failed (%s)\n", store.failures, store.firstError.c_str());
    std::printf("  baseline: %ld transactions, %.1f records each\n", store.transactions,
                store.transactions ? double(r.acked) / store.transactions : 0.0);
    *rows = store.file->integer("SELECT COUNT(*) FROM records");
    CloseBaseline(store);
    return r;
}

// What the journal holds of the uploads, per terminal in the order stored.
struct StoredRecords {
    bool read = false;
    long rows = 0;
    std::map<int, std::vector<int32_t>> numbers; // device -> each record's trade serial (its offset 511)
    std::map<int, std::string> lastTime;         // device -> record time of its last record
    std::map<int, std::set<std::string>> serials; // device -> the serial texts its rows carry
};

StoredRecords ReadJournal(const std::string &path)
{
    StoredRecords stored;
    bench::SqliteFile file(path, false);
    sqlite3_stmt *s = nullptr;
    if (!file.ok()
        || sqlite3_prepare_v2(file.handle(),
                              "SELECT device, substr(raw, 512, 4), record_time, serial FROM records "
                              "WHERE kind = 'uploaded' ORDER BY id",
                              -1, &s, nullptr)
               != SQLITE_OK) {
        std::fprintf(stderr, "cannot read the journal %s: %s\n", path.c_str(), sqlite3_errmsg(file.handle()));
        return stored;
    }
    int step;
    while ((step = sqlite3_step(s)) == SQLITE_ROW) {
        const int device = sqlite3_column_int(s, 0);
        int32_t number = -1;
        if (sqlite3_column_bytes(s, 1) == 4)
            std::memcpy(&number, sqlite3_column_blob(s, 1), 4);
        stored.numbers[device].push_back(number);
        const unsigned char *time = sqlite3_column_text(s, 2);
        stored.lastTime[device] = time ? reinterpret_cast<const char *>(time) : "";
        const unsigned char *serial = sqlite3_column_text(s, 3);
        stored.serials[device].insert(serial ? reinterpret_cast<const char *>(serial) : "");
        ++stored.rows;
    }
    stored.read = step == SQLITE_DONE;
    sqlite3_finalize(s);
    return stored;
}

// Every acknowledged record of each terminal once, in its order, under the
// terminal's one serial: the terminal numbers its records one after
// another.
bool JournalHoldsEachOnce(const StoredRecords &stored, const LoadResult &run)
{
    if (!stored.read)
        return false;
    bool ok = true;
    for (std::size_t i = 0; i < run.ackedPerTerminal.size(); ++i) {
        const int device = kFirstClockId + static_cast<int>(i);
        const auto found = stored.numbers.find(device);
        const std::vector<int32_t> none;
        const std::vector<int32_t> &numbers = found == stored.numbers.end() ? none : found->second;
        bool consecutive = true;
        for (std::size_t k = 1; k < numbers.size(); ++k)
            consecutive = consecutive && numbers[k] == numbers[k - 1] + 1;
        const auto serials = stored.serials.find(device);
        const std::size_t serialCount = serials == stored.serials.end() ? 0 : serials->second.size();
        if (static_cast<long>(numbers.size()) != run.ackedPerTerminal[i] || !consecutive || serialCount != 1) {
            std::printf("  journal, terminal %d: %zu rows under %zu serials for %ld acknowledged records%s\n", device,
                        numbers.size(), serialCount, run.ackedPerTerminal[i],
                        consecutive ? "" : ", NOT one after another");
            ok = false;
        }
    }
    return ok && stored.rows == run.acked;
}

// What Memo4 shows of a run.
struct LogCheck {
    long kept = 0, dropped = 0, limit = 0;
    bool counted = false;   // kept + dropped = acknowledged, and kept = min(acknowledged, limit)
    bool onceInOrder = true; // each kept line a record line, each terminal's times going forward
    bool newest = true;     // each terminal's last line is its last record in the journal
};

LogCheck CheckMemo4(const tallydesk::LogView &memo, const LoadResult &run, const StoredRecords *stored)
{
    LogCheck c;
    c.kept = memo.lineCount();
    c.dropped = memo.droppedLines();
    c.limit = memo.lineLimit();
    c.counted = c.kept + c.dropped == run.acked && c.kept == std::min(run.acked, c.limit);
    std::map<QString, QString> lastTime;
    const QString prefix = QStringLiteral("机号：");
    const QString timeLabel = QStringLiteral(",时间:");
    for (qsizetype i = 0; i < memo.lineCount(); ++i) {
        const QString text = memo.line(i);
        if (!text.startsWith(prefix)) {
            std::printf("  Memo4 holds a line that is no record: %s\n", qPrintable(text.left(120)));
            c.onceInOrder = false;
            continue;
        }
        const QString terminal = text.section(QLatin1Char(';'), 0, 0);
        const QString time = text.section(timeLabel, 1).left(19);
        // Each terminal's record times go forward from record to record, so
        // a repeated or reordered line breaks the order.
        auto last = lastTime.find(terminal);
        if (last != lastTime.end() && !(last->second < time))
            c.onceInOrder = false;
        lastTime[terminal] = time;
    }
    if (stored) {
        for (const auto &[device, time] : stored->lastTime) {
            const auto shown = lastTime.find(prefix + QString::number(device));
            if (shown == lastTime.end() || shown->second != QString::fromStdString(time))
                c.newest = false;
        }
    }
    return c;
}

void PrintLogCheck(const char *name, const LogCheck &c, long acked)
{
    std::printf("  Memo4 (%s): %ld lines kept (limit %ld) and %ld dropped for %ld acknowledged records: %s, %s%s\n",
                name, c.kept, c.limit, c.dropped, acked, c.counted ? "each counted" : "MISCOUNTED",
                c.onceInOrder ? "each kept line once in its terminal's order" : "REPEATED OR OUT OF ORDER",
                c.newest ? "" : ", NOT ENDING WITH EACH TERMINAL'S LAST RECORD");
}

// Resident memory at a whole minute of a long run.
struct MinuteSample {
    int minute = 0;
    long rssKiB = 0;
    long taken = 0;
    long kept = 0, dropped = 0;
};

struct ConsoleRun {
    LoadResult load;
    std::vector<long> intervalRates; // records per second in each 5 s
    LogCheck log;
    bool journalOpen = true;
    bool journalOnce = true;
    long journalRows = 0;
    long journalCommits = 0;
    long rssBeforeKiB = 0, rssAfterKiB = 0, memoBytes = 0;
    std::vector<MinuteSample> minutes;
};

// The console with a journal at `journalPath` (none when empty) behind the
// terminals for `seconds`; with `sampleMinutes`, its resident memory every
// minute.
ConsoleRun RunConsole(std::vector<std::unique_ptr<EmulatorProcess>> &terminals, const std::string &journalPath,
                      int seconds, bool sampleMinutes)
{
    ConsoleRun run;
    std::optional<tallydesk::journal::Journal> journal;
    if (!journalPath.empty()) {
        const auto location = tallydesk::journal::Location::parse(QString::fromStdString("sqlite:" + journalPath));
        journal.emplace(*location);
        if (!journal->openError().isEmpty()) {
            std::fprintf(stderr, "the journal did not open: %s\n", qPrintable(journal->openError()));
            std::exit(1);
        }
    }
    {
        TForm1 window(journal ? &*journal : nullptr);
        window.show();
        auto *page = window.findChild<UploadPage *>();
        window.findChild<QTabWidget *>(QStringLiteral("PageControl1"))->setCurrentWidget(page);
        auto *memo = window.findChild<tallydesk::LogView *>(QStringLiteral("Memo4"));

        const int port = tarnwick::testing::FreeLoopbackTcpPort();
        window.findChild<QLineEdit *>(QStringLiteral("Edit6"))->setText(QString::number(port));
        auto *start = window.findChild<QPushButton *>(QStringLiteral("btnStart"));
        start->click();
        if (start->isEnabled()) {
            std::fprintf(stderr, "the console's listener did not start\n");
            std::exit(1);
        }
        g_consoleTaken = 0;
        bench::RateSampler rate(5000, [] { return g_consoleTaken.load(); });
        QTimer minuteTimer;
        QObject::connect(&minuteTimer, &QTimer::timeout, [&] {
            page->uploadLog().flush();
            MinuteSample s;
            s.minute = static_cast<int>(run.minutes.size()) + 1;
            s.rssKiB = bench::ResidentKiB();
            s.taken = g_consoleTaken.load();
            s.kept = memo->lineCount();
            s.dropped = memo->droppedLines();
            run.minutes.push_back(s);
            std::printf("  minute %2d: resident %.1f MiB, %ld records taken, Memo4 %ld lines kept, %ld dropped\n",
                        s.minute, s.rssKiB / 1024.0, s.taken, s.kept, s.dropped);
            std::fflush(stdout);
        });
        run.rssBeforeKiB = bench::ResidentKiB();
        rate.start();
        if (sampleMinutes)
            minuteTimer.start(60'000);
        run.load = Flood(terminals, port, seconds, bench::Serving::ConsoleEvents);
        minuteTimer.stop();
        rate.stop();
        run.intervalRates = rate.perSecond();
        // What is still on its way to the window reaches it.
        QApplication::processEvents();
        page->uploadLog().flush();
        run.rssAfterKiB = bench::ResidentKiB();
        run.memoBytes = memo->memoryBytes();
        window.findChild<QPushButton *>(QStringLiteral("BitBtn3"))->click();
        QApplication::processEvents();

        if (journal) {
            // Everything acknowledged committed before its reply; the rows
            // are read back from the file through a connection of its own.
            journal->flush();
            run.journalCommits = static_cast<long>(journal->counters().commits);
            const StoredRecords stored = ReadJournal(journalPath);
            run.journalRows = stored.rows;
            run.journalOnce = JournalHoldsEachOnce(stored, run.load);
            run.log = CheckMemo4(*memo, run.load, &stored);
        } else {
            run.log = CheckMemo4(*memo, run.load, nullptr);
        }
    }
    return run;
}

double Best(const std::vector<double> &rates)
{
    return rates.empty() ? 0.0 : *std::max_element(rates.begin(), rates.end());
}

void PrintIntervals(const char *name, const std::vector<long> &rates)
{
    std::printf("  %s, records per second in each 5 s:", name);
    for (long r : rates)
        std::printf(" %ld", r);
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = 30, terminalCount = 4, rounds = 1, minutes = 0;
    bool shareCommits = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--terminals") == 0)
            terminalCount = std::clamp(std::atoi(argv[i + 1]), 1, 64);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::clamp(std::atoi(argv[i + 1]), 1, 10);
        else if (std::strcmp(argv[i], "--minutes") == 0)
            minutes = std::clamp(std::atoi(argv[i + 1]), 1, 60);
        else if (std::strcmp(argv[i], "--baseline") == 0)
            shareCommits = std::strcmp(argv[i + 1], "each") != 0;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const std::string dir = folder.path().toStdString();

    std::vector<std::unique_ptr<EmulatorProcess>> terminals;
    for (int i = 0; i < terminalCount; ++i) {
        auto t = std::make_unique<EmulatorProcess>();
        if (!t->Start({"--clock-id", std::to_string(kFirstClockId + i), "--quiet"})) {
            std::fprintf(stderr, "cannot start terminal %d\n", kFirstClockId + i);
            return 1;
        }
        terminals.push_back(std::move(t));
    }
    CountTheConsolesRecords();
    bench::Guard guard;

    if (minutes > 0) {
        // Memory over a long flood: the console with its journal alone.
        std::printf("terminals %d flooding the console with its journal for %d min, 127.0.0.1\n", terminalCount,
                    minutes);
        // A few seconds beyond the last whole minute, so that its reading
        // is taken under the flood.
        const ConsoleRun run = RunConsole(terminals, dir + "/journal-long.sqlite", minutes * 60 + 10, true);
        for (auto &t : terminals)
            t->Stop();
        std::printf("records per second: %.0f (%ld records)\n", run.load.perSecond(), run.load.acked);
        PrintLogCheck("with journal", run.log, run.load.acked);
        std::printf("  journal: %ld rows\n", run.journalRows);
        auto at = [&](int minute) -> const MinuteSample * {
            return minute >= 1 && minute <= static_cast<int>(run.minutes.size()) ? &run.minutes[minute - 1]
                                                                                  : nullptr;
        };
        // Flat from the middle of the run (minute 5 of 10) to its end.
        const MinuteSample *middle = at(std::min(5, std::max(1, minutes / 2)));
        const MinuteSample *last = at(minutes);
        const MinuteSample *first = at(1);
        if (first && middle && last)
            std::printf("resident memory: minute 1 %.1f MiB, minute %d %.1f MiB, minute %d %.1f MiB\n",
                        first->rssKiB / 1024.0, middle->minute, middle->rssKiB / 1024.0, last->minute,
                        last->rssKiB / 1024.0);
        guard.holds("Memo4 at its line limit by the middle minute", middle && middle->dropped > 0);
        guard.timeAtMost("resident memory, last minute / middle minute",
                         middle && last && middle->rssKiB > 0 ? double(last->rssKiB) / middle->rssKiB : 0.0, 1.15);
        guard.holds("journal holds each acknowledged record once", run.journalOnce);
        guard.holds("Memo4 counts each record, keeps the newest once",
                    run.log.counted && run.log.onceInOrder && run.log.newest);
        guard.holds("the run finished", run.load.finished && run.load.made == run.load.acked);
        return guard.exitCode();
    }

    std::vector<double> baselineRates, journalRates, plainRates;
    bool baselineKept = true, journalOnce = true, logsOk = true, finished = true;
    ConsoleRun lastJournal, lastPlain;
    for (int round = 0; round < rounds; ++round) {
        const std::string tag = std::to_string(round + 1);
        long baselineRows = 0;
        const LoadResult baseline = RunBaseline(terminals, dir + "/baseline-" + tag + ".sqlite", seconds,
                                                shareCommits, &baselineRows);
        lastJournal = RunConsole(terminals, dir + "/journal-" + tag + ".sqlite", seconds, false);
        lastPlain = RunConsole(terminals, std::string(), seconds, false);
        baselineRates.push_back(baseline.perSecond());
        journalRates.push_back(lastJournal.load.perSecond());
        plainRates.push_back(lastPlain.load.perSecond());
        std::printf("round %d: baseline %.0f records/s (%ld), console with journal %.0f (%ld), without %.0f (%ld)\n",
                    round + 1, baseline.perSecond(), baseline.acked, lastJournal.load.perSecond(),
                    lastJournal.load.acked, lastPlain.load.perSecond(), lastPlain.load.acked);
        PrintLogCheck("with journal", lastJournal.log, lastJournal.load.acked);
        PrintLogCheck("without journal", lastPlain.log, lastPlain.load.acked);
        std::printf("  journal: %ld transactions, %.1f records each\n", lastJournal.journalCommits,
                    lastJournal.journalCommits ? double(lastJournal.load.acked) / lastJournal.journalCommits : 0.0);
        std::printf("  journal: %ld rows, %s; baseline database: %ld rows\n", lastJournal.journalRows,
                    lastJournal.journalOnce ? "each acknowledged record once, in its terminal's order"
                                            : "MISSING OR REPEATED",
                    baselineRows);
        baselineKept = baselineKept && baselineRows == baseline.acked;
        journalOnce = journalOnce && lastJournal.journalOnce;
        logsOk = logsOk && lastJournal.log.counted && lastJournal.log.onceInOrder && lastJournal.log.newest
                 && lastPlain.log.counted && lastPlain.log.onceInOrder;
        for (const LoadResult *r : std::initializer_list<const LoadResult *>{&baseline, &lastJournal.load, &lastPlain.load})
            finished = finished && r->finished && r->made == r->acked;
        // Each round's databases go: a 30 s flood writes hundreds of MB.
        for (const std::string &name : {"baseline-" + tag, "journal-" + tag})
            for (const char *suffix : {".sqlite", ".sqlite-wal", ".sqlite-shm"})
                unlink((dir + "/" + name + suffix).c_str());
    }
    for (auto &t : terminals)
        t->Stop();

    const double baseline = Best(baselineRates), withJournal = Best(journalRates), without = Best(plainRates);
    std::printf("terminals %d, %d s each, %d round(s), 127.0.0.1\n", terminalCount, seconds, rounds);
    std::printf("records per second: console with journal %.0f, baseline (SQLite, %s) %.0f, ratio %.2f\n",
                withJournal, shareCommits ? "callbacks sharing commits" : "one transaction per callback", baseline, baseline > 0 ? withJournal / baseline : 0.0);
    std::printf("console without journal (information): %.0f records per second, %.2f of the baseline\n", without,
                baseline > 0 ? without / baseline : 0.0);
    PrintIntervals("console with journal (last round)", lastJournal.intervalRates);
    PrintIntervals("console without journal (last round)", lastPlain.intervalRates);
    std::printf("Memo4 holds %.1f MiB (%.0f bytes per line); resident memory +%.1f MiB during the last console round "
                "with journal\n",
                lastJournal.memoBytes / 1048576.0,
                lastJournal.log.kept ? double(lastJournal.memoBytes) / lastJournal.log.kept : 0.0,
                (lastJournal.rssAfterKiB - lastJournal.rssBeforeKiB) / 1024.0);
    guard.rateAtLeast("uploads into the console with its journal", baseline > 0 ? withJournal / baseline : 0.0, 0.5);
    guard.holds("journal holds each acknowledged record once", journalOnce);
    guard.holds("Memo4 counts each record, keeps the newest once", logsOk);
    guard.holds("the baseline stored every record it acked", baselineKept);
    guard.holds("every run finished", finished);
    return guard.exitCode();
}
