#include "pages/records_page.h"

#include "core/memo_log.h"
#include "ui_records_page.h"

RecordsPage::RecordsPage(tallydesk::ConsoleContext &context, QWidget *parent)
    : ConsolePage(context, parent)
    , ui(std::make_unique<Ui::RecordsPage>())
{
    ui->setupUi(this);
    recordLog_ = new tallydesk::MemoLog(ui->Memo1);
}

RecordsPage::~RecordsPage() = default;

void RecordsPage::clearLogs()
{
    recordLog_->clear();
}
