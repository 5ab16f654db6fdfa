// An SQLite file as the benchmarks reach it beside the console: through the
// sqlite3 C API, the most direct way there is. The upload baseline writes
// its records with it, and the guards read back what the console's journal
// stored, so that a figure counts only records that are really kept.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace bench {

class SqliteFile {
public:
    // Opens (or creates, when `create`) the database at `path`; ok() says
    // whether it worked, error() why not.
    SqliteFile(const std::string &path, bool create)
    {
        const int flags = create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK)
            fail("open " + path);
    }
    ~SqliteFile() { sqlite3_close_v2(db_); }
    SqliteFile(const SqliteFile &) = delete;
    SqliteFile &operator=(const SqliteFile &) = delete;

    sqlite3 *handle() const { return db_; }
    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }

    // Runs statements that return nothing worth keeping.
    bool exec(const char *sql)
    {
        char *message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK)
            return true;
        error_ = std::string(sql) + ": " + (message ? message : "?");
        sqlite3_free(message);
        return false;
    }

    // The first column of the first row of `sql`, -1 when it fails.
    int64_t integer(const char *sql)
    {
        sqlite3_stmt *statement = nullptr;
        int64_t value = -1;
        if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        else
            fail(sql);
        sqlite3_finalize(statement);
        return value;
    }

private:
    void fail(const std::string &what)
    {
        error_ = what + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
    }

    sqlite3 *db_ = nullptr;
    std::string error_;
};

} // namespace bench
