// export: rows of the journal to CSV through the journal's own export, the
// file the console's "导出CSV…" writes (byte-order mark, quoting, Chinese
// headers, local times).

#include "commands.h"

#include <tallydesk/journal/csv_export.h>
#include <tallydesk/journal/location.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <climits>
#include <cstdio>
#include <memory>
#include <optional>

namespace tallydesk::cli {

namespace {

// Everything the export needs, built in the command's callback and copied into the standalone
// action.
struct ExportRequest {
    journal::Location location;
    journal::ExportFilter filter;
    QString out; // "-": standard output
};

// The kinds named with --kind: records of those kinds, or the trades.
journal::ExportFilter filterOfKinds(const std::vector<std::string> &kinds)
{
    journal::ExportFilter filter;
    // With no --kind, both kinds and trades stay empty, so the filter keeps its default table and
    // no kind restriction.
    bool trades = false;
    for (const std::string &kind : kinds) {
        if (kind == "trades")
            trades = true;
        else if (kind == "collected")
            filter.kinds.push_back(journal::RecordKind::Collected);
        else if (kind == "recovered")
            filter.kinds.push_back(journal::RecordKind::Recovered);
        else if (kind == "uploaded")
            filter.kinds.push_back(journal::RecordKind::Uploaded);
        else
            throw CLI::ValidationError("--kind", "'" + kind + "' is none of collected, recovered, uploaded, trades");
    }
    // One file has one table's columns.
    if (trades && !filter.kinds.empty())
        throw CLI::ValidationError("--kind", "trades cannot be exported together with records of a kind");
    // Only a trades-only list reaches this point with trades set; the record kinds stay empty.
    if (trades)
        filter.table = journal::ExportFilter::Table::Trades;
    return filter;
}

// A --since or --until value, in the PC's local time.
QDateTime localTime(const std::string &text, const char *option)
{
    // Reuses the clock parser for the shape and validity checks, then reads the same fields as the
    // PC's local time rather than UTC, so "… 08:00:00" means 08:00 where the PC is.
    const std::optional<QDateTime> written = parseClockTime(text);
    if (!written)
        throw CLI::ValidationError(option, "'" + text + "' is not a date and time YYYY-MM-DD HH:MM:SS");
    return QDateTime(written->date(), written->time(), Qt::LocalTime);
}

void printSummary(bool json, const ExportRequest &request, int64_t rows)
{
    // The name shown in the text summary; "-" reads as "standard output".
    const QString out = request.out == QLatin1String("-") ? QStringLiteral("standard output") : request.out;
    // A JSON summary line is written only when standard output is free of CSV rows; with --out -
    // the text summary goes to standard error instead.
    if (json && request.out != QLatin1String("-")) {
        const QJsonObject line{{QStringLiteral("ok"), true},
                               {QStringLiteral("result"), QJsonObject{{QStringLiteral("rows"), qint64(rows)},
                                                                      {QStringLiteral("out"), request.out}}}};
        printLine(QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)));
        return;
    }
    const QByteArray text = QStringLiteral("%1 row(s) of %2 exported to %3")
                                .arg(rows)
                                .arg(request.location.name(), out)
                                .toUtf8();
    // Standard output carries the rows themselves when they go there.
    if (request.out == QLatin1String("-"))
        std::fprintf(stderr, "tallydesk-cli: export: %s\n", text.constData());
    else
        printLine(QString::fromUtf8(text));
}

int fail(bool json, const ExportRequest &request, const QString &error)
{
    // As in the summary, the JSON line is skipped when standard output carries rows. The error
    // always goes to standard error too, so a JSON export to a file reports it on both streams.
    if (json && request.out != QLatin1String("-")) {
        const QJsonObject line{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
        printLine(QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)));
    }
    std::fprintf(stderr, "tallydesk-cli: export: %s\n", error.toUtf8().constData());
    // The exit code of a failed export.
    return 1;
}

int exportRows(const ExportRequest &request, bool json)
{
    // Qt loads the database drivers as plugins, which needs the application
    // object.
    int argc = 1;
    char name[] = "tallydesk-cli";
    char *argv[] = {name, nullptr};
    // An existing application object is reused. A new one is made only for this call; it is
    // declared after argc and argv, so it is destroyed before them, because QCoreApplication keeps
    // references to both.
    std::optional<QCoreApplication> application;
    if (!QCoreApplication::instance())
        application.emplace(argc, argv);

    // Ctrl+C cancels the export between rows, so the file is not left half
    // written.
    installStopHandler();
    // The row counts are ignored; the callback only answers whether to go on.
    const journal::ExportProgress progress = [](int64_t, int64_t) { return !stopRequested(); };

    if (request.out == QLatin1String("-")) {
        // DontCloseHandle leaves the process's stdout open when this QFile is destroyed.
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
            return fail(json, request, QStringLiteral("standard output: %1").arg(out.errorString()));
        const journal::ExportResult result = journal::ExportCsv(request.location, request.filter, out, progress);
        // A cancelled export is reported as "interrupted"; any other failure passes the export's
        // own message through.
        if (!result.ok)
            return fail(json, request, result.cancelled ? QStringLiteral("interrupted") : result.error);
        printSummary(json, request, result.rows);
        return 0;
    }

    // Written under a temporary name and put in place only when complete.
    QSaveFile out(request.out);
    if (!out.open(QIODevice::WriteOnly))
        return fail(json, request, QStringLiteral("%1: %2").arg(request.out, out.errorString()));
    const journal::ExportResult result = journal::ExportCsv(request.location, request.filter, out, progress);
    if (!result.ok) {
        // Discards the temporary file, so a failed export leaves no new file and any existing file
        // untouched.
        out.cancelWriting();
        return fail(json, request,
                    result.cancelled ? QStringLiteral("interrupted; %1 not written").arg(request.out) : result.error);
    }
    // commit puts the complete file in place; if that fails, the old file is left as it was.
    if (!out.commit())
        return fail(json, request, QStringLiteral("%1: %2").arg(request.out, out.errorString()));
    printSummary(json, request, result.rows);
    return 0;
}

} // namespace

void addExport(CLI::App &app, Chosen &chosen, const FleetOptions &options)
{
    CLI::App *command = app.add_subcommand(
        "export", "writes rows of the journal to a CSV file, the file the console's \"导出CSV…\" writes: UTF-8 "
                  "with a byte-order mark, one header row, times in local time (no terminal is needed)");
    struct Arguments {
        std::string database, since, until, out;
        std::vector<std::string> kinds;
        std::optional<int32_t> device;
    };
    // Shared because CLI11 fills these fields during parsing, after addExport has returned, and
    // the callback reads them then.
    auto args = std::make_shared<Arguments>();
    command
        ->add_option("--database", args->database,
                     "the journal: an SQLite file (PATH or sqlite:PATH) or postgresql://USER@HOST[:PORT]/DBNAME; it "
                     "must exist, nothing is created")
        ->required()
        ->type_name("URL");
    // delimiter(',') lets "--kind collected,recovered" and a repeated --kind fill the same list.
    command
        ->add_option("--kind", args->kinds,
                     "collected, recovered or uploaded records (repeatable, or separated by commas; default: "
                     "records of every kind), or trades, the approved online trades")
        ->delimiter(',')
        ->type_name("KIND");
    command->add_option("--since", args->since, "rows stored (trades requested) at or after this local time")
        ->type_name("\"YYYY-MM-DD HH:MM:SS\"");
    command->add_option("--until", args->until, "rows stored (trades requested) at or before this local time")
        ->type_name("\"YYYY-MM-DD HH:MM:SS\"");
    // Unlike device-number set, 0 is accepted here as a device number to match.
    command->add_option("--device", args->device, "only the rows of this device number")
        ->type_name("N")
        ->check(CLI::Range(0, INT32_MAX).description(""));
    command
        ->add_option("--out", args->out,
                     "the CSV file (replaced only by a complete export; a failed one leaves no file), or - for "
                     "standard output")
        ->required()
        ->type_name("FILE.csv");
    command->callback([&chosen, &options, args] {
        ExportRequest request;
        QString why;
        // A malformed --database is refused with the parser's own reason.
        const auto location = journal::Location::parse(QString::fromStdString(args->database), &why);
        if (!location)
            throw CLI::ValidationError("--database", why.toStdString());
        // A location that parses but names no journal ("none") is refused as well.
        if (!location->enabled())
            throw CLI::ValidationError("--database", "'none' names no journal");
        request.location = *location;
        request.filter = filterOfKinds(args->kinds);
        request.filter.device = args->device;
        if (!args->since.empty())
            request.filter.from = localTime(args->since, "--since");
        if (!args->until.empty())
            request.filter.until = localTime(args->until, "--until");
        // The order is checked only when both bounds are given; equal bounds are accepted and
        // match a single moment.
        if (request.filter.from.isValid() && request.filter.until.isValid()
            && request.filter.from > request.filter.until)
            throw CLI::ValidationError("--until", "'" + args->until + "' is before --since '" + args->since + "'");
        // An --out given as "" is refused here rather than handed to QSaveFile with no name.
        if (args->out.empty())
            throw CLI::ValidationError("--out", "the file name is empty");
        request.out = QString::fromStdString(args->out);
        // The request is copied into the action; options is captured by reference and must outlive
        // it.
        chosen.standalone = [&options, request] { return exportRows(request, options.json); };
    });
}

} // namespace tallydesk::cli
