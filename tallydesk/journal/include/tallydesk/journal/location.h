// Where the journal is kept, from the console's --database option:
//   (absent)        records.sqlite in the application's data folder
//   PATH            an SQLite file
//   sqlite:PATH     the same, said outright
//   postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME[?sslmode=MODE&…]
//                   a PostgreSQL database that several consoles may share
//                   (postgres:// is taken too); without a password libpq
//                   looks in PGPASSFILE or ~/.pgpass
//   none            no journal: the console keeps records only in its logs
// Everything that differs between database engines is behind this and the
// engine file (src/sql_engine.*); a new engine is one more kind here and one
// more engine there.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace tallydesk::journal {

struct Location {
    enum class Engine { None, Sqlite, Postgres };
    Engine engine = Engine::None;
    QString path; // SQLite: the database file

    // PostgreSQL: the server and the database. The password is kept only to
    // hand it to the driver; name() and describe() never show it.
    struct Server {
        QString host;
        int port = 5432;
        QString user;
        QString password; // empty: libpq's password file
        QString database;
        // libpq connection keywords from the URL's query (sslmode and the
        // other TLS settings), passed through as they stand.
        QList<QPair<QString, QString>> options;
    };
    Server server;

    // Parses a --database value; nothing (and `error` says why) when it is
    // not one of the forms above.
    static std::optional<Location> parse(const QString &text, QString *error = nullptr);
    // records.sqlite in QStandardPaths::AppDataLocation (the folder is made).
    static Location defaultLocation();

    bool enabled() const { return engine != Engine::None; }
    // The database in messages: the file, or the URL without its password.
    QString name() const;
    // For messages and logs: what and where, never a password.
    QString describe() const;
};

} // namespace tallydesk::journal
