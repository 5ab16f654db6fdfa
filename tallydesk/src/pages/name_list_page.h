// Page "名单管理" (TabSheet4): the terminal's name lists (black, white,
// attendance/access, access, attendance and allowance lists): totals,
// downloading one entry, deleting by card number, reading entries back,
// the list format, and clearing every list.
#pragma once

#include "core/console_page.h"
#include "core/name_entries.h"

#include <tarnwick.h>

#include <QString>
#include <memory>
#include <optional>

namespace Ui {
class NameListPage;
}

class NameListPage : public tallydesk::ConsolePage {
    Q_OBJECT

public:
    NameListPage(tallydesk::ConsoleContext &context, QWidget *parent = nullptr);
    ~NameListPage() override;

    // A read of Lv2 stops after this many failed calls in a row, whatever
    // count the library left, and after this many rows.
    static constexpr int kMaxFailedReads = tallydesk::names::kMaxFailedReads;
    static constexpr int kMaxRows = tallydesk::names::kMaxRows;

private:
    void BitBtn1Click();
    void BitBtn6Click();
    void BitBtn7Click();
    void BitBtn8Click();
    void BitBtn4Click();
    void Button22Click();
    void Button4Click();
    void BitBtn17Click();

    // The entry to download, or nothing after telling the operator why not.
    std::optional<TNameListRecord> entryToDownload();
    // A card number typed for a download or a delete, in code page 936:
    // nothing, after telling the operator, when it is too long for its field.
    std::optional<QByteArray> cardNumber(const QString &text);
    // Deletes the card from the list; true when the terminal did.
    bool deleteCard(int32_t listType, const QByteArray &card);

    std::unique_ptr<Ui::NameListPage> ui;
};
