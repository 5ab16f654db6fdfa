/*
 * Reads and writes the terminal's name lists through the SDK. Each button handler first passes
 * requireLink(LinkCheck::Plain) and stops if the link check fails. Typed card numbers and names
 * are converted to code page 936 and length-checked by cardNumber and entryToDownload; on refusal
 * they tell the operator and return nothing. BitBtn4Click pages through the stored entries one
 * TARNWICK_PAGE_RECORDS block at a time, gathers the rows and adds them to Lv2 in one step.
 * NLType's item data, set in the constructor, gives the list type code that entryToDownload reads
 * back through selectedKey.
 */
#include "pages/name_list_page.h"

#include "core/combo_boxes.h"
#include "core/convert.h"
#include "core/dialogs.h"
#include "core/handler.h"
#include "core/name_entries.h"
#include "core/sdk.h"
#include "core/text_codec.h"
#include "ui_name_list_page.h"

#include <QElapsedTimer>
#include <QList>
#include <QTreeWidgetItem>

#include <array>
#include <climits>
#include <cstring>
#include <iterator>

using namespace tallydesk;

using names::kAllowanceList;
using names::kBlackList;
using names::kCardNoMax;
using names::kNameMax;
using names::kWhiteList;

NameListPage::NameListPage(ConsoleContext &context, QWidget *parent)
    : ConsolePage(context, parent)
    , ui(std::make_unique<Ui::NameListPage>())
{
    ui->setupUi(this);
    // Four columns without headings: list type, card number, name, spare.
    for (int column = 0; column < ui->Lv2->columnCount(); ++column)
        ui->Lv2->setColumnWidth(column, 100);
    // Each list type item carries the terminal's list type code: the item
    // index, except the allowance list, which the terminal numbers 12.
    const int listCodes[] = {0, 1, 2, 3, 4, 12};
    // Bounded by both the code table and the box's item count, so a form with fewer items just
    // leaves the later codes unassigned; item 5, when present, carries 12.
    for (int index = 0; index < int(std::size(listCodes)) && index < ui->NLType->count(); ++index)
        ui->NLType->setItemData(index, listCodes[index]);
    makeEditableChoice(ui->NLType);

    onClick(ui->BitBtn1, this, &NameListPage::BitBtn1Click);
    onClick(ui->BitBtn6, this, &NameListPage::BitBtn6Click);
    onClick(ui->BitBtn7, this, &NameListPage::BitBtn7Click);
    onClick(ui->BitBtn8, this, &NameListPage::BitBtn8Click);
    onClick(ui->BitBtn4, this, &NameListPage::BitBtn4Click);
    onClick(ui->Button22, this, &NameListPage::Button22Click);
    onClick(ui->Button4, this, &NameListPage::Button4Click);
    onClick(ui->BitBtn17, this, &NameListPage::BitBtn17Click);
}

NameListPage::~NameListPage() = default;

std::optional<QByteArray> NameListPage::cardNumber(const QString &text)
{
    // The number goes to the terminal as typed, which judges it; only a
    // number longer than its fixed field, which would lose its terminator,
    // is refused here.
    QByteArray card = toCp936(text);
    // The limit counts converted bytes, not typed characters.
    if (card.size() > kCardNoMax) {
        showMessage(QStringLiteral("卡号不能超过%1位！").arg(kCardNoMax));
        return std::nullopt;
    }
    return card;
}

std::optional<TNameListRecord> NameListPage::entryToDownload()
{
    const auto card = cardNumber(ui->Edit8->text());
    if (!card)
        return std::nullopt;
    const QByteArray name = toCp936(ui->Edit9->text());
    if (name.size() > kNameMax) {
        showMessage(QStringLiteral("姓名不能超过%1个字节（一个汉字占两个字节）！").arg(kNameMax));
        return std::nullopt;
    }
    // -1 is the fallback handed to selectedKey; names::entryToDownload receives whatever comes
    // back. A non-numeric Edit41 becomes 0.
    const int32_t code = selectedKey(ui->NLType, -1);
    return names::entryToDownload(code, *card, name, strToInt64Def(ui->Edit41->text(), 0));
}

void NameListPage::BitBtn1Click()
{
    if (!requireLink(LinkCheck::Plain))
        return;
    int32_t capacity = 0;
    int32_t white = 0;
    int32_t black = 0;
    int32_t other = 0;
    if (!sdk().ReadListCardTotalB(link(), &capacity, &white, &black, &other).succeeded())
        return;
    ui->Edit4->setText(QString::number(white));
    ui->Edit5->setText(QString::number(black));
    ui->Edit7->setText(QString::number(capacity));
}

void NameListPage::BitBtn6Click()
{
    if (!requireLink(LinkCheck::Plain))
        return;
    const auto entry = entryToDownload();
    if (!entry)
        return;
    // The library takes an array of a whole page; only the first is sent.
    std::array<TNameListRecord, TARNWICK_PAGE_RECORDS> entries;
    // Zeroed so the records after the first carry no leftover bytes into the call.
    std::memset(entries.data(), 0, sizeof entries);
    entries[0] = *entry;
    showOutcome(sdk().DownLoadNameList(link(), 1, entries.data()).succeeded(), QStringLiteral("名单下载成功！"),
                QStringLiteral("名单下载失败！"));
}

bool NameListPage::deleteCard(int32_t listType, const QByteArray &card)
{
    return sdk().DeleteNameList(link(), listType, 0, card.constData()).succeeded();
}

void NameListPage::BitBtn7Click()
{
    if (!requireLink(LinkCheck::Plain))
        return;
    const auto card = cardNumber(ui->Edit10->text());
    if (!card)
        return;
    showOutcome(deleteCard(kWhiteList, *card), QStringLiteral("删除成功！"), QStringLiteral("删除失败！"));
}

void NameListPage::BitBtn8Click()
{
    if (!requireLink(LinkCheck::Plain))
        return;
    const auto card = cardNumber(ui->Edit11->text());
    if (!card)
        return;
    // Only the deleteCard call is timed; the number shown is QElapsedTimer's elapsed milliseconds.
    QElapsedTimer elapsed;
    elapsed.start();
    if (deleteCard(kBlackList, *card))
        showMessage(QStringLiteral("删除成功！耗时") + QString::number(elapsed.elapsed()));
    else
        showMessage(QStringLiteral("删除失败！"));
}

void NameListPage::BitBtn4Click()
{
    if (!requireLink(LinkCheck::Plain))
        return;
    HourglassCursor hourglass;
    std::array<TNameListRecord, TARNWICK_PAGE_RECORDS> entries;
    std::memset(entries.data(), 0, sizeof entries);
    // Cleared before the read, so a read that gathers nothing leaves the view empty.
    ui->Lv2->clear();

    // Rows are added to the view once, when the read ends: a view that
    // grows by a page at a time would lay itself out again for each.
    QList<QTreeWidgetItem *> rows;
    QString error;
    int failedInRow = 0;
    bool lastFailed = false;
    int32_t first = 0;
    int32_t count = 0;
    do {
        // Reset before every call because the library writes back how many it delivered. A
        // successful call that leaves 0 ends the loop. After a failed call, count keeps whatever
        // the library left, which is why consecutive failures are capped separately.
        count = TARNWICK_PAGE_RECORDS;
        lastFailed = !sdk().ReadDeviceListCard(link(), first, &count, entries.data()).succeeded();
        if (lastFailed) {
            if (++failedInRow >= kMaxFailedReads)
                break;
        } else {
            failedInRow = 0;
            // Never more rows than the array holds, whatever count came back.
            const int32_t delivered = std::min<int32_t>(count, TARNWICK_PAGE_RECORDS);
            for (int32_t i = 0; i < delivered && error.isEmpty(); ++i) {
                const TNameListRecord &entry = entries[static_cast<std::size_t>(i)];
                // The stored type splits into a code and a deletion mark. A deleted entry of code
                // 1 shows NLType's item-1 text followed by "(删)". An allowance entry's caption
                // replaces the mark entirely.
                const names::StoredCode stored = names::storedCode(entry.ListType);
                const int32_t code = stored.code;
                QString caption = stored.deleted ? QStringLiteral("(删)") : QString();
                if (code == kAllowanceList) {
                    caption = QStringLiteral("补贴名单");
                } else if (code >= 0 && code < ui->NLType->count()) {
                    caption = ui->NLType->itemText(code) + caption;
                } else {
                    // first + i + 1 is the entry's position counted from 1 across all pages; for
                    // example, the fourth entry of the page starting at first = 2 ×
                    // TARNWICK_PAGE_RECORDS is number 2 × TARNWICK_PAGE_RECORDS + 4.
                    error = QStringLiteral("第%1条名单的类型%2无法识别，读名单已停止").arg(first + i + 1).arg(entry.ListType);
                    break;
                }
                auto *row = new QTreeWidgetItem;
                row->setText(0, caption);
                row->setText(1, fromCp936Field(entry.CardNo));
                row->setText(2, fromCp936Field(entry.Name));
                rows.append(row);
            }
            if (!error.isEmpty())
                break;
            // Checked only after a whole page is gathered, so the view can hold up to a page less
            // one more rows than kMaxRows.
            if (rows.size() >= kMaxRows) {
                error = QStringLiteral("名单超过%1条，读名单已停止").arg(kMaxRows);
                break;
            }
        }
        // The next page, also after a failed call; an index that would
        // overflow ends the read.
        if (first > INT32_MAX - TARNWICK_PAGE_RECORDS)
            break;
        first += TARNWICK_PAGE_RECORDS;
    } while (count > 0);

    // The view takes ownership of the rows. Rows gathered before an error or failure are still
    // shown.
    ui->Lv2->addTopLevelItems(rows);
    // An error message takes precedence over the failure message. A read that ended because a
    // successful call returned count 0 shows no message.
    if (!error.isEmpty())
        showMessage(error);
    else if (lastFailed)
        showMessage(QStringLiteral("读名单失败，已读出%1条").arg(rows.size()));
}

void NameListPage::Button22Click()
{
    if (!requireLink(LinkCheck::Plain))
        return;
    std::array<char, TARNWICK_LIST_TEXT_BUFFER> text{};
    // Starts at index 0 and asks for one page's worth; the whole text is shown in a single
    // message.
    int32_t count = TARNWICK_PAGE_RECORDS;
    if (!sdk().ReadDeviceListCardAsString(link(), 0, &count, text.data()).succeeded())
        return;
    showMessage(fromCp936(text.data(), text.size()));
}

void NameListPage::Button4Click()
{
    if (!requireLink(LinkCheck::Plain))
        return;
    int32_t format = 0;
    std::array<char, TARNWICK_TEXT_BUFFER> text{};
    if (!sdk().ReadNameListFormatEx(link(), &format, text.data()).succeeded())
        return;
    showMessage(fromCp936(text.data(), text.size()));
}

void NameListPage::BitBtn17Click()
{
    if (!requireLink(LinkCheck::Plain))
        return;
    // Nothing is cleared unless the operator confirms.
    if (!dialogs().question(QStringLiteral("确认要清除名单吗？"), QStringLiteral("询问")))
        return;
    showOutcome(sdk().ClearAllNamelist(link()).succeeded(), QStringLiteral("名单清空成功！"),
                QStringLiteral("名单清空失败！"));
}
