// "导出CSV…" in the context menu of a log (Memo1, Memo3, Memo4): the
// journal's rows of that log's kind, for one terminal or all, within a time
// range, written to a CSV file with a progress dialog that can cancel.
#pragma once

#include <tallydesk/journal/csv_export.h>

#include <QDialog>
#include <QString>

class QCheckBox;
class QDateTimeEdit;
class QSpinBox;
class QWidget;

namespace tallydesk {

class LogView;

// The filter the operator chooses: terminal and time range.
class CsvExportDialog : public QDialog {
    Q_OBJECT

public:
    // `rows` says which rows (table, kinds); the dialog adds the rest.
    CsvExportDialog(const journal::ExportFilter &rows, QWidget *parent = nullptr);

    journal::ExportFilter filter() const;

    QCheckBox *deviceOnly() const { return deviceOnly_; }
    QSpinBox *device() const { return device_; }
    QCheckBox *fromOn() const { return fromOn_; }
    QDateTimeEdit *from() const { return from_; }
    QCheckBox *untilOn() const { return untilOn_; }
    QDateTimeEdit *until() const { return until_; }

private:
    journal::ExportFilter rows_;
    QCheckBox *deviceOnly_;
    QSpinBox *device_;
    QCheckBox *fromOn_;
    QDateTimeEdit *from_;
    QCheckBox *untilOn_;
    QDateTimeEdit *until_;
};

// Adds "导出CSV…" for `rows` of the journal to the log's context menu.
void OfferCsvExport(LogView &log, journal::Journal &journal, const journal::ExportFilter &rows);

// Writes the rows to `path` on a thread of its own while a progress dialog
// (owned by `owner`) shows how far it got; its cancel button stops it, and a
// cancelled or failed export leaves no file behind.
journal::ExportResult RunCsvExport(QWidget *owner, const journal::Location &location,
                                   const journal::ExportFilter &filter, const QString &path);

} // namespace tallydesk
