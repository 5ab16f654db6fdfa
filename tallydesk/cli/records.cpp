// records collect / recover / clear: the records page's operations
// ("采集数据", "补采集记录", "清空数据") with the same library calls, the same
// lines and the same journal rows as the console (core/record_lines,
// core/record_rows).

#include "commands.h"

#include "core/record_lines.h"
#include "core/record_rows.h"
#include "core/sdk.h"
#include "core/text_codec.h"

#include <tallydesk/device/model_families.h>
#include <tallydesk/journal/journal.h>
#include <tallydesk/journal/location.h>

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tallydesk::cli {

namespace {

constexpr char kOutHelp[] = "where the record lines go: FILE, or - for standard output";

constexpr char kDatabaseHelp[] =
    "also keep the records in the journal, as the console does: an SQLite file (PATH or sqlite:PATH) or "
    "postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME";

constexpr char kRecordsFooter[] =
    "Record lines (--out):\n"
    "  Each line is exactly the line the console's records page shows for the record, UTF-8, one per\n"
    "  line, without the page's closing count (the result line gives the count instead). When the run\n"
    "  names several terminals, every line starts with a column naming its terminal (CSV-quoted when it\n"
    "  holds a comma or a quote) and a comma, then the page's line. With --out - the lines go to\n"
    "  standard output and the result lines to standard error. Without --out the records are only\n"
    "  counted (and stored with --database).\n"
    "  Whole lines are written as the records come and the file is synced at the end: after a failure\n"
    "  or Ctrl+C (which stops between two records or batches) it holds every record received until\n"
    "  then, ending with a whole line, and the result line says how many.\n"
    "Journal (--database):\n"
    "  The rows are those the console stores. A terminal succeeds only once its rows are committed; a\n"
    "  database that cannot be opened or a commit that fails fails the terminal with the reason, and\n"
    "  what was committed before stays.";

// The record lines of a run, written by every terminal's thread: whole
// lines only, one writer at a time.
class LineFile {
public:
    // `path` "-" is standard output.
    explicit LineFile(std::string path) : path_(std::move(path)) {}
    ~LineFile()
    {
        if (fd_ >= 0 && fd_ != STDOUT_FILENO)
            ::close(fd_);
    }
    LineFile(const LineFile &) = delete;
    LineFile &operator=(const LineFile &) = delete;

    const std::string &path() const { return path_; }
    bool toStandardOutput() const { return path_ == "-"; }

    // Standard output keeps the records only: the result lines that the
    // fleet prints there go to standard error from now on.
    void takeStandardOutput()
    {
        resultLinesToStandardError();
        fd_ = STDOUT_FILENO;
    }

    // Writes whole lines; false (and why) when they could not all be written.
    bool write(const QByteArray &lines, QString &error)
    {
        std::lock_guard lock(mutex_);
        if (!open(error))
            return false;
        const char *at = lines.constData();
        std::size_t left = static_cast<std::size_t>(lines.size());
        while (left > 0) {
            const ssize_t n = ::write(fd_, at, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = QStringLiteral("writing %1 failed: %2").arg(name(), QString::fromLocal8Bit(std::strerror(errno)));
                return false;
            }
            at += n;
            left -= static_cast<std::size_t>(n);
        }
        // Starts writing the lines to the disk now, beside the collection,
        // so that the sync at the end has little left to wait for (a pipe or
        // a terminal refuses, which is fine).
        ::sync_file_range(fd_, written_, lines.size(), SYNC_FILE_RANGE_WRITE);
        written_ += lines.size();
        return true;
    }

    // Syncs a file to its disk, so that a command that runs next (a clear,
    // say) finds the lines kept.
    bool sync(QString &error)
    {
        std::lock_guard lock(mutex_);
        if (!open(error))
            return false;
        struct stat status {};
        if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode) || ::fsync(fd_) == 0)
            return true;
        error = QStringLiteral("syncing %1 failed: %2").arg(name(), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }

    QString name() const
    {
        return toStandardOutput() ? QStringLiteral("standard output") : QString::fromStdString(path_);
    }

private:
    // The file is made (or emptied) when the first terminal writes to it,
    // so that a run refused before it starts leaves it alone.
    bool open(QString &error)
    {
        if (fd_ >= 0)
            return true;
        if (!openError_.isEmpty()) {
            error = openError_;
            return false;
        }
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ >= 0)
            return true;
        openError_ = QStringLiteral("cannot write %1: %2").arg(name(), QString::fromLocal8Bit(std::strerror(errno)));
        error = openError_;
        return false;
    }

    std::string path_;
    int fd_ = -1;
    off64_t written_ = 0; // bytes written so far
    QString openError_;
    std::mutex mutex_;
};

// The journal of a run, shared by every terminal, opened by the first that
// needs it.
class RunJournal {
public:
    RunJournal(journal::Location location, QString consoleName)
        : location_(std::move(location)), consoleName_(std::move(consoleName))
    {
    }

    // Nothing, and why, when the database cannot be opened.
    journal::Journal *get(QString &error)
    {
        std::call_once(opened_, [this] {
            journal::JournalOptions options;
            options.consoleName = consoleName_;
            journal_ = std::make_unique<journal::Journal>(location_, options);
        });
        if (!journal_->openError().isEmpty()) {
            error = QStringLiteral("the journal %1 cannot be opened: %2").arg(location_.name(), journal_->openError());
            return nullptr;
        }
        return journal_.get();
    }
    QString name() const { return location_.name(); }

private:
    journal::Location location_;
    QString consoleName_;
    std::once_flag opened_;
    std::unique_ptr<journal::Journal> journal_;
};

// What collect and recover were given.
struct RecordsRun {
    std::unique_ptr<LineFile> out;      // none: the lines are not written
    std::unique_ptr<RunJournal> journal; // none: no journal
    bool terminalColumn = false;         // several terminals share the lines
};

// Lines are handed to the file in pieces of about this size, whole lines each.
constexpr qsizetype kLinesPerWrite = 64 * 1024;

// One terminal's share of a run: its lines, its journal rows, and what went
// wrong.
class TerminalRecords {
public:
    TerminalRecords(const RecordsRun &run, const Session &session) : run_(run)
    {
        if (run.terminalColumn)
            column_ = terminalColumn(session.terminal().name);
    }

    // Opens the journal when the run keeps one; false (error() says why)
    // when it cannot be.
    bool start()
    {
        if (!run_.journal)
            return true;
        journal_ = run_.journal->get(error_);
        return journal_ != nullptr;
    }
    journal::Journal *journal() const { return journal_; }

    // The buffer a line is appended to, its terminal column written.
    QByteArray &newLine()
    {
        lines_.append(column_);
        return lines_;
    }
    // Ends the line; false once the lines could not be written.
    bool endLine()
    {
        lines_.append('\n');
        ++written_;
        return lines_.size() < kLinesPerWrite || writeLines();
    }
    // Writes the whole lines gathered; false once they could not be written.
    bool writeLines()
    {
        if (!error_.isEmpty())
            return false;
        if (!run_.out || lines_.isEmpty()) {
            lines_.resize(0);
            return true;
        }
        const bool ok = run_.out->write(lines_, error_);
        lines_.resize(0);
        return ok;
    }
    // The lines gathered written and the file synced; a terminal with no
    // records still leaves the file (empty), as a nightly run expects.
    bool finishLines()
    {
        return writeLines() && (!run_.out || run_.out->sync(error_));
    }

    bool writesLines() const { return run_.out != nullptr; }
    void fail(const QString &error)
    {
        if (error_.isEmpty())
            error_ = error;
    }
    const QString &error() const { return error_; }

    // Where the records went, for the result line and its JSON.
    QString where() const
    {
        QString text;
        if (run_.out)
            text += QStringLiteral(" into ") + run_.out->name();
        if (run_.journal)
            text += QStringLiteral(", stored in ") + run_.journal->name();
        return text;
    }
    QJsonObject result(int records) const
    {
        return QJsonObject{{QStringLiteral("records"), records},
                           {QStringLiteral("out"), run_.out ? QJsonValue(run_.out->name()) : QJsonValue()},
                           {QStringLiteral("database"),
                            run_.journal ? QJsonValue(run_.journal->name()) : QJsonValue()}};
    }

private:
    // The terminal's name as a CSV field and its comma.
    static QByteArray terminalColumn(const std::string &name)
    {
        QByteArray field = QByteArray::fromStdString(name);
        if (field.contains(',') || field.contains('"') || field.contains('\n') || field.contains('\r'))
            field = '"' + field.replace("\"", "\"\"") + '"';
        return field + ',';
    }

    const RecordsRun &run_;
    QByteArray column_;
    QByteArray lines_;
    int written_ = 0;
    journal::Journal *journal_ = nullptr;
    QString error_;
};

// The TClockInfo of every collection, kept until the program ends: the
// library may keep the pointer after the call.
TClockInfo *collectionClockInfo(const Terminal &terminal)
{
    static std::mutex mutex;
    static std::list<CollectionClockInfo> kept;
    std::lock_guard lock(mutex);
    CollectionClockInfo &info = kept.emplace_back();
    if (terminal.kind == Terminal::Kind::Serial)
        return info.setSerial(terminal.id, terminal.comPort, terminal.baud);
    return info.setNetwork(terminal.id, toCp936(QString::fromStdString(terminal.host)), terminal.port);
}

// A collection under way on this thread: the library's callbacks carry no
// context of their own.
struct Collection {
    const Session &session;
    TerminalRecords &records;
    std::optional<CollectedRowStore> rows;
    int received = 0;
    bool stopped = false;
};
thread_local Collection *t_collection = nullptr;

TBool TARNWICK_API onCollectedRecord(int32_t, TCollectedRecord *record)
{
    Collection &c = *t_collection;
    if (!record)
        return 1;
    ++c.received;
    if (c.records.writesLines()) {
        appendCollectedLine(c.records.newLine(), *record);
        if (!c.records.endLine())
            return 0;
    }
    if (c.rows && !c.rows->add(CollectedRow(*record))) {
        c.records.fail(QStringLiteral("the journal did not store the records: ") + c.rows->error());
        return 0;
    }
    // Ctrl+C ends the collection between two records.
    if (c.session.stopping()) {
        c.stopped = true;
        return 0;
    }
    return 1;
}

// No window to repaint between pages.
void TARNWICK_API onCollectProgress(int32_t, int32_t) {}

// What a run that ended early kept.
QString keptSoFar(const TerminalRecords &records, int count, const char *verb)
{
    QString text = QStringLiteral("%1 %2 record(s)").arg(QLatin1String(verb)).arg(count);
    if (records.writesLines())
        text += QStringLiteral(", every one of them written");
    if (records.journal())
        text += QStringLiteral(", stored");
    return text;
}

Outcome collectRecords(Session &session, const RecordsRun &run)
{
    TerminalRecords records(run, session);
    if (!records.start())
        return Outcome::failure(records.error());
    Collection collection{session, records, std::nullopt};
    if (records.journal())
        collection.rows.emplace(*records.journal());
    TClockInfo *info = collectionClockInfo(session.terminal());
    t_collection = &collection;
    const int32_t collected =
        sdk().ReadAllRecord(session.handle(), info, &onCollectedRecord, &onCollectProgress);
    t_collection = nullptr;
    records.finishLines();
    if (collection.rows && !collection.rows->finish())
        records.fail(QStringLiteral("the journal did not store the records: ") + collection.rows->error());
    const int received = collection.received;
    if (!records.error().isEmpty())
        return Outcome::failure(
            QStringLiteral("%1 (after %2 record(s); the lines and rows before it are kept)")
                .arg(records.error())
                .arg(received));
    if (collection.stopped)
        return session.interruptedAfter(keptSoFar(records, received, "collecting"));
    if (collected < 0)
        return Outcome::failure(QStringLiteral("ReadAllRecord failed (library result %1) after %2 record(s): the "
                                               "terminal stopped answering or refused; %3")
                                    .arg(collected)
                                    .arg(received)
                                    .arg(keptSoFar(records, received, "kept")));
    return Outcome::success(QStringLiteral("collected %1 record(s)").arg(collected) + records.where(),
                            records.result(collected));
}

Outcome recoverRecords(Session &session, const RecordsRun &run)
{
    TerminalRecords records(run, session);
    if (!records.start())
        return Outcome::failure(records.error());
    // The model decides the decoding; a terminal whose model cannot be read
    // is recovered with model code 0, as the console does (the library
    // leaves the code it was given).
    Outcome unread;
    const auto info = readModelInfo(session, unread);
    const int32_t model = info ? info->model : 0;
    if (info && device::OldFirmwareModels.Contains(model)) {
        const char *name = TarnwickModelDesignation(model);
        return Outcome::failure(QStringLiteral("model %1%2 has the old firmware, which cannot recover records")
                                    .arg(model)
                                    .arg(name ? QStringLiteral(" (%1)").arg(QLatin1String(name)) : QString()));
    }
    const int32_t deviceNumber = session.terminal().id;
    device::TTradeRecord decoded{};
    const auto take = [&](std::span<const TConsumeRecord> batch) {
        std::vector<journal::RecordRow> rows;
        for (const TConsumeRecord &record : batch) {
            if (records.writesLines()) {
                if (recoveredTimeReads(record))
                    appendRecoveredLine(records.newLine(), model, deviceNumber, record, decoded);
                else
                    appendUnreadableTimeLine(records.newLine(), record);
                records.endLine();
            }
            if (records.journal())
                rows.push_back(RecoveredRow(model, deviceNumber, record));
        }
        // The batch's lines are written, and its rows committed, before the
        // next call asks for more.
        if (!records.writeLines())
            return false;
        if (rows.empty())
            return true;
        const journal::StoreResult stored = records.journal()->storeNow(std::move(rows));
        if (!stored.ok)
            records.fail(QStringLiteral("the journal did not store the records: ") + stored.error);
        return stored.ok;
    };
    auto recovery = std::make_unique<RecordRecovery>();
    const RecordRecovery::End end = recovery->run(session.handle(), take, [&session] { return session.stopping(); });
    records.finishLines();
    const int count = recovery->records();
    if (!records.error().isEmpty())
        return Outcome::failure(
            QStringLiteral("%1 (after %2 record(s); the lines and rows before it are kept)").arg(records.error()).arg(count));
    const QString kept = keptSoFar(records, count, "recovered");
    switch (end) {
    case RecordRecovery::End::Finished:
        return Outcome::success(QStringLiteral("recovered %1 record(s)").arg(count) + records.where(),
                                records.result(count));
    case RecordRecovery::End::FirstCallFailed:
        return Outcome::failure(QStringLiteral("RecoveryRecord failed at the start (phase 1): refused by the "
                                               "terminal or no answer; nothing recovered"));
    case RecordRecovery::End::RetriesFailed:
        return Outcome::failure(QStringLiteral("RecoveryRecord failed in phase 2 and in its %1 phase-3 retries: "
                                               "the terminal stopped answering; %2")
                                    .arg(RecordRecovery::kRetries)
                                    .arg(kept));
    case RecordRecovery::End::LimitReached:
        return Outcome::failure(QStringLiteral("the terminal went on delivering past %1 records, more than any "
                                               "terminal holds; stopped, %2")
                                    .arg(recovery->limit())
                                    .arg(kept));
    case RecordRecovery::End::Repeated:
        return Outcome::failure(
            QStringLiteral("the terminal sent the same batch again instead of the next one; stopped, %1").arg(kept));
    case RecordRecovery::End::Refused: // the batch handler said why
        break;
    case RecordRecovery::End::Stopped:
        return session.interruptedAfter(keptSoFar(records, count, "recovering"));
    }
    return Outcome::failure(QStringLiteral("recovery stopped after %1 record(s)").arg(count));
}

Outcome clearRecords(Session &session)
{
    const CallTimer timer;
    if (!sdk().ClearAllReadCard(session.handle()).succeeded())
        return session.callFailed("ClearAllReadCard", timer.elapsedMs());
    return Outcome::success(QStringLiteral("record store emptied"), QJsonObject{{QStringLiteral("cleared"), true}});
}

// Adds --out, --database and --console-name to collect or recover; the
// callback turns them into the run's resources.
void addRecordsCommand(CLI::App &records, Chosen &chosen, const char *name, const char *description,
                       Outcome (*operation)(Session &, const RecordsRun &))
{
    CLI::App *command = records.add_subcommand(name, description);
    command->footer(kRecordsFooter);
    auto out = std::make_shared<std::string>();
    auto database = std::make_shared<std::string>();
    auto consoleName = std::make_shared<std::string>();
    command->add_option("--out", *out, kOutHelp)->type_name("FILE|-");
    command->add_option("--database", *database, kDatabaseHelp)->type_name("URL");
    command->add_option("--console-name", *consoleName,
                        "the name the journal's rows carry, 1 to 200 characters (default: the host name)")
        ->type_name("NAME");
    command->callback([&chosen, command, out, database, consoleName, operation] {
        auto run = std::make_shared<RecordsRun>();
        if (command->count("--out") > 0) {
            if (out->empty())
                throw CLI::ValidationError("--out", "a file name or - is needed");
            if (*out != "-") {
                const QFileInfo file(QString::fromStdString(*out));
                if (!file.absoluteDir().exists())
                    throw CLI::ValidationError("--out", "the folder of '" + *out + "' does not exist");
                if (file.isDir())
                    throw CLI::ValidationError("--out", "'" + *out + "' is a folder");
            }
            run->out = std::make_unique<LineFile>(*out);
        }
        QString consoleText;
        if (command->count("--console-name") > 0) {
            consoleText = QString::fromStdString(*consoleName).trimmed();
            if (consoleText.isEmpty() || consoleText.size() > 200)
                throw CLI::ValidationError("--console-name", "a name of 1 to 200 characters");
        }
        if (command->count("--database") > 0) {
            QString error;
            const auto location = journal::Location::parse(QString::fromStdString(*database), &error);
            if (!location)
                throw CLI::ValidationError("--database", "'" + *database + "': " + error.toStdString());
            if (location->enabled())
                run->journal = std::make_unique<RunJournal>(*location, consoleText);
        }
        // Lines of several terminals in one place say whose they are.
        chosen.terminalsChosen = [run](const std::vector<Terminal> &terminals) {
            run->terminalColumn = terminals.size() > 1;
        };
        if (run->out && run->out->toStandardOutput())
            run->out->takeStandardOutput();
        chosen.operation = [run, operation](Session &session) { return operation(session, *run); };
    });
}

} // namespace

void addRecords(CLI::App &app, Chosen &chosen, const FleetOptions &)
{
    CLI::App *records = app.add_subcommand("records", "collects, recovers or clears the terminal's records");
    addRecordsCommand(*records, chosen, "collect",
                      "collects every stored record with the console's call and lines (\"采集数据\"); the result "
                      "line gives the count",
                      collectRecords);
    addRecordsCommand(*records, chosen, "recover",
                      "recovers the terminal's records in batches of 16, decoded for its model, with the console's "
                      "calls, bounds and lines (\"补采集记录\"); a record whose time does not read gives the line "
                      "\"补采记录时间异常：\" and its time text",
                      recoverRecords);
    CLI::App *clear =
        records->add_subcommand("clear", "empties the terminal's record store (\"清空数据\"); needs --yes");
    auto yes = std::make_shared<bool>(false);
    clear->add_flag("--yes", *yes, "confirms that the terminal's records are to be erased");
    clear->callback([&chosen, yes] {
        if (!*yes)
            throw CLI::ValidationError("--yes", "records clear erases every record of the terminal; give --yes to "
                                                "confirm");
        chosen.operation = clearRecords;
    });
}

} // namespace tallydesk::cli
