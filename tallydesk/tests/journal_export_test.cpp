// "导出CSV…" of the console's logs: the entry in the context menu of each
// log that the journal keeps, the filter the dialog makes, and the export
// that writes the chosen rows and leaves no file when it fails.
#include "main_window.h"
#include "core/csv_export_dialog.h"
#include "core/log_view.h"
#include "core/record_rows.h"

#include <tallydesk/journal/journal.h>

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QMenu>
#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace tallydesk;

namespace {

// Builds the log's own context menu with the log as parent and deletes it on return through the
// unique_ptr, so each call leaves no menu behind; separators are skipped and only action texts are
// collected.
QStringList menuTexts(LogView *log)
{
    std::unique_ptr<QMenu> menu(log->createStandardContextMenu(log));
    QStringList texts;
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            texts << a->text();
    return texts;
}

// Runs the same window twice, once with a journal and once with none; each of Memo1, Memo3 and
// Memo4 must offer "导出CSV…" exactly when a journal is present.
TEST(JournalExport, EachKeptLogOffersTheExportOnlyWithAJournal)
{
    QTemporaryDir dir;
    journal::Journal journal(*journal::Location::parse(dir.filePath(QStringLiteral("j.sqlite"))));
    for (bool withJournal : {true, false}) {
        TForm1 window(withJournal ? &journal : nullptr);
        for (const char *name : {"Memo1", "Memo3", "Memo4"}) {
            auto *log = window.findChild<LogView *>(QString::fromLatin1(name));
            ASSERT_NE(log, nullptr) << name;
            EXPECT_EQ(menuTexts(log).contains(QStringLiteral("导出CSV…")), withJournal) << name;
        }
    }
}

TEST(JournalExport, TheChosenTerminalsRowsAreWrittenAndAFailedExportLeavesNoFile)
{
    QTemporaryDir dir;
    const auto location = *journal::Location::parse(dir.filePath(QStringLiteral("j.sqlite")));
    journal::Journal journal(location);
    std::vector<journal::RecordRow> rows;
    // Rows with i % 3 == 0 (0, 3, …, 27) go to device 7 and the rest to device 8, so ten of the
    // thirty rows belong to device 7; the filter below must pick exactly those ten.
    for (int i = 0; i < 30; ++i) {
        TConsumeRecord r;
        // The record is zeroed first so fields left unset hold no leftover bytes; card numbers
        // 1000 to 1029 keep every row distinct.
        std::memset(&r, 0, sizeof r);
        std::snprintf(r.CardNo, sizeof r.CardNo, "%d", 1000 + i);
        std::memcpy(r.TradeTime, "2026-12-14 08:00:00", sizeof r.TradeTime);
        r.ConsumeAmount = i;
        rows.push_back(UploadedRow(i % 3 == 0 ? 7 : 8, QStringLiteral("S-1"), r));
    }
    ASSERT_TRUE(journal.storeNow(std::move(rows)).ok);

    journal::ExportFilter uploaded;
    uploaded.kinds = {journal::RecordKind::Uploaded};
    CsvExportDialog ask(uploaded);
    // Checking the device box with device 7 puts device 7 into the filter, while the start time
    // stays invalid until its own box is checked, after which the filter takes the date edit's
    // value.
    ask.deviceOnly()->setChecked(true);
    ask.device()->setValue(7);
    const journal::ExportFilter filter = ask.filter();
    ASSERT_EQ(filter.device, std::optional<int32_t>(7));
    EXPECT_FALSE(filter.from.isValid());
    ask.fromOn()->setChecked(true);
    EXPECT_EQ(ask.filter().from, ask.from()->dateTime());

    const QString path = dir.filePath(QStringLiteral("out.csv"));
    const journal::ExportResult written = RunCsvExport(nullptr, location, filter, path);
    ASSERT_TRUE(written.ok) << written.error.toStdString();
    EXPECT_EQ(written.rows, 10);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file begins with the UTF-8 byte order mark, and rows end in "\r\n": one header line plus
    // ten rows gives 11.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(bytes.count("\r\n"), 11); // the header and ten rows

    // A path inside a folder that does not exist makes the export fail with a non-empty error and
    // no file left at that path.
    const QString nowhere = dir.filePath(QStringLiteral("no-such-folder/out.csv"));
    const journal::ExportResult failed = RunCsvExport(nullptr, location, filter, nowhere);
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(failed.error.isEmpty());
    EXPECT_FALSE(QFile::exists(nowhere));
}

} // namespace
