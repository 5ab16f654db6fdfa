// PostgreSQL as the benchmarks reach it beside the console: a throwaway
// server of their own (scripts/pg-cluster), and libpq, the most direct way
// to it, for the baselines that write the journal's tables themselves and
// for reading back what the console stored.
#pragma once

#include <libpq-fe.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace bench {

// A server started for the run and stopped with this object, or by
// pg-cluster's watcher once this process is gone (a benchmark that failed
// half-way, exit() included). Loopback only, fsync on.
class PgCluster {
public:
    // `script` is scripts/pg-cluster.
    explicit PgCluster(std::string script) : script_(std::move(script))
    {
        // The server runs as the postgres user when we are root: its folder
        // must be reachable by it, so not inside a private temporary folder.
        char parent[] = "/tmp/upload_load-pg-XXXXXX";
        if (!mkdtemp(parent)) {
            error_ = "no temporary folder for the server";
            return;
        }
        parent_ = parent;
        ::chmod(parent, 0755);
        dir_ = parent_ + "/cluster";
        const std::string command =
            "'" + script_ + "' start '" + dir_ + "' " + std::to_string(getpid()) + " 2>&1";
        FILE *out = popen(command.c_str(), "r");
        if (!out) {
            error_ = "cannot run " + script_;
            return;
        }
        std::string text;
        char buffer[512];
        while (fgets(buffer, sizeof buffer, out))
            text += buffer;
        const int status = pclose(out);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        const std::size_t line = text.rfind('\n');
        const std::string last = line == std::string::npos ? text : text.substr(line + 1);
        if (status != 0 || last.rfind("postgresql://", 0) != 0) {
            error_ = "pg-cluster start: " + text;
            return;
        }
        url_ = last;
        started_ = true;
    }
    ~PgCluster() { stop(); }
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    bool ok() const { return started_; }
    const std::string &error() const { return error_; }
    // The superuser's URL of database `name` (the server's own "postgres"
    // when empty).
    std::string url(const std::string &name = {}) const
    {
        if (name.empty())
            return url_;
        return url_.substr(0, url_.rfind('/') + 1) + name;
    }

    void stop()
    {
        if (!dir_.empty()) {
            const std::string command = "'" + script_ + "' stop '" + dir_ + "' >/dev/null";
            if (std::system(command.c_str()) != 0)
                std::fprintf(stderr, "pg-cluster stop %s failed\n", dir_.c_str());
            dir_.clear();
        }
        if (!parent_.empty()) {
            ::rmdir(parent_.c_str());
            parent_.clear();
        }
        started_ = false;
    }

private:
    std::string script_;
    std::string parent_, dir_, url_, error_;
    bool started_ = false;
};

// One libpq connection.
class PgConnection {
public:
    explicit PgConnection(const std::string &url) : conn_(PQconnectdb(url.c_str()))
    {
        if (PQstatus(conn_) != CONNECTION_OK)
            error_ = PQerrorMessage(conn_);
    }
    ~PgConnection() { PQfinish(conn_); }
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    PGconn *handle() const { return conn_; }
    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }

    // Runs statements without parameters; false (error() says why) when
    // one failed.
    bool exec(const std::string &sql)
    {
        PGresult *r = PQexec(conn_, sql.c_str());
        const ExecStatusType status = PQresultStatus(r);
        const bool good = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
        if (!good)
            error_ = PQresultErrorMessage(r);
        PQclear(r);
        return good;
    }
    // The first value of the first row, empty when there is none.
    std::string text(const std::string &sql)
    {
        PGresult *r = PQexec(conn_, sql.c_str());
        std::string value;
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 && !PQgetisnull(r, 0, 0))
            value = PQgetvalue(r, 0, 0);
        else if (PQresultStatus(r) != PGRES_TUPLES_OK)
            error_ = PQresultErrorMessage(r);
        PQclear(r);
        return value;
    }
    // The same as a number, -1 when there is none.
    long long integer(const std::string &sql)
    {
        const std::string value = text(sql);
        return value.empty() ? -1 : std::atoll(value.c_str());
    }

private:
    PGconn *conn_;
    std::string error_;
};

} // namespace bench
