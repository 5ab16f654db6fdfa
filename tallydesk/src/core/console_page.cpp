#include "core/console_page.h"

#include "core/csv_export_dialog.h"
#include "core/memo_log.h"
#include "core/sdk.h"

#include <tallydesk/journal/journal.h>

namespace tallydesk {

ConsolePage::ConsolePage(ConsoleContext &context, QWidget *parent) : QWidget(parent), context_(context)
{
}

bool ConsolePage::readModel(TerminalModel &out)
{
    return sdk()
        .GetClockModelEx(link(), &out.model, &out.version, &out.readerType, &out.phonePay, &out.cardFormat)
        .succeeded();
}

void ConsolePage::keepLogInJournal(LogView &log, MemoLog &memo, const journal::ExportFilter &rows)
{
    if (!context_.journal())
        return;
    journalLog_ = &memo;
    OfferCsvExport(log, *context_.journal(), rows);
}

void ConsolePage::sayJournalState()
{
    journal::Journal *journal = context_.journal();
    if (journalLog_ && journal && !journal->openError().isEmpty())
        journalLog_->append(QStringLiteral("记录数据库无法打开：") + journal->openError());
}

} // namespace tallydesk
