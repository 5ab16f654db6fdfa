// Page "名单管理" (TabSheet4): the terminal's name lists (black, white,
// attendance/access, access, attendance and allowance lists): totals,
// downloading one entry, deleting by card number, reading entries back,
// the list format, and clearing every list.
#pragma once

#include "core/console_page.h"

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
    // count the library left.
    static constexpr int kMaxFailedReads = 3;
    // And after this many rows: far more than a terminal holds, so only a
    // library that keeps answering full pages gets there.
    static constexpr int kMaxRows = 1000000;

    // The physical card number of an allowance entry as the terminal takes
    // it: the low 32 bits of the value with their four bytes reversed, in
    // uppercase hexadecimal without leading zeros.
    static QString physicalCardHex(int64_t value);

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
