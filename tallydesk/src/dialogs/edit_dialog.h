// Time-slot editor "时间金额设置": begin and end time (HH:MM, the first hour
// digit optional), fixed amount, limited count and the consumption work mode.
// The mode radio group's button ids are the mode numbers 0 to 7; no choice
// is id -1.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TfrmEdit;
}

class TfrmEdit : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmEdit(QWidget *parent = nullptr);
    ~TfrmEdit() override;

    // The values as the slot table's cells hold them. A time reads as five
    // characters: "  :  " untouched, " 8:30" for a one-digit hour.
    QString begTime() const;
    QString endTime() const;
    QString money() const;
    QString count() const;
    // The chosen mode, 0 to 7; -1 when none was chosen. A mode given with
    // setMode that names no item selects none and is given back unchanged
    // unless the operator chooses one.
    int mode() const;

    void setBegTime(const QString &time);
    void setEndTime(const QString &time);
    void setMoney(const QString &money);
    void setCount(const QString &count);
    void setMode(int mode);

    // 确定: closes with the OK result unless a time or the amount is missing,
    // which a warning says while the dialog stays open.
    void btn1Click();

private:
    std::unique_ptr<Ui::TfrmEdit> ui;
    int givenMode_ = -1;
};
