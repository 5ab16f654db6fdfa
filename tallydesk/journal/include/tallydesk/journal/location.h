// Where the journal is kept, from the console's --database option:
//   (absent)        records.sqlite in the application's data folder
//   PATH            an SQLite file
//   sqlite:PATH     the same, said outright
//   none            no journal: the console keeps records only in its logs
// Everything that differs between database engines is behind this and the
// engine file (src/sql_engine.*); a new engine is one more kind here and one
// more engine there.
#pragma once

#include <QString>
#include <optional>

namespace tallydesk::journal {

struct Location {
    enum class Engine { None, Sqlite };
    Engine engine = Engine::None;
    QString path; // SQLite: the database file

    // Parses a --database value; nothing (and `error` says why) when it is
    // not one of the forms above.
    static std::optional<Location> parse(const QString &text, QString *error = nullptr);
    // records.sqlite in QStandardPaths::AppDataLocation (the folder is made).
    static Location defaultLocation();

    bool enabled() const { return engine != Engine::None; }
    // For messages and logs: what and where, never a password.
    QString describe() const;
};

} // namespace tallydesk::journal
