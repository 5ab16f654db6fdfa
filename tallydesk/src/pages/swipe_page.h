// Page "刷卡设置" (TabSheet2): the terminal's card-swipe behaviour, i.e. the
// list checks, record storage and buzzer switches kept in the terminal's
// work-mode values, and the swipe intervals for the same and different cards.
#pragma once

#include "core/console_page.h"

#include <memory>

namespace Ui {
class SwipePage;
}

class SwipePage : public tallydesk::ConsolePage {
    Q_OBJECT

public:
    SwipePage(tallydesk::ConsoleContext &context, QWidget *parent = nullptr);
    ~SwipePage() override;

private:
    std::unique_ptr<Ui::SwipePage> ui;
};
