/*
 * Offers a CSV export of journal rows from a log's context menu and runs it. OfferCsvExport adds a
 * menu action that asks for a terminal and time range in CsvExportDialog, then for a file name,
 * then calls RunCsvExport with the dialog's filter. RunCsvExport writes on a worker thread while
 * the GUI thread polls shared atomics every 50 ms to drive a progress dialog and pass its cancel
 * request back. The worker's result is read only after the thread is joined, and the file is
 * committed or discarded after that.
 */
#include "core/csv_export_dialog.h"

#include "core/dialogs.h"
#include "core/log_view.h"

#include <tallydesk/journal/journal.h>

#include <QAction>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QFormLayout>
#include <QProgressDialog>
#include <QSaveFile>
#include <QSpinBox>
#include <QTimer>

#include <atomic>
#include <limits>
#include <thread>

namespace tallydesk {

CsvExportDialog::CsvExportDialog(const journal::ExportFilter &rows, QWidget *parent)
    : QDialog(parent)
    , rows_(rows)
    , deviceOnly_(new QCheckBox(QStringLiteral("仅此机号："), this))
    , device_(new QSpinBox(this))
    , fromOn_(new QCheckBox(QStringLiteral("起始时间："), this))
    , from_(new QDateTimeEdit(this))
    , untilOn_(new QCheckBox(QStringLiteral("结束时间："), this))
    , until_(new QDateTimeEdit(this))
{
    setWindowTitle(QStringLiteral("导出CSV"));
    // Any non-negative int terminal number can be entered.
    device_->setRange(0, std::numeric_limits<int>::max());
    // The range reads in local time; by default the last day up to now.
    const QDateTime now = QDateTime::currentDateTime();
    for (QDateTimeEdit *edit : {from_, until_}) {
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        edit->setCalendarPopup(true);
    }
    from_->setDateTime(now.addDays(-1));
    until_->setDateTime(now);
    // Each field starts disabled to match its unchecked box, and the box's toggled signal keeps it
    // in step after that.
    const auto follow = [](QCheckBox *box, QWidget *field) {
        field->setEnabled(false);
        connect(box, &QCheckBox::toggled, field, &QWidget::setEnabled);
    };
    follow(deviceOnly_, device_);
    follow(fromOn_, from_);
    follow(untilOn_, until_);

    auto *form = new QFormLayout(this);
    form->addRow(deviceOnly_, device_);
    form->addRow(fromOn_, from_);
    form->addRow(untilOn_, until_);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

journal::ExportFilter CsvExportDialog::filter() const
{
    // Table and kinds come from the caller; only device and time range are set here.
    journal::ExportFilter f = rows_;
    f.device = deviceOnly_->isChecked() ? std::optional<int32_t>(device_->value()) : std::nullopt;
    // An unchecked box leaves that bound as a null QDateTime and the device as nullopt.
    f.from = fromOn_->isChecked() ? from_->dateTime() : QDateTime();
    f.until = untilOn_->isChecked() ? until_->dateTime() : QDateTime();
    return f;
}

journal::ExportResult RunCsvExport(QWidget *owner, const journal::Location &location,
                                   const journal::ExportFilter &filter, const QString &path)
{
    journal::ExportResult result;
    // Written under a temporary name and put in place when complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        result.error = file.errorString();
        return result;
    }
    std::atomic<int64_t> done{0}, total{0};
    std::atomic<bool> cancel{false}, finished{false};
    // The lambda captures result, file and the atomics by reference, so all of them must outlive
    // the thread; join() below ensures that.
    std::thread worker([&] {
        result = journal::ExportCsv(location, filter, file, [&](int64_t d, int64_t t) {
            done = d;
            total = t;
            // Returning false asks ExportCsv to stop; this is how the cancel button reaches the
            // worker.
            return !cancel.load();
        });
        finished = true;
    });

    QProgressDialog progress(QStringLiteral("正在导出…"), QStringLiteral("取消"), 0, 0, owner);
    progress.setWindowTitle(QStringLiteral("导出CSV"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    QEventLoop wait;
    QTimer poll;
    poll.setInterval(50);
    // Runs on the GUI thread, so the progress dialog is only touched here and never from the
    // worker.
    QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
        if (progress.wasCanceled())
            cancel = true;
        // The bar counts thousands, so that 10^9 rows fit in its int range.
        const auto t = static_cast<int>(total.load() / 1000 + 1);
        if (progress.maximum() != t)
            progress.setMaximum(t);
        // Capping at t - 1 keeps the value below the maximum until the export ends, so the bar
        // never reads full early. Example: total 2,500,000 gives t = 2501, and done 1,200,000
        // shows 1200.
        progress.setValue(std::min(t - 1, static_cast<int>(done.load() / 1000)));
        if (finished)
            wait.quit();
    });
    poll.start();
    wait.exec();
    // The loop quits only after finished is set, so this join returns promptly, and result is safe
    // to read after it.
    worker.join();
    progress.reset();

    // A commit failure turns a successful export into a failed one with the file's error text.
    if (result.ok && !file.commit()) {
        result.ok = false;
        result.error = file.errorString();
    }
    // Discards the temporary file, so a cancelled or failed export leaves nothing at path.
    if (!result.ok)
        file.cancelWriting();
    return result;
}

void OfferCsvExport(LogView &log, journal::Journal &journal, const journal::ExportFilter &rows)
{
    auto *action = new QAction(QStringLiteral("导出CSV…"), &log);
    // The journal is held by pointer, so it must outlive this action; rows is copied into the
    // lambda.
    QObject::connect(action, &QAction::triggered, &log, [&log, journal = &journal, rows] {
        CsvExportDialog ask(rows, &log);
        if (ask.exec() != QDialog::Accepted)
            return;
        const QString path = QFileDialog::getSaveFileName(&log, QStringLiteral("导出CSV"), QString(),
                                                          QStringLiteral("CSV 文件 (*.csv)"));
        if (path.isEmpty())
            return;
        journal->flush(); // rows still on their way belong in the export
        const journal::ExportResult result = RunCsvExport(&log, journal->location(), ask.filter(), path);
        if (result.cancelled)
            showMessage(QStringLiteral("导出已取消"));
        else if (!result.ok)
            dialogs().warning(QStringLiteral("导出失败：") + result.error);
        else
            showMessage(QStringLiteral("已导出%1行到%2").arg(result.rows).arg(path));
    });
    log.addMenuAction(action);
}

} // namespace tallydesk
