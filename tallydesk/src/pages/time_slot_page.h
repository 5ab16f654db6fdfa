// Page "时段消费模式" (TabSheet5): the table of daily time slots (begin, end,
// consumption work mode, fixed amount, limited count) in lv1, edited locally
// with TfrmEdit, plus the two terminal-wide switches for time-slot mode.
#pragma once

#include "core/console_page.h"

#include <memory>

class QTreeWidgetItem;
class TfrmEdit;

namespace Ui {
class TimeSlotPage;
}

class TimeSlotPage : public tallydesk::ConsolePage {
    Q_OBJECT

public:
    TimeSlotPage(tallydesk::ConsoleContext &context, QWidget *parent = nullptr);
    ~TimeSlotPage() override;

    void btnAddClick();    // add a slot through the editor
    void btnEditClick();   // change the selected slot through the editor
    void btnDeleteClick(); // delete the selected slot, after asking
    void Button29Click();  // write the table and the switches to the terminal
    void Button30Click();  // read them from the terminal

private:
    QTreeWidgetItem *selectedRow() const;
    // Writes the editor's values into a row of the table.
    static void putRow(QTreeWidgetItem *row, const TfrmEdit &editor);

    std::unique_ptr<Ui::TimeSlotPage> ui;
};
