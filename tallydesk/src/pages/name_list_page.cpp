#include "pages/name_list_page.h"

#include "core/combo_boxes.h"
#include "core/convert.h"
#include "core/dialogs.h"
#include "core/handler.h"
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

namespace {

constexpr int32_t kBlackList = 0;
constexpr int32_t kWhiteList = 1;
constexpr int32_t kAllowanceList = 12;
// Added by the terminal to the code of an entry deleted by card number.
constexpr int32_t kDeletedMark = 16;

// Bytes a card number may take: its 20-byte field keeps a terminator.
constexpr qsizetype kCardNoMax = sizeof(TNameListRecord::CardNo) - 1;
// Bytes a name may take: its 16-byte field keeps a terminator, so a name
// read back is never cut.
constexpr qsizetype kNameMax = sizeof(TNameListRecord::Name) - 1;

// The sample values the console writes into an entry (the terminal's
// firmware gives them their meaning).
constexpr char kSamplePin[4] = {'1', '2', '3', '4'};

template <std::size_t N> void putText(char (&field)[N], const char *text)
{
    std::memcpy(field, text, std::min(std::strlen(text), N));
}

template <std::size_t N> void putBytes(char (&field)[N], const QByteArray &bytes)
{
    std::memcpy(field, bytes.constData(), std::min<std::size_t>(static_cast<std::size_t>(bytes.size()), N));
}

} // namespace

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

QString NameListPage::physicalCardHex(int64_t value)
{
    const auto low = static_cast<uint32_t>(static_cast<uint64_t>(value));
    const uint32_t reversed = ((low & 0xFFu) << 24) | ((low & 0xFF00u) << 8) | ((low >> 8) & 0xFF00u) | (low >> 24);
    return QString::number(reversed, 16).toUpper();
}

std::optional<QByteArray> NameListPage::cardNumber(const QString &text)
{
    // The number goes to the terminal as typed, which judges it; only a
    // number longer than its fixed field, which would lose its terminator,
    // is refused here.
    QByteArray card = toCp936(text);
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
    const int32_t code = selectedKey(ui->NLType, -1);

    TNameListRecord entry;
    std::memset(&entry, 0, sizeof entry);
    entry.ListType = code;
    putBytes(entry.CardNo, *card);
    putBytes(entry.Name, name);
    if (code == kBlackList) {
        entry.Value220 = 16;
        entry.Value236 = 199;
    } else if (code == kAllowanceList) {
        putText(entry.PersonNo, "000001");
        entry.AllowanceAmount = 100;
        entry.AllowanceKind = 2;
        entry.AllowanceFlag = 0;
        putText(entry.StartDate, "20210201");
        putText(entry.EndDate, "20991231");
        putBytes(entry.PhysicalCardNo, physicalCardHex(strToInt64Def(ui->Edit41->text(), 0)).toLatin1());
        putText(entry.ExpiryDate, "20991231");
    } else {
        putText(entry.PersonNo, "TEST");
        std::memcpy(entry.Pin, kSamplePin, sizeof entry.Pin);
        entry.Value220 = 16;
        putText(entry.PhysicalCardNo, "ABCDEF12");
    }
    return entry;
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
                int32_t code = entry.ListType;
                QString caption;
                // The terminal marks a deleted entry by adding 16 to its code,
                // so 16 itself is a deleted black-list entry.
                if (code >= kDeletedMark && code - kDeletedMark <= kAllowanceList) {
                    caption = QStringLiteral("(删)");
                    code -= kDeletedMark;
                }
                if (code == kAllowanceList) {
                    caption = QStringLiteral("补贴名单");
                } else if (code >= 0 && code < ui->NLType->count()) {
                    caption = ui->NLType->itemText(code) + caption;
                } else {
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

    ui->Lv2->addTopLevelItems(rows);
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
    if (!dialogs().question(QStringLiteral("确认要清除名单吗？"), QStringLiteral("询问")))
        return;
    showOutcome(sdk().ClearAllNamelist(link()).succeeded(), QStringLiteral("名单清空成功！"),
                QStringLiteral("名单清空失败！"));
}
