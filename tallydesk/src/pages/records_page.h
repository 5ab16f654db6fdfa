// Page "采集数据" (TabSheet3): collects every stored record of the terminal,
// recovers records in batches and clears the record store; every line of
// output goes to Memo1, which keeps accumulating until the program ends.
#pragma once

#include "core/console_page.h"

#include <memory>

namespace Ui {
class RecordsPage;
}

namespace tallydesk {
class MemoLog;
}

class RecordsPage : public tallydesk::ConsolePage {
    Q_OBJECT

public:
    RecordsPage(tallydesk::ConsoleContext &context, QWidget *parent = nullptr);
    ~RecordsPage() override;

    // The collection and recovery log in Memo1.
    void clearLogs() override;

private:
    std::unique_ptr<Ui::RecordsPage> ui;
    tallydesk::MemoLog *recordLog_ = nullptr;
};
