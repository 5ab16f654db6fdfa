// A throwaway PostgreSQL server for tests (scripts/pg-cluster): its own
// cluster in a temporary folder, listening only on 127.0.0.1, with the
// password-protected superuser "tallydesk". Tests that need it are skipped
// only when the server binaries are missing.
#pragma once

#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tallydesk::testing {

class PgCluster {
public:
    // Starts a fresh cluster in a new folder under $TALLYDESK_PG_CLUSTERS
    // (or a temporary folder of its own when unset). Null and *why (the
    // skip line, or the script's error output) when it cannot; *missing
    // true only when the server binaries are missing. Should this program
    // die without stopping it, the script stops it once the program is gone.
    static std::unique_ptr<PgCluster> start(QString *why, bool *missing);
    ~PgCluster(); // stop and remove
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    int port() const { return port_; }
    QString password() const { return password_; }
    // postgresql://tallydesk:PW@127.0.0.1:PORT/NAME
    QString url(const QString &database) const;
    // The cluster's folder (server.log lies in it).
    QString directory() const { return dir_; }

    // CREATE DATABASE NAME (dropping one of that name first); false+why.
    bool createDatabase(const QString &name, QString *why = nullptr);
    // Runs SQL on a database as the superuser through psql (for tests that
    // look into the database or break connections): rows one per line,
    // fields separated by '|', without a final line break. Null and *why
    // when psql fails (a failing statement stops it).
    std::optional<QString> psql(const QString &database, const QString &sql, QString *why = nullptr);
    bool halt(QString *why = nullptr);   // the server goes away (immediate stop), data kept
    bool resume(QString *why = nullptr); // and comes back on the same port

private:
    PgCluster() = default;
    std::optional<QString> runPsql(const QString &database, const QStringList &commands, QString *why);

    QString dir_;       // the cluster's folder, removed by the script's stop
    QString ownParent_; // a temporary folder of our own around it, when any
    QString bindir_;
    int port_ = 0;
    QString password_;
};

// The program's one cluster, started on first use and stopped at exit. Null
// and *why, *missing as PgCluster::start when it cannot start (the first
// failure is kept: later calls do not try again). Tests that halt a server
// start a cluster of their own instead.
PgCluster *sharedPgCluster(QString *why, bool *missing);

// A fresh database on the program's cluster, its name unique in the program
// (it carries the current test's name); *url receives its URL.
bool freshPgDatabase(QString *url, QString *why, bool *missing);

// The line with which tests are skipped when the server binaries are missing.
QString pgMissingLine();

} // namespace tallydesk::testing

// QString url; TALLYDESK_REQUIRE_PG_DATABASE(url);
// sets url to a fresh database's URL, skips the calling test when the
// server binaries are missing and fails it when the server does not start.
#define TALLYDESK_REQUIRE_PG_DATABASE(url)                                                          \
    do {                                                                                            \
        QString tallydeskPgWhy_;                                                                    \
        bool tallydeskPgMissing_ = false;                                                           \
        if (!::tallydesk::testing::freshPgDatabase(&(url), &tallydeskPgWhy_, &tallydeskPgMissing_)) { \
            if (tallydeskPgMissing_)                                                                \
                GTEST_SKIP() << tallydeskPgWhy_.toStdString();                                      \
            FAIL() << "PostgreSQL test server: " << tallydeskPgWhy_.toStdString();                  \
        }                                                                                           \
    } while (0)

// TALLYDESK_PG_DATABASE(url); declares QString url and does the same.
#define TALLYDESK_PG_DATABASE(url) \
    QString url;                   \
    TALLYDESK_REQUIRE_PG_DATABASE(url)
