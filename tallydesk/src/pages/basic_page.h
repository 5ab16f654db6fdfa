// Page "基础设置" (TabSheet1): the terminal's clock, device number and device
// information in the top row, the card-security groups and the privilege
// groups below.
#pragma once

#include "core/console_page.h"

#include <memory>

class QAction;
class QMenu;

namespace Ui {
class BasicPage;
}

class BasicPage : public tallydesk::ConsolePage {
    Q_OBJECT

public:
    BasicPage(tallydesk::ConsoleContext &context, QWidget *parent = nullptr);
    ~BasicPage() override;

    // Top row.
    void Button1Click(); // read the terminal's time
    void Button2Click(); // set it to the PC's time
    void Button8Click(); // change the device number
    void Button5Click(); // device information

    // Privilege-group list (lstGroups).
    void InitGroupList(int highest);
    void CheckAllGroups(bool state);
    void InvertGroups();
    void N1Click(); // pop-up menu "全选"
    void N2Click(); // pop-up menu "反选"

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::unique_ptr<Ui::BasicPage> ui;
    QMenu *PopupMenu1 = nullptr;
    QAction *N1 = nullptr;
    QAction *N2 = nullptr;
};
