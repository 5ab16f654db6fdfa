// The journal's tables, as an ordered history of migrations. The version
// reached is kept in the database (where, is the engine's business): a new
// database runs every migration, an older one the missing ones when it is
// opened, and one newer than this program is refused untouched.
#pragma once

#include "sql_engine.h"

#include <QString>

#include <memory>

namespace tallydesk::journal::schema {

// v1 records, v2 their decoded fields, v3 trades.
inline constexpr int kLatestVersion = 4;

// Runs the migrations after the database's version up to `target`, each in
// a transaction of its own that also stores its version.
bool Migrate(SqlEngine &engine, int target, QString *error);

// The writer's connection: the database is checked (not newer than this
// program, not another program's), set up for writing and brought to
// `target` (the latest but in tests).
std::unique_ptr<SqlEngine> OpenForWriting(const Location &location, QString *error,
                                          int target = kLatestVersion);
// A reader's connection (the export): the database must exist at the
// latest version; nothing is written.
std::unique_ptr<SqlEngine> OpenForReading(const Location &location, QString *error);

// Makes (or brings forward) a database at `version` and closes it again:
// the tests' way to an older database.
bool BuildDatabase(const Location &location, int version, QString *error);

} // namespace tallydesk::journal::schema
