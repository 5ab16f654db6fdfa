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
//   upload_load --database postgresql [--consoles N] [--pg-baseline pipeline|round-trips]
//               [--seconds N] [--terminals N] [--rounds N]
//
// --minutes runs only the console with its journal, for M minutes (10, say),
// and prints its resident memory every minute; the guard is that memory
// stays flat once Memo4 has reached its line limit (bench/README.md).
//
// --database postgresql does the same with a PostgreSQL server of its own
// (scripts/pg-cluster, fsync on, stopped at the end), a fresh database for
// each side: the baseline writes the journal's table through libpq (one
// prepared insert per record, a transaction's inserts sent as one pipeline
// and committed together; callbacks share commits as above), the console
// keeps its journal there. With --consoles N (N > 1) it then runs console
// processes (Tallydesk --database URL --console-name NAME --listen PORT),
// each with terminals of its own: one alone on a database of its own, then
// N at once on one shared database, and guards that together they take at
// least as many records a second as the one alone.
//
// Everything runs on 127.0.0.1; the databases live in a temporary folder.

#include "common/guard.h"
#include "common/postgres.h"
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
#include <QProcess>
#include <QProcessEnvironment>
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
#include <endian.h>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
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
    // PostgreSQL instead of the SQLite file: the connection, and whether a
    // transaction's statements go as one pipeline or one round trip each.
    std::unique_ptr<bench::PgConnection> pg;
    bool pipeline = true;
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

constexpr char kSession[] = "00000000-0000-4000-8000-000000000000";

bool WritePgTransaction(BaselineStore &store, const std::vector<Frame *> &frames);

// Writes the frames in one transaction; false when it did not commit.
bool WriteTransaction(BaselineStore &store, const std::vector<Frame *> &frames)
{
    if (store.pg)
        return WritePgTransaction(store, frames);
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

// ---------------------------------------------------------------------------
// The PostgreSQL baseline: the journal's table (made by the journal itself),
// written through libpq.

// The journal's insert of an uploaded record on PostgreSQL, its kind given
// in the text; integers and bytes go in binary, texts as text, the time as
// text that the server reads as timestamptz (as the journal sends it).
constexpr char kPgInsert[] =
    "INSERT INTO records (kind, device, serial, raw, digest, stored_at, session, card, record_time, "
    "amount_cents, balance_cents, subsidy_cents, type, card_count, console) "
    "VALUES ('uploaded', $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14) "
    "ON CONFLICT (serial, digest) WHERE kind = 'uploaded' DO NOTHING";
constexpr int kPgParams = 14;
constexpr char kPgConsole[] = "baseline";

bool OpenPgBaseline(BaselineStore &store, const std::string &url, bool pipeline)
{
    store.pg = std::make_unique<bench::PgConnection>(url);
    store.pipeline = pipeline;
    PGconn *conn = store.pg->handle();
    // int8, text, bytea, bytea, (the column's type), then texts and int8s.
    const Oid types[kPgParams] = {20, 25, 17, 17, 0, 25, 25, 25, 20, 20, 20, 20, 20, 25};
    bool ok = store.pg->ok();
    if (ok) {
        PGresult *r = PQprepare(conn, "insert", kPgInsert, kPgParams, types);
        ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
    }
    if (ok && pipeline)
        ok = PQenterPipelineMode(conn) == 1;
    if (!ok)
        std::fprintf(stderr, "baseline database: %s %s\n", store.pg->error().c_str(), PQerrorMessage(conn));
    return ok;
}

// One record's parameters, kept until its statement was sent.
struct PgRow {
    uint64_t device, amount, balance, subsidy, type, cardCount; // big-endian
    unsigned char digest[SHA256_DIGEST_LENGTH];
    std::string card, time;
    const char *values[kPgParams];
    int lengths[kPgParams];
    int formats[kPgParams];

    PgRow(const Frame &frame, const TConsumeRecord &r, const std::string &storedAt)
        : device(htobe64(uint64_t(int64_t(frame.clockId)))),
          amount(htobe64(uint64_t(int64_t(r.ConsumeAmount)))),
          balance(htobe64(uint64_t(int64_t(r.CashBalance)))),
          subsidy(htobe64(uint64_t(int64_t(r.SubsidyBalance)))),
          type(htobe64(uint64_t(int64_t(r.TradeType)))),
          cardCount(htobe64(uint64_t(int64_t(r.CashCardCount)))),
          card(FieldText(r.CardNo, sizeof r.CardNo)),
          time(FieldText(r.TradeTime, sizeof r.TradeTime))
    {
        SHA256(reinterpret_cast<const unsigned char *>(&r), sizeof r, digest);
        const auto binary = [this](int i, const void *data, int size) {
            values[i] = static_cast<const char *>(data);
            lengths[i] = size;
            formats[i] = 1;
        };
        const auto text = [this](int i, const char *data) {
            values[i] = data;
            lengths[i] = 0;
            formats[i] = 0;
        };
        binary(0, &device, 8);
        text(1, frame.serial.c_str());
        binary(2, &r, sizeof r);
        binary(3, digest, sizeof digest);
        text(4, storedAt.c_str());
        text(5, kSession);
        text(6, card.c_str());
        text(7, time.c_str());
        binary(8, &amount, 8);
        binary(9, &balance, 8);
        binary(10, &subsidy, 8);
        binary(11, &type, 8);
        binary(12, &cardCount, 8);
        text(13, kPgConsole);
    }
};

// Writes the frames in one transaction. Pipelined: every insert is sent
// before any answer is read, and the statements up to the pipeline's sync
// form one transaction, committed at the sync (a failed one rolls them all
// back): one round trip and one commit for the lot. Otherwise BEGIN, an
// insert and COMMIT each wait for their answer, as through Qt's driver.
bool WritePgTransaction(BaselineStore &store, const std::vector<Frame *> &frames)
{
    PGconn *conn = store.pg->handle();
    const std::string storedAt = UtcNowText();
    bool ok = true;
    std::string error;
    const auto check = [&](PGresult *r) {
        if (PQresultStatus(r) != PGRES_COMMAND_OK && ok) {
            ok = false;
            error = PQresultErrorMessage(r);
        }
        PQclear(r);
    };
    if (store.pipeline) {
        int sent = 0;
        for (const Frame *frame : frames) {
            for (int32_t i = 0; ok && i < frame->count; ++i) {
                const PgRow row(*frame, frame->records[i], storedAt);
                ok = PQsendQueryPrepared(conn, "insert", kPgParams, row.values, row.lengths, row.formats, 0) == 1;
                sent += ok ? 1 : 0;
            }
        }
        if (!ok)
            error = PQerrorMessage(conn);
        if (PQpipelineSync(conn) != 1) {
            ok = false;
            error = PQerrorMessage(conn);
        }
        // Each statement's result and a null after it, then the sync's.
        for (int i = 0; i < sent; ++i) {
            check(PQgetResult(conn));
            while (PGresult *extra = PQgetResult(conn))
                check(extra);
        }
        PGresult *sync = PQgetResult(conn);
        if (PQresultStatus(sync) != PGRES_PIPELINE_SYNC && ok) {
            ok = false;
            error = PQerrorMessage(conn);
        }
        PQclear(sync);
    } else {
        check(PQexec(conn, "BEGIN"));
        for (const Frame *frame : frames) {
            for (int32_t i = 0; ok && i < frame->count; ++i) {
                const PgRow row(*frame, frame->records[i], storedAt);
                check(PQexecPrepared(conn, "insert", kPgParams, row.values, row.lengths, row.formats, 0));
            }
        }
        check(PQexec(conn, ok ? "COMMIT" : "ROLLBACK"));
    }
    ++store.transactions;
    if (!ok && store.failures++ == 0)
        store.firstError = error;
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

// The baseline on the SQLite file `path`, or on the PostgreSQL database
// `pgUrl` when that is given.
LoadResult RunBaseline(std::vector<std::unique_ptr<EmulatorProcess>> &terminals, const std::string &path,
                       int seconds, bool shareCommits, long *rows, const std::string &pgUrl = {},
                       bool pipeline = true)
{
    BaselineStore store;
    store.shareCommits = shareCommits;
    if (pgUrl.empty() ? !OpenBaseline(store, path) : !OpenPgBaseline(store, pgUrl, pipeline))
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
    if (store.pg) {
        if (store.pipeline)
            PQexitPipelineMode(store.pg->handle());
        *rows = static_cast<long>(store.pg->integer("SELECT COUNT(*) FROM records"));
        store.pg.reset();
        return r;
    }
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

// The same from a PostgreSQL journal, only the rows of `console` when
// given (several consoles share the database).
StoredRecords ReadPgJournal(const std::string &url, const std::string &console = {})
{
    StoredRecords stored;
    bench::PgConnection db(url);
    std::string sql = "SELECT device, substring(raw from 512 for 4), record_time, serial FROM records "
                      "WHERE kind = 'uploaded'";
    const char *values[1] = {console.c_str()};
    if (!console.empty())
        sql += " AND console = $1";
    sql += " ORDER BY id";
    // Binary results: the four bytes as they are, device as int8.
    PGresult *r = db.ok() ? PQexecParams(db.handle(), sql.c_str(), console.empty() ? 0 : 1, nullptr, values,
                                         nullptr, nullptr, 1)
                          : nullptr;
    if (!r || PQresultStatus(r) != PGRES_TUPLES_OK) {
        std::fprintf(stderr, "cannot read the journal %s: %s\n", url.substr(url.rfind('/') + 1).c_str(),
                     db.ok() ? PQresultErrorMessage(r) : db.error().c_str());
        PQclear(r);
        return stored;
    }
    for (int row = 0, rows = PQntuples(r); row < rows; ++row) {
        uint64_t device = 0;
        if (PQgetlength(r, row, 0) == 8)
            std::memcpy(&device, PQgetvalue(r, row, 0), 8);
        const int d = static_cast<int>(int64_t(be64toh(device)));
        int32_t number = -1;
        if (PQgetlength(r, row, 1) == 4)
            std::memcpy(&number, PQgetvalue(r, row, 1), 4);
        stored.numbers[d].push_back(number);
        stored.lastTime[d] = std::string(PQgetvalue(r, row, 2), PQgetlength(r, row, 2));
        stored.serials[d].insert(std::string(PQgetvalue(r, row, 3), PQgetlength(r, row, 3)));
        ++stored.rows;
    }
    stored.read = true;
    PQclear(r);
    return stored;
}

// Every acknowledged record of each terminal once, in its order, under the
// terminal's one serial: the terminal numbers its records one after
// another. The terminals' device numbers count up from `firstDevice`.
bool JournalHoldsEachOnce(const StoredRecords &stored, const LoadResult &run, int firstDevice = kFirstClockId)
{
    if (!stored.read)
        return false;
    bool ok = true;
    for (std::size_t i = 0; i < run.ackedPerTerminal.size(); ++i) {
        const int device = firstDevice + static_cast<int>(i);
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

// What the console's journal wrote, beside the baseline's rows.
void PrintJournal(const ConsoleRun &run, long baselineRows)
{
    std::printf("  journal: %ld transactions, %.1f records each\n", run.journalCommits,
                run.journalCommits ? double(run.load.acked) / run.journalCommits : 0.0);
    std::printf("  journal: %ld rows, %s; baseline database: %ld rows\n", run.journalRows,
                run.journalOnce ? "each acknowledged record once, in its terminal's order" : "MISSING OR REPEATED",
                baselineRows);
}

// The console with a journal at `journalPath` (none when empty), or in the
// PostgreSQL database `pgUrl` when that is given, behind the terminals for
// `seconds`; with `sampleMinutes`, its resident memory every minute.
ConsoleRun RunConsole(std::vector<std::unique_ptr<EmulatorProcess>> &terminals, const std::string &journalPath,
                      int seconds, bool sampleMinutes, const std::string &pgUrl = {})
{
    ConsoleRun run;
    std::optional<tallydesk::journal::Journal> journal;
    if (!pgUrl.empty()) {
        const auto location = tallydesk::journal::Location::parse(QString::fromStdString(pgUrl));
        tallydesk::journal::JournalOptions options;
        options.consoleName = QStringLiteral("upload_load");
        journal.emplace(*location, options);
    } else if (!journalPath.empty()) {
        const auto location = tallydesk::journal::Location::parse(QString::fromStdString("sqlite:" + journalPath));
        journal.emplace(*location);
    }
    if (journal) {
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
            const StoredRecords stored = pgUrl.empty() ? ReadJournal(journalPath) : ReadPgJournal(pgUrl);
            run.journalRows = stored.rows;
            run.journalOnce = JournalHoldsEachOnce(stored, run.load);
            run.log = CheckMemo4(*memo, run.load, &stored);
        } else {
            run.log = CheckMemo4(*memo, run.load, nullptr);
        }
    }
    return run;
}

// ---------------------------------------------------------------------------
// Console processes on one PostgreSQL database: each the real program with
// its upload listener started from the command line and terminals of its
// own.

struct ConsoleProcess {
    std::string name;
    int firstDevice = 0;
    std::unique_ptr<QProcess> process;
    std::vector<std::unique_ptr<EmulatorProcess>> terminals;
    LoadResult load;
};

// Starts the console and its terminals, each terminal pointed at it; false
// (and why on stderr) when something did not start.
bool StartConsoleProcess(ConsoleProcess &c, const std::string &url, const std::string &dir, int terminalCount)
{
    const int port = tarnwick::testing::FreeLoopbackTcpPort();
    c.process = std::make_unique<QProcess>();
    // Its data folder (the trade spill file goes there) is the run's own.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = QString::fromStdString(dir + "/" + c.name);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    c.process->setProcessEnvironment(env);
    c.process->setStandardErrorFile(home + QStringLiteral(".stderr"));
    c.process->start(QStringLiteral(TALLYDESK_PATH),
                     {QStringLiteral("--database"), QString::fromStdString(url), QStringLiteral("--console-name"),
                      QString::fromStdString(c.name), QStringLiteral("--listen"), QString::number(port)});
    QByteArray said;
    QElapsedTimer clock;
    clock.start();
    while (!said.contains("listening") && clock.elapsed() < 30'000 && c.process->waitForReadyRead(1000))
        said += c.process->readAllStandardOutput();
    if (!said.contains("listening")) {
        std::fprintf(stderr, "console %s did not start listening: %s\n", c.name.c_str(), said.constData());
        return false;
    }
    for (int i = 0; i < terminalCount; ++i) {
        auto t = std::make_unique<EmulatorProcess>();
        if (!t->Start({"--clock-id", std::to_string(c.firstDevice + i), "--quiet"})
            || !t->Command("upload-on 127.0.0.1:" + std::to_string(port), "upload state 1 reported")) {
            std::fprintf(stderr, "terminal %d of console %s did not start\n", c.firstDevice + i, c.name.c_str());
            return false;
        }
        c.terminals.push_back(std::move(t));
    }
    return true;
}

void StopConsoleProcess(ConsoleProcess &c)
{
    for (auto &t : c.terminals)
        t->Stop();
    if (c.process && c.process->state() != QProcess::NotRunning) {
        // Everything it acknowledged committed before the reply.
        c.process->terminate();
        if (!c.process->waitForFinished(15'000)) {
            c.process->kill();
            c.process->waitForFinished(5'000);
        }
    }
}

struct GroupRun {
    std::vector<ConsoleProcess> consoles;
    double seconds = 0;
    long acked = 0;
    long commits = 0; // the database's committed transactions, its set-up included
    long rows = 0;
    bool finished = true;
    bool eachOnce = true;
    double perSecond() const { return seconds > 0 ? acked / seconds : 0; }
};

// `count` console processes named `prefix`1, 2, ... on the database `name`,
// their terminals flooding them all at once for `seconds`.
GroupRun RunConsoleGroup(const bench::PgCluster &server, const std::string &name, const std::string &dir,
                         const std::string &prefix, int count, int terminalCount, int seconds)
{
    GroupRun g;
    const std::string url = server.url(name);
    for (int k = 0; k < count; ++k) {
        ConsoleProcess c;
        c.name = prefix + std::to_string(k + 1);
        c.firstDevice = kFirstClockId + k * terminalCount;
        g.consoles.push_back(std::move(c));
    }
    for (ConsoleProcess &c : g.consoles) {
        if (!StartConsoleProcess(c, url, dir, terminalCount)) {
            for (ConsoleProcess &started : g.consoles)
                StopConsoleProcess(started);
            g.finished = false;
            return g;
        }
    }
    // All terminals flood at once; each console's figure is its own
    // terminals' acknowledged records over the same time.
    std::vector<std::unique_ptr<EmulatorProcess>> all;
    for (ConsoleProcess &c : g.consoles)
        for (auto &t : c.terminals)
            all.push_back(std::move(t));
    const bench::FloodRun run = bench::RunFlood(all, "upload-flood " + std::to_string(seconds), "upload flood done",
                                                seconds + 60, bench::Serving::AnotherProcess);
    g.seconds = run.seconds;
    g.finished = run.finished;
    std::size_t next = 0;
    for (ConsoleProcess &c : g.consoles) {
        c.load.seconds = run.seconds;
        for (auto &t : c.terminals) {
            const std::string &line = run.doneLines[next];
            t = std::move(all[next++]);
            c.load.made += bench::LineNumber(line, "made");
            c.load.acked += bench::LineNumber(line, "acked");
            c.load.ackedPerTerminal.push_back(bench::LineNumber(line, "acked"));
        }
        g.acked += c.load.acked;
        g.finished = g.finished && c.load.made == c.load.acked;
    }
    for (ConsoleProcess &c : g.consoles)
        StopConsoleProcess(c);

    for (ConsoleProcess &c : g.consoles) {
        const StoredRecords stored = ReadPgJournal(url, c.name);
        const bool once = JournalHoldsEachOnce(stored, c.load, c.firstDevice);
        if (!once)
            std::printf("  %s: %ld rows for %ld acknowledged records, MISSING OR REPEATED\n", c.name.c_str(),
                        stored.rows, c.load.acked);
        g.eachOnce = g.eachOnce && once;
    }
    bench::PgConnection admin(server.url());
    g.rows = static_cast<long>(bench::PgConnection(url).integer("SELECT COUNT(*) FROM records"));
    // A server process writes its session's figures when it ends: the
    // consoles' sessions are over once none is left on the database.
    const std::string left = "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = '" + name + "'";
    for (int i = 0; i < 100 && admin.integer(left) > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    g.commits = static_cast<long>(
        admin.integer("SELECT xact_commit FROM pg_stat_database WHERE datname = '" + name + "'"));
    return g;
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

// A fresh database on the server; with `journal`, the journal's tables in
// it, made by opening the journal on it once.
bool CreateDatabase(bench::PgConnection &admin, const bench::PgCluster &server, const std::string &name, bool journal)
{
    if (!admin.exec("CREATE DATABASE " + name)) {
        std::fprintf(stderr, "cannot create database %s: %s\n", name.c_str(), admin.error().c_str());
        return false;
    }
    if (!journal)
        return true;
    const auto location = tallydesk::journal::Location::parse(QString::fromStdString(server.url(name)));
    const tallydesk::journal::Journal made(*location);
    if (!made.openError().isEmpty()) {
        std::fprintf(stderr, "the journal did not open on %s: %s\n", name.c_str(), qPrintable(made.openError()));
        return false;
    }
    return true;
}

struct PostgresRun {
    int seconds = 30, terminals = 4, rounds = 1, consoles = 1;
    bool shareCommits = true, pipeline = true;
};

// The PostgreSQL modes (--database postgresql): the baseline and the console
// on databases of their own, then, with more than one console, console
// processes alone and together.
int RunPostgres(std::vector<std::unique_ptr<EmulatorProcess>> &terminals, const std::string &dir,
                const PostgresRun &opt)
{
    bench::Guard guard;
    bench::PgCluster server(PG_CLUSTER_SCRIPT);
    if (!server.ok()) {
        std::fprintf(stderr, "no PostgreSQL server: %s\n", server.error().c_str());
        return 1;
    }
    bench::PgConnection admin(server.url());
    if (!admin.ok()) {
        std::fprintf(stderr, "cannot reach the server: %s\n", admin.error().c_str());
        return 1;
    }
    std::printf("PostgreSQL %s on 127.0.0.1, fsync %s, synchronous_commit %s, wal_sync_method %s\n",
                admin.text("SHOW server_version").c_str(), admin.text("SHOW fsync").c_str(),
                admin.text("SHOW synchronous_commit").c_str(), admin.text("SHOW wal_sync_method").c_str());

    std::vector<double> baselineRates, journalRates;
    bool baselineKept = true, journalOnce = true, logsOk = true, finished = true;
    for (int round = 0; round < opt.rounds; ++round) {
        const std::string tag = std::to_string(round + 1);
        const std::string baselineDb = "baseline_" + tag, consoleDb = "console_" + tag;
        if (!CreateDatabase(admin, server, baselineDb, true) || !CreateDatabase(admin, server, consoleDb, false))
            return 1;
        long baselineRows = 0;
        const LoadResult baseline = RunBaseline(terminals, {}, opt.seconds, opt.shareCommits, &baselineRows,
                                                server.url(baselineDb), opt.pipeline);
        const ConsoleRun console = RunConsole(terminals, {}, opt.seconds, false, server.url(consoleDb));
        baselineRates.push_back(baseline.perSecond());
        journalRates.push_back(console.load.perSecond());
        std::printf("round %d: baseline %.0f records/s (%ld), console with journal %.0f (%ld)\n", round + 1,
                    baseline.perSecond(), baseline.acked, console.load.perSecond(), console.load.acked);
        PrintLogCheck("with journal", console.log, console.load.acked);
        PrintJournal(console, baselineRows);
        PrintIntervals("console with journal", console.intervalRates);
        baselineKept = baselineKept && baselineRows == baseline.acked;
        journalOnce = journalOnce && console.journalOnce;
        logsOk = logsOk && console.log.counted && console.log.onceInOrder && console.log.newest;
        for (const LoadResult *r : {&baseline, &console.load})
            finished = finished && r->finished && r->made == r->acked;
        // Each round's databases go: a 30 s flood writes hundreds of MB.
        admin.exec("DROP DATABASE " + baselineDb + " WITH (FORCE)");
        admin.exec("DROP DATABASE " + consoleDb + " WITH (FORCE)");
    }
    for (auto &t : terminals)
        t->Stop();

    const double baseline = Best(baselineRates), withJournal = Best(journalRates);
    std::printf("terminals %d, %d s each, %d round(s), 127.0.0.1\n", opt.terminals, opt.seconds, opt.rounds);
    std::printf("records per second: console with its journal on PostgreSQL %.0f, baseline (libpq, %s, %s) %.0f, "
                "ratio %.2f\n",
                withJournal, opt.pipeline ? "each transaction one pipeline" : "a round trip per statement",
                opt.shareCommits ? "callbacks sharing commits" : "one transaction per callback", baseline,
                baseline > 0 ? withJournal / baseline : 0.0);
    guard.rateAtLeast("uploads into the console with PostgreSQL", baseline > 0 ? withJournal / baseline : 0.0, 0.5);
    guard.holds("journal holds each acknowledged record once", journalOnce);
    guard.holds("Memo4 counts each record, keeps the newest once", logsOk);
    guard.holds("the baseline stored every record it acked", baselineKept);
    guard.holds("every run finished", finished);

    if (opt.consoles > 1) {
        if (!CreateDatabase(admin, server, "alone", false) || !CreateDatabase(admin, server, "shared", false))
            return 1;
        const GroupRun alone = RunConsoleGroup(server, "alone", dir, "alone-", 1, opt.terminals, opt.seconds);
        admin.exec("DROP DATABASE alone WITH (FORCE)");
        const GroupRun shared =
            RunConsoleGroup(server, "shared", dir, "console-", opt.consoles, opt.terminals, opt.seconds);
        admin.exec("DROP DATABASE shared WITH (FORCE)");
        std::printf("console processes (Tallydesk --database postgresql://… --console-name NAME), %d terminals "
                    "each:\n",
                    opt.terminals);
        std::printf("  one alone: %.0f records/s (%ld), %ld transactions on its database, %.1f records each\n",
                    alone.perSecond(), alone.acked, alone.commits,
                    alone.commits > 0 ? double(alone.acked) / alone.commits : 0.0);
        for (const ConsoleProcess &c : shared.consoles)
            std::printf("  %s: %.0f records/s (%ld)\n", c.name.c_str(), c.load.perSecond(), c.load.acked);
        std::printf("  %d together: %.0f records/s (%ld), %ld transactions on the shared database, %.1f records "
                    "each; %ld rows\n",
                    opt.consoles, shared.perSecond(), shared.acked, shared.commits,
                    shared.commits > 0 ? double(shared.acked) / shared.commits : 0.0, shared.rows);
        guard.rateAtLeast("consoles together against one alone",
                          alone.perSecond() > 0 ? shared.perSecond() / alone.perSecond() : 0.0, 1.0);
        guard.holds("each console's records once in the shared database",
                    alone.eachOnce && shared.eachOnce && shared.rows == shared.acked);
        guard.holds("every console run finished", alone.finished && shared.finished);
    }
    server.stop();
    return guard.exitCode();
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = 30, terminalCount = 4, rounds = 1, minutes = 0, consoles = 1;
    bool shareCommits = true, postgres = false, pipeline = true;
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
        else if (std::strcmp(argv[i], "--database") == 0)
            postgres = std::strncmp(argv[i + 1], "postgres", 8) == 0;
        else if (std::strcmp(argv[i], "--consoles") == 0)
            consoles = std::clamp(std::atoi(argv[i + 1]), 1, 16);
        else if (std::strcmp(argv[i], "--pg-baseline") == 0)
            pipeline = std::strcmp(argv[i + 1], "round-trips") != 0;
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
    if (postgres)
        return RunPostgres(terminals, dir, {seconds, terminalCount, rounds, consoles, shareCommits, pipeline});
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
        PrintJournal(lastJournal, baselineRows);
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
