// Page "基础设置" (TabSheet1): the terminal's clock, device number and device
// information in the top row, the card-security groups and the privilege
// groups below.
#pragma once

#include "core/console_page.h"

#include <QClipboard>

#include <memory>

class QAction;
class QKeyEvent;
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

    // Card security.
    void Button6Click();          // set the manager card
    void Button7Click();          // read the manager card
    void btnReadSectionClick();   // read the basic sector
    void btnWriteSectionClick();  // set the basic sector
    void Button9Click();          // user password
    void Button24Click();         // factory key
    void Button3Click();          // set the enterprise ID
    void Button12Click();         // read the enterprise ID
    void btnGetNFCCodeKeyClick(); // read the anti-NFC sector and key
    void Button47Click();         // write the anti-NFC sector and key
    // Key filter of Edit42: true when the key press types a character that
    // must not reach the box (anything but 0-9, A-F and backspace).
    static bool Edit42KeyPress(const QKeyEvent *event);
    // Pastes the clipboard's text into Edit42, only the characters the key
    // filter lets through.
    void Edit42Paste(QClipboard::Mode mode);

    // Privilege-group list (lstGroups).
    void InitGroupList(int highest);
    void CheckAllGroups(bool state);
    void InvertGroups();
    void N1Click(); // pop-up menu "全选"
    void N2Click(); // pop-up menu "反选"
    // The group-set text of the check marks: 32 bytes as 64 upper-case
    // hexadecimal digits, byte k holding groups 8k (bit 0) to 8k+7 (bit 7).
    QString GroupsToHex() const;
    // Shows the text in lblGroup and sets the check marks from it. A text
    // that is not hexadecimal, or too short, raises the conversion error
    // before any mark changes.
    void HexToGroups(const QString &text);
    void Button13Click(); // write the privilege groups
    void Button14Click(); // read the privilege groups

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Edit42's keys, pastes and context menu; true when handled here.
    bool Edit42Event(QEvent *event);

    std::unique_ptr<Ui::BasicPage> ui;
    QMenu *PopupMenu1 = nullptr;
    QAction *N1 = nullptr;
    QAction *N2 = nullptr;
};
