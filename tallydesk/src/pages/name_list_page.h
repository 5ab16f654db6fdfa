// Page "名单管理" (TabSheet4): the terminal's name lists (black, white,
// attendance/access, access, attendance and allowance lists): totals,
// downloading one entry, deleting by card number, reading entries back,
// the list format, and clearing every list.
#pragma once

#include "core/console_page.h"

#include <memory>

namespace Ui {
class NameListPage;
}

class NameListPage : public tallydesk::ConsolePage {
    Q_OBJECT

public:
    NameListPage(tallydesk::ConsoleContext &context, QWidget *parent = nullptr);
    ~NameListPage() override;

private:
    std::unique_ptr<Ui::NameListPage> ui;
};
