// Export of the journal's rows to CSV: UTF-8 with a byte-order mark, so
// that spreadsheet programs show Chinese text; one header row; fields
// quoted as RFC 4180 has it (a field with a comma, a quote or a line break
// is quoted, its quotes doubled), lines ended by CRLF.
//
// An export reads through a connection of its own, on the thread that runs
// it, so that the writer thread and the window go on meanwhile.
#pragma once

#include <tallydesk/journal/journal.h>
#include <tallydesk/journal/location.h>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QIODevice;

namespace tallydesk::journal {

struct ExportFilter {
    enum class Table { Records, Trades };
    Table table = Table::Records;
    std::vector<RecordKind> kinds;  // records: the kinds to export (empty: all)
    std::optional<int32_t> device;  // only this terminal
    QDateTime from, until;          // records by stored_at, trades by request time; invalid: open
};

struct ExportResult {
    bool ok = false;
    bool cancelled = false;
    int64_t rows = 0;
    QString error;
};

// Called every few thousand rows with the rows written and the total the
// query will give; returning false cancels the export.
using ExportProgress = std::function<bool(int64_t done, int64_t total)>;

// Writes the rows that match `filter` to `out`.
ExportResult ExportCsv(const Location &location, const ExportFilter &filter, QIODevice &out,
                       const ExportProgress &progress = {});

// One CSV field and one line, as the export writes them (without the line
// ending); the readers in the tests parse what these make.
QString CsvField(const QString &text);
QString CsvLine(const QStringList &fields);

} // namespace tallydesk::journal
