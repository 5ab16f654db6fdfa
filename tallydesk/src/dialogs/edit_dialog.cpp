#include "dialogs/edit_dialog.h"

#include "core/dialogs.h"
#include "core/handler.h"
#include "core/masked_time.h"
#include "ui_edit_dialog.h"

#include <QRadioButton>

using namespace tallydesk;

TfrmEdit::TfrmEdit(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TfrmEdit>())
{
    ui->setupUi(this);
    // Fixed dialog border: no resizing, no maximise or help button.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    QRadioButton *const modes[] = {ui->rgType_0, ui->rgType_1, ui->rgType_2, ui->rgType_3,
                                   ui->rgType_4, ui->rgType_5, ui->rgType_6, ui->rgType_7};
    for (int mode = 0; mode < 8; ++mode)
        ui->rgTypeItems->setId(modes[mode], mode);
    setupMaskedTime(ui->medtBegTime);
    setupMaskedTime(ui->medtEndTime);
    onClick(ui->btn1, this, &TfrmEdit::btn1Click);
}

TfrmEdit::~TfrmEdit() = default;

QString TfrmEdit::begTime() const
{
    return maskedTimeText(ui->medtBegTime);
}

QString TfrmEdit::endTime() const
{
    return maskedTimeText(ui->medtEndTime);
}

QString TfrmEdit::money() const
{
    return ui->edtMoney->text();
}

QString TfrmEdit::count() const
{
    return ui->edtCount->text();
}

int TfrmEdit::mode() const
{
    const int chosen = ui->rgTypeItems->checkedId();
    return chosen >= 0 ? chosen : givenMode_;
}

void TfrmEdit::setBegTime(const QString &time)
{
    setMaskedTimeText(ui->medtBegTime, time);
}

void TfrmEdit::setEndTime(const QString &time)
{
    setMaskedTimeText(ui->medtEndTime, time);
}

void TfrmEdit::setMoney(const QString &money)
{
    ui->edtMoney->setText(money);
}

void TfrmEdit::setCount(const QString &count)
{
    ui->edtCount->setText(count);
}

void TfrmEdit::setMode(int mode)
{
    givenMode_ = mode;
    if (QAbstractButton *item = ui->rgTypeItems->button(mode)) {
        item->setChecked(true);
        return;
    }
    // No item: clear the choice (an exclusive group keeps one checked).
    ui->rgTypeItems->setExclusive(false);
    for (QAbstractButton *button : ui->rgTypeItems->buttons())
        button->setChecked(false);
    ui->rgTypeItems->setExclusive(true);
}

void TfrmEdit::btn1Click()
{
    // A time with a place still empty is no time either: the terminal would
    // get 0 for the missing digits.
    if (!maskedTimeComplete(ui->medtBegTime) || !maskedTimeComplete(ui->medtEndTime)) {
        dialogs().warning(QStringLiteral("\r请输入时间"));
        return;
    }
    if (ui->edtMoney->text().isEmpty()) {
        dialogs().warning(QStringLiteral("\r请输入金额"));
        return;
    }
    accept();
}
