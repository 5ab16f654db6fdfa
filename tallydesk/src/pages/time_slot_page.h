// Page "时段消费模式" (TabSheet5): the table of daily time slots (begin, end,
// consumption work mode, fixed amount, limited count) in lv1, edited locally
// with TfrmEdit, plus the two terminal-wide switches for time-slot mode.
#pragma once

#include "core/console_page.h"

#include <memory>

namespace Ui {
class TimeSlotPage;
}

class TimeSlotPage : public tallydesk::ConsolePage {
    Q_OBJECT

public:
    TimeSlotPage(tallydesk::ConsoleContext &context, QWidget *parent = nullptr);
    ~TimeSlotPage() override;

private:
    std::unique_ptr<Ui::TimeSlotPage> ui;
};
