#include "pages/online_trade_page.h"

#include "core/clock.h"
#include "core/combo_boxes.h"
#include "core/convert.h"
#include "core/dialogs.h"
#include "core/handler.h"
#include "core/memo_log.h"
#include "core/text_codec.h"
#include "core/trade_library.h"
#include "dialogs/clock_dialog.h"
#include "ui_online_trade_page.h"

#include <QPalette>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QStringBuilder>
#include <QTreeWidgetItem>
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

using namespace tallydesk;

namespace {

constexpr int32_t kDefaultTradePort = 8002;

// The demonstration answer.
constexpr uint32_t kDemoBalance = 150;   // cents
constexpr uint32_t kDemoExtraValue = 30;

// The lines that describe the request's terminal, card and amount.
QString requestLines(const TTradeRequest &request)
{
    return QStringLiteral("  设备IP:") % fromCp936Field(request.DeviceIP) % QStringLiteral("\r\n  机号:")
           % QString::number(request.MachineNo) % QStringLiteral("\r\n  卡号:") % fromCp936Field(request.CardNo)
           % QStringLiteral("\r\n  交易金额:") % formatCents(request.Amount) % QStringLiteral("\r\n");
}

// The library calls back without a context of its own: the texts reach the
// page's log through its route.
void appendToLog(const QString &text)
{
    OnlineTradePage::Route::post([text](OnlineTradePage &page) { page.tradeLog().append(text); });
}

} // namespace

namespace tallydesk {

uint32_t DemonstrationTradeSerial(const QDateTime &at)
{
    // Whole days times 10^4 plus the elapsed 8.64-second steps of the day,
    // in integers so that a step boundary is never missed by rounding.
    static const QDate epoch(1899, 12, 30);
    const qint64 days = epoch.daysTo(at.date());
    const qint64 steps = at.time().msecsSinceStartOfDay() / 8640;
    return static_cast<uint32_t>(days * 10000 + steps);
}

} // namespace tallydesk

void TILLWIRE_CALL TradeRequestCallback(TTradeRequest *request, TTradeAnswer *answer, uint8_t *accept)
{
    // One instant for the stamps and the serial: the request is decided at once.
    const QDateTime at = now();
    const QString stamp = formatTime(at);

    answer->TradeSerial = DemonstrationTradeSerial(at);
    answer->ResultCode = 0;
    // The holder's name travels as code page 936 bytes.
    static const auto holderName = [] {
        std::array<char, sizeof TTradeAnswer::Text> field{};
        toCp936Field(QStringLiteral("卡户姓名"), field.data(), field.size());
        return field;
    }();
    std::memcpy(answer->Text, holderName.data(), holderName.size());
    answer->Balance = kDemoBalance;
    answer->ExtraValue = kDemoExtraValue;

    // The request and its answer in one text, with the line break the log
    // puts after a text between them: the same lines as two texts.
    appendToLog(QString(72, QLatin1Char('-')) % QStringLiteral("\r\n") % stamp % QStringLiteral("收到交易请求\r\n")
                % requestLines(*request) % QStringLiteral("\r\n") % stamp % QStringLiteral("交易请求通过\r\n  交易流水号:")
                % QString::number(answer->TradeSerial) % QStringLiteral("\r\n  当前卡余额:")
                % formatCents(answer->Balance) % QStringLiteral("\r\n"));
    *accept = 1;
}

void TILLWIRE_CALL TradeResultCallback(TTradeRequest *request, int32_t confirmed, uint8_t *flag)
{
    const bool success = static_cast<uint8_t>(confirmed) != 0;
    appendToLog(formatTime(now()) % QStringLiteral("交易") % QString::number(request->TradeSerial)
                % (success ? QStringLiteral("交易成功\r\n") : QStringLiteral("交易失败\r\n")) % requestLines(*request)
                % QString(65, QLatin1Char('-')) % QStringLiteral("\r\n"));
    *flag = 1;
}

OnlineTradePage::OnlineTradePage(ConsoleContext &context, QWidget *parent)
    : ConsolePage(context, parent), ui(std::make_unique<Ui::OnlineTradePage>())
{
    ui->setupUi(this);

    // Registry: device number, address, port. The selected row stays
    // highlighted when the list loses the focus, since the buttons beside it
    // act on that row.
    ui->lvClocks->setColumnWidth(1, 120);
    ui->lvClocks->setColumnWidth(2, 100);
    QPalette registryPalette = ui->lvClocks->palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        registryPalette.setColor(QPalette::Inactive, role, registryPalette.color(QPalette::Active, role));
    ui->lvClocks->setPalette(registryPalette);

    // Card-read types: the key of each item is the value exchanged with the
    // terminal.
    setItemKeys(ui->dbReadCardType, {0, 1});

    onClick(ui->Button15, this, &OnlineTradePage::Button15Click);
    onClick(ui->Button16, this, &OnlineTradePage::Button16Click);
    onClick(ui->btnLaunch, this, &OnlineTradePage::btnLaunchClick);
    onClick(ui->btnStop, this, &OnlineTradePage::btnStopClick);

    tradeLog_ = new MemoLog(ui->Memo3);
    watchTradeLibrary();
}

OnlineTradePage::~OnlineTradePage() = default;

void OnlineTradePage::clearLogs()
{
    tradeLog_->clear();
}

// The library's calls for this thread (trade requests, outcomes) wait until
// the thread runs them; its descriptor is readable meanwhile.
void OnlineTradePage::watchTradeLibrary()
{
    const int fd = tradeLibrary().TillwireEventFd();
    if (fd < 0)
        return;
    tradeEvents_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(tradeEvents_, &QSocketNotifier::activated, this, [] { tradeLibrary().TillwireDispatch(); });
}

void OnlineTradePage::Button15Click()
{
    TfrmDlgClock dialog(context().dialogOwner());
    if (dialog.exec() != QDialog::Accepted)
        return;
    auto *row = new QTreeWidgetItem(ui->lvClocks);
    row->setText(0, dialog.clockIdText());
    row->setText(1, dialog.ipText());
    row->setText(2, dialog.portText());
}

void OnlineTradePage::Button16Click()
{
    // The selected row only: a row can be current without being selected.
    const QList<QTreeWidgetItem *> selected = ui->lvClocks->selectedItems();
    if (!selected.isEmpty())
        delete selected.first();
}

void OnlineTradePage::btnLaunchClick()
{
    const int rowCount = ui->lvClocks->topLevelItemCount();
    if (rowCount == 0) {
        showMessage(QStringLiteral("请先登记设备"));
        return;
    }

    // Every row is converted before anything is launched: a cell that is not
    // an integer ends the start with the conversion error.
    std::vector<TTOnlineClock> clocks(static_cast<std::size_t>(rowCount));
    for (int i = 0; i < rowCount; ++i) {
        const QTreeWidgetItem *row = ui->lvClocks->topLevelItem(i);
        TTOnlineClock &clock = clocks[static_cast<std::size_t>(i)];
        std::memset(&clock, 0, sizeof clock);
        clock.ClockNo = static_cast<uint32_t>(strToInt(row->text(0)));
        // The dialog refuses addresses longer than the field; its last byte
        // stays a terminator in any case.
        toCp936Field(row->text(1), clock.IP, sizeof clock.IP - 1);
        clock.Port = static_cast<uint32_t>(strToInt(row->text(2)));
    }
    std::vector<TTOnlineClock *> pointers;
    pointers.reserve(clocks.size());
    for (TTOnlineClock &clock : clocks)
        pointers.push_back(&clock);

    const int32_t port = strToIntDef(ui->Edit1->text(), kDefaultTradePort);
    // The library copies the records during the call.
    if (tradeLibrary().LaunchOnline(pointers.data(), rowCount - 1, port, &TradeRequestCallback,
                                    &TradeResultCallback, nullptr)) {
        tradeLog_->append(QStringLiteral("开启联机交易成功...\r\n"));
        ui->btnLaunch->setEnabled(false);
        ui->btnStop->setEnabled(true);
    }
}

void OnlineTradePage::btnStopClick()
{
    // The server settles every pending trade first (up to about ten seconds
    // after the last one); their outcomes are logged meanwhile.
    HourglassCursor hourglass;
    if (tradeLibrary().StopOnline()) {
        tradeLog_->append(QStringLiteral("停止联机交易成功...\r\n"));
        ui->btnLaunch->setEnabled(true);
        ui->btnStop->setEnabled(false);
    }
}
