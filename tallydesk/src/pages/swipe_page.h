// Page "刷卡设置" (TabSheet2): the terminal's card-swipe behaviour, i.e. the
// list checks, record storage and buzzer switches kept in the terminal's
// work-mode values, and the swipe intervals for the same and different cards.
#pragma once

#include "core/console_page.h"
#include "core/settings_rules.h"

#include <array>
#include <cstdint>
#include <memory>

class QCheckBox;

namespace Ui {
class SwipePage;
}

class SwipePage : public tallydesk::ConsolePage {
    Q_OBJECT

public:
    SwipePage(tallydesk::ConsoleContext &context, QWidget *parent = nullptr);
    ~SwipePage() override;

    void btnGetClick();   // read the switches from the work-mode values
    void btnSetClick();   // write them back into the terminal's values
    void Button33Click(); // read the swipe intervals
    void Button34Click(); // write the swipe intervals

    // The eight work-mode values, value 1 first, as the terminal keeps them.
    using WorkModes = tallydesk::WorkModes;

private:
    // One switch of the page: a bit of a work-mode value shown in a box.
    struct ModeSwitch {
        int value; // 1 to 8
        int bit;   // 0 = least significant
        QCheckBox *box;
    };
    std::array<ModeSwitch, tallydesk::kSwipeSwitches.size()> switches() const;

    // Reads the eight values; false when the terminal did not give them.
    bool readWorkModes(WorkModes &modes);

    std::unique_ptr<Ui::SwipePage> ui;
};
