/*
 * Implements the page base: the journal is read from the context once at construction; a page that
 * keeps a log in the journal gets the CSV export offer and later the journal's open error there.
 */
#include "core/console_page.h"

#include "core/csv_export_dialog.h"
#include "core/memo_log.h"
#include "core/sdk.h"

#include <tallydesk/journal/journal.h>

namespace tallydesk {

ConsolePage::ConsolePage(ConsoleContext &context, QWidget *parent)
    : QWidget(parent), context_(context), journal_(context.journal())
{
}

void ConsolePage::keepLogInJournal(LogView &log, MemoLog &memo, const journal::ExportFilter &rows)
{
    // Without a journal the memo is not kept either, so sayJournalState() says nothing for this
    // page.
    if (!journal_)
        return;
    journalLog_ = &memo;
    OfferCsvExport(log, *journal_, rows);
}

void ConsolePage::sayJournalState()
{
    if (journalLog_ && journal_ && !journal_->openError().isEmpty())
        journalLog_->append(QStringLiteral("记录数据库无法打开：") + journal_->openError());
}

} // namespace tallydesk
