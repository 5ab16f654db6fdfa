/*
 * Keeps a table of up to MaxSpanTimeSlots daily time slots in lv1, changed only locally through
 * the TfrmEdit dialog until Button29 converts every row into a TSpanTimeSlot buffer and sends it,
 * followed by the two time-slot switches. Button30 goes the other way: it reads the slots and
 * switches from the terminal and replaces the table with them. Amounts are yuan text in the table
 * and whole cents on the terminal, so amountInCents and the division by 100 on reading are the two
 * ends of one conversion.
 */
#include "pages/time_slot_page.h"

#include "core/convert.h"
#include "core/dialogs.h"
#include "core/handler.h"
#include "core/sdk.h"
#include "core/settings_rules.h"
#include "dialogs/edit_dialog.h"
#include "ui_time_slot_page.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

using namespace tallydesk;

namespace {

// Columns of lv1: the caption, then the sub-items.
enum Column { BeginColumn = 0, EndColumn, ModeColumn, AmountColumn, CountColumn };

using SlotBuffer = std::array<TSpanTimeSlot, MaxSpanTimeSlots>;

// The fixed amount of a mode-1 row in cents, truncated toward zero. The
// product is taken at a micro-cent first, so that 0.29 yuan is 29 cents
// although 0.29 * 100 falls just short of 29 in binary; 1.999 stays 199.
int32_t amountInCents(const QString &text)
{
    const double yuan = strToFloat(text);
    const double cents = std::trunc(std::round(yuan * 100.0 * 1e6) / 1e6);
    // A negated range test, so that a NaN, which fails both comparisons, throws as well; negative
    // amounts truncate toward zero, -1.5 giving -150.
    if (!(cents >= std::numeric_limits<int32_t>::min() && cents <= std::numeric_limits<int32_t>::max()))
        throw EConvertError(QStringLiteral("'%1' is not a valid fixed amount").arg(text));
    return static_cast<int32_t>(cents);
}

} // namespace

TimeSlotPage::TimeSlotPage(ConsoleContext &context, QWidget *parent)
    : ConsolePage(context, parent)
    , ui(std::make_unique<Ui::TimeSlotPage>())
{
    ui->setupUi(this);
    // Every column of lv1 starts 70 pixels wide.
    for (int column = 0; column < ui->lv1->columnCount(); ++column)
        ui->lv1->setColumnWidth(column, 70);

    onClick(ui->btnAdd, this, &TimeSlotPage::btnAddClick);
    onClick(ui->btnEdit, this, &TimeSlotPage::btnEditClick);
    onClick(ui->btnDelete, this, &TimeSlotPage::btnDeleteClick);
    onClick(ui->Button29, this, &TimeSlotPage::Button29Click);
    onClick(ui->Button30, this, &TimeSlotPage::Button30Click);
}

TimeSlotPage::~TimeSlotPage() = default;

QTreeWidgetItem *TimeSlotPage::selectedRow() const
{
    const QList<QTreeWidgetItem *> selected = ui->lv1->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

// Used for new and edited rows alike; the mode goes in as a number text, so btnEditClick can read
// it back with strToInt.
void TimeSlotPage::putRow(QTreeWidgetItem *row, const TfrmEdit &editor)
{
    row->setText(BeginColumn, editor.begTime());
    row->setText(EndColumn, editor.endTime());
    row->setText(ModeColumn, QString::number(editor.mode()));
    row->setText(AmountColumn, editor.money());
    row->setText(CountColumn, editor.count());
}

void TimeSlotPage::btnAddClick()
{
    // Checked before the editor opens, which keeps the table within the buffer size that Button29
    // relies on.
    if (ui->lv1->topLevelItemCount() >= MaxSpanTimeSlots) {
        dialogs().warning(QStringLiteral("\r最多只支持12个时间段"));
        return;
    }
    TfrmEdit editor(context().dialogOwner());
    if (editor.exec() != QDialog::Accepted)
        return;
    // The item adds itself to lv1 as its last row, and only once the editor was accepted.
    putRow(new QTreeWidgetItem(ui->lv1), editor);
}

void TimeSlotPage::btnEditClick()
{
    QTreeWidgetItem *row = selectedRow();
    if (!row) {
        dialogs().warning(QStringLiteral("\r请选择一条记录"));
        return;
    }
    TfrmEdit editor(context().dialogOwner());
    editor.setBegTime(row->text(BeginColumn));
    editor.setEndTime(row->text(EndColumn));
    editor.setMode(strToInt(row->text(ModeColumn)));
    editor.setMoney(row->text(AmountColumn));
    editor.setCount(row->text(CountColumn));
    if (editor.exec() != QDialog::Accepted)
        return;
    putRow(row, editor);
}

void TimeSlotPage::btnDeleteClick()
{
    QTreeWidgetItem *row = selectedRow();
    if (!row) {
        dialogs().warning(QStringLiteral("\r请选择一条记录"));
        return;
    }
    if (!dialogs().question(QStringLiteral("确定要删除该记录吗？"), QStringLiteral("询问")))
        return;
    // Deleting the item also removes it from lv1.
    delete row;
}

void TimeSlotPage::Button29Click()
{
    // An empty table sends nothing, not even the two switches.
    const int rows = ui->lv1->topLevelItemCount();
    if (rows == 0)
        return;
    // Every row is converted before anything is sent: a fixed amount that
    // is no number ends the write here. The table never holds more rows than
    // the buffer has slots.
    SlotBuffer buffer{};
    const int count = std::min<int>(rows, MaxSpanTimeSlots);
    for (int i = 0; i < count; ++i) {
        const QTreeWidgetItem *row = ui->lv1->topLevelItem(i);
        TSpanTimeSlot &slot = buffer[static_cast<std::size_t>(i)];
        // Mode and count texts that are no number go out as 0; an amount is only converted for
        // mode 1, and any other mode sends 0 whatever the amount column says.
        slot.ConsumeMode = strToIntDef(row->text(ModeColumn), 0);
        slot.LimitCount = strToIntDef(row->text(CountColumn), 0);
        slot.FixedAmount = slot.ConsumeMode == 1 ? amountInCents(row->text(AmountColumn)) : 0;
        // The hour is taken from position 0 and the minute from position 3 of each time text.
        slot.BegHour = slotTimePart(row->text(BeginColumn), 0);
        slot.BegMinute = slotTimePart(row->text(BeginColumn), 3);
        slot.EndHour = slotTimePart(row->text(EndColumn), 0);
        slot.EndMinute = slotTimePart(row->text(EndColumn), 3);
    }
    // The address only goes into the messages.
    const QString address = context().linkFields().ip;
    // Only the filled slots are counted, not the whole buffer.
    showOutcome(sdk().SetSpanTimeofPrice(link(), buffer.data(), count).succeeded(),
                QStringLiteral("设置消费机%1时段消费模式成功").arg(address),
                QStringLiteral("设置消费机%1时段消费模式失败").arg(address));
    // The switches go whatever became of the table.
    showOutcome(sdk()
                    .SetConsumetimeParam(link(), ui->cbRunInTimeMode->isChecked() ? 1 : 0,
                                         ui->cbAllowOutOfTime->isChecked() ? 1 : 0)
                    .succeeded(),
                QStringLiteral("设置消费机%1时间段控制参数成功").arg(address),
                QStringLiteral("设置消费机%1时间段控制参数失败").arg(address));
}

void TimeSlotPage::Button30Click()
{
    SlotBuffer buffer{};
    int32_t count = 0;
    // On failure the table and both switches stay as they were.
    if (!sdk().ReadSpanTimeofPrice(link(), buffer.data(), &count).succeeded()) {
        showMessage(QStringLiteral("读取消费机%1时段消费模式失败").arg(context().linkFields().ip));
        return;
    }
    // A count beyond the buffer (or below zero) from a misbehaving library
    // shows the slots the buffer holds and no more.
    const int shown = std::clamp<int32_t>(count, 0, MaxSpanTimeSlots);
    // Cleared only after a successful read, so a reply of zero slots empties the table.
    ui->lv1->clear();
    for (int i = 0; i < shown; ++i) {
        const TSpanTimeSlot &slot = buffer[static_cast<std::size_t>(i)];
        auto *row = new QTreeWidgetItem(ui->lv1);
        row->setText(BeginColumn, slotTimeText(slot.BegHour, slot.BegMinute));
        row->setText(EndColumn, slotTimeText(slot.EndHour, slot.EndMinute));
        row->setText(ModeColumn, QString::number(slot.ConsumeMode));
        // Cents back to yuan text, 29 showing as 0.29; rows of other modes show whatever amount
        // the terminal keeps for them.
        row->setText(AmountColumn, floatToStr(slot.FixedAmount / 100.0));
        row->setText(CountColumn, QString::number(slot.LimitCount));
    }
    int32_t runInTimeMode = 0;
    int32_t allowOutOfTime = 0;
    // Only a value of exactly 1 checks a box; a failed read leaves both boxes unchanged.
    if (sdk().GetConsumetimeParam(link(), &runInTimeMode, &allowOutOfTime).succeeded()) {
        ui->cbRunInTimeMode->setChecked(runInTimeMode == 1);
        ui->cbAllowOutOfTime->setChecked(allowOutOfTime == 1);
    }
}
