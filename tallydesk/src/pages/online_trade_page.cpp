#include "pages/online_trade_page.h"

#include "core/clock.h"
#include "core/combo_boxes.h"
#include "core/convert.h"
#include "core/csv_export_dialog.h"
#include "core/dialogs.h"
#include "core/handler.h"
#include "core/kept_settings.h"
#include "core/memo_log.h"
#include "core/program_folder.h"
#include "core/qr_request.h"
#include "core/sdk.h"
#include "core/setting_choices.h"
#include "core/text_codec.h"
#include "core/trade_library.h"
#include "dialogs/clock_dialog.h"
#include "ui_online_trade_page.h"

#include <tallydesk/journal/journal.h>

#include <QDir>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QPalette>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringBuilder>
#include <QTimer>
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

// The journal's row of a request (the serial is the answer's).
journal::TradeRow tradeRow(const TTradeRequest &request, uint32_t serial, uint32_t balance)
{
    journal::TradeRow row;
    row.device = static_cast<int32_t>(request.ClockNo);
    row.card = fromCp936Field(request.CardNo);
    row.amountCents = request.Amount;
    row.balanceCents = balance;
    row.serial = serial;
    row.address = fromCp936Field(request.DeviceIP);
    return row;
}

// Hands a trade to the journal of the page, without waiting for it: a
// payment does not wait for its report.
template <typename Fn> void journalTrade(Fn fn)
{
    OnlineTradePage::Route::post([fn = std::move(fn)](OnlineTradePage &page) {
        if (journal::Journal *journal = page.tradeJournal())
            fn(*journal);
    });
}

// Runs the event loop for `ms` milliseconds, so the window stays live during
// a pause; false when the page went away meanwhile.
bool pauseLive(const QPointer<OnlineTradePage> &page, int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return !page.isNull();
}

// The PC's own IPv4 address: the first of its interfaces beyond loopback,
// empty when it has none. Read from the interfaces, nothing is sent.
QString ownIPv4Address()
{
    for (const QHostAddress &address : QNetworkInterface::allAddresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString();
    return {};
}

} // namespace

// A short link to one registered terminal, closed on every way out of the
// handler that opened it.
class OnlineTradePage::TerminalLink {
public:
    TerminalLink() = default;
    ~TerminalLink()
    {
        if (handle != 0)
            sdk().CloseClientSocket(handle);
    }
    TerminalLink(const TerminalLink &) = delete;
    TerminalLink &operator=(const TerminalLink &) = delete;

    int32_t handle = 0;
};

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
    journal::TradeRow row = tradeRow(*request, answer->TradeSerial, answer->Balance);
    row.requestedAt = at;
    journalTrade([row](journal::Journal &journal) { journal.tradeApproved(row); });
    *accept = 1;
}

void TILLWIRE_CALL TradeResultCallback(TTradeRequest *request, int32_t confirmed, uint8_t *flag)
{
    const bool success = static_cast<uint8_t>(confirmed) != 0;
    appendToLog(formatTime(now()) % QStringLiteral("交易") % QString::number(request->TradeSerial)
                % (success ? QStringLiteral("交易成功\r\n") : QStringLiteral("交易失败\r\n")) % requestLines(*request)
                % QString(65, QLatin1Char('-')) % QStringLiteral("\r\n"));
    const journal::TradeRow row = tradeRow(*request, request->TradeSerial, 0);
    journalTrade([row, success](journal::Journal &journal) { journal.tradeSettled(row, success, now()); });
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

    // The trade modes and card-read types, shared with the command line's
    // checks; the index of a trade mode and the key of a card-read type are
    // the values exchanged with the terminal. Nothing is chosen at start.
    ui->cbsta->addItems(choices::tradeModes());
    ui->cbsta->setCurrentIndex(-1);
    const QStringList &cardReadTypes = choices::cardReadTypes();
    for (int code = 0; code < cardReadTypes.size(); ++code)
        ui->dbReadCardType->addItem(cardReadTypes[code], code);
    ui->dbReadCardType->setCurrentIndex(-1);
    // The trade mode box takes typed text, which chooses no mode.
    makeEditableChoice(ui->cbsta);

    onClick(ui->Button15, this, &OnlineTradePage::Button15Click);
    onClick(ui->Button16, this, &OnlineTradePage::Button16Click);
    onClick(ui->btnLaunch, this, &OnlineTradePage::btnLaunchClick);
    onClick(ui->btnStop, this, &OnlineTradePage::btnStopClick);
    onClick(ui->BitBtn2, this, &OnlineTradePage::BitBtn2Click);
    onClick(ui->BitBtn5, this, &OnlineTradePage::BitBtn5Click);
    onClick(ui->btnSetOnlineIP, this, &OnlineTradePage::btnSetOnlineIPClick);
    onClick(ui->Button28, this, &OnlineTradePage::Button28Click);
    onClick(ui->Button32, this, &OnlineTradePage::Button32Click);
    onClick(ui->Button25, this, &OnlineTradePage::Button25Click);

    tradeLog_ = new MemoLog(ui->Memo3);
    journal::ExportFilter rows;
    rows.table = journal::ExportFilter::Table::Trades;
    keepLogInJournal(*ui->Memo3, *tradeLog_, rows);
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

void OnlineTradePage::keepFields(KeptFields &fields)
{
    fields.rows(QStringLiteral("trade/terminals"), ui->lvClocks, kept::isTradeTerminal);
    fields.text(QStringLiteral("trade/port"), ui->Edit1, kept::isPort);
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

// Opens a link to the selected registry row and proves that its terminal
// answers. Nothing selected, or no link: false, silently. A terminal that
// does not answer: false, with "连机失败" in Label11 when `showState`; on
// success Label11 is emptied then. A port or device number that is no
// integer ends the handler with the conversion error; the link, once open,
// is closed by its owner in any case.
bool OnlineTradePage::openTerminal(TerminalLink &link, bool showState)
{
    const QList<QTreeWidgetItem *> selected = ui->lvClocks->selectedItems();
    if (selected.isEmpty())
        return false;
    const QTreeWidgetItem *row = selected.first();
    const int32_t port = strToInt(row->text(2));
    link.handle = sdk().OpenClientSocket(toCp936(row->text(1)).constData(), port);
    if (link.handle == 0)
        return false;
    const int32_t clockNo = strToInt(row->text(0));
    double scratch = 0;
    if (!sdk().CallClock(link.handle, clockNo).succeeded()
        || !sdk().ReadClockTime(link.handle, &scratch).succeeded()) {
        if (showState)
            ui->Label11->setText(QStringLiteral("连机失败"));
        return false;
    }
    if (showState)
        ui->Label11->clear();
    return true;
}

void OnlineTradePage::BitBtn2Click()
{
    TerminalLink link;
    if (!openTerminal(link, true))
        return;
    FTradeMode = chosenIndex(ui->cbsta);
    if (FTradeMode == -1) {
        showMessage(QStringLiteral("请选择交易方式"));
        return;
    }
    QString status = sdk().SetWorkModelSta(link.handle, FWorkModel, FTradeMode).succeeded()
                         ? QStringLiteral("交易方式设置成功，")
                         : QStringLiteral("交易方式设置失败，");
    // The trade mode stays written when no card-read type is chosen.
    const int32_t cardType = selectedKey(ui->dbReadCardType, -1);
    if (cardType == -1) {
        showMessage(QStringLiteral("请选择读卡方式"));
        return;
    }
    status += sdk().SetRealTimeCardType(link.handle, cardType).succeeded()
                  ? QStringLiteral("设置机具读卡方式成功，")
                  : QStringLiteral("设置机具读卡方式失败，");
    ui->Label11->setText(status);
}

void OnlineTradePage::BitBtn5Click()
{
    HourglassCursor hourglass;
    TerminalLink link;
    if (!openTerminal(link, true))
        return;
    QString status;
    if (sdk().GetCurrentWorkModelSta(link.handle, &FWorkModel, &FTradeMode).succeeded()) {
        // A mode the box does not list selects nothing.
        if (FTradeMode >= 0 && FTradeMode < ui->cbsta->count())
            selectItem(ui->cbsta, FTradeMode);
        else
            showText(ui->cbsta, QString());
        status = QStringLiteral("读取交易方式成功，");
    } else {
        showText(ui->cbsta, QString());
        status = QStringLiteral("读取交易方式失败，");
    }
    int32_t cardType = 0;
    if (sdk().ReadRealTimeCardType(link.handle, &cardType).succeeded()) {
        if (!selectKey(ui->dbReadCardType, cardType))
            ui->dbReadCardType->setCurrentIndex(-1);
        status += QStringLiteral("读取读卡方式成功，");
    } else {
        ui->dbReadCardType->setCurrentIndex(-1);
        status += QStringLiteral("读取读卡方式失败，");
    }
    ui->Label11->setText(status);
}

// The device library has no call that stores the trade server's address in a
// terminal, so nothing is written: after proving the terminal answers, the
// operator is told so, with the address and port to set at the terminal.
void OnlineTradePage::btnSetOnlineIPClick()
{
    {
        TerminalLink link;
        if (!openTerminal(link, false))
            return;
    }
    const QString ip = ownIPv4Address();
    dialogs().warning(messageLines(
        {QStringLiteral("未写入设备：设备库没有设置联机交易IP和端口的功能。"),
         QStringLiteral("请在设备上设置联机交易服务器：IP ") + (ip.isEmpty() ? QStringLiteral("（本机IP未知）") : ip)
             + QStringLiteral("，端口 ") + ui->Edit1->text()}));
}

void OnlineTradePage::Button28Click()
{
    TerminalLink link;
    if (!openTerminal(link, true))
        return;
    // The factor as typed: not trimmed, not checked, possibly empty.
    const QByteArray factor = toCp936(ui->Edit15->text());
    ui->Label11->setText(sdk().SetQRCodeKey(link.handle, factor.constData()).succeeded()
                             ? QStringLiteral("二维码加密因子设置成功，")
                             : QStringLiteral("二维码加密因子设置失败，"));
}

OnlineTradePage::SearchPauses &OnlineTradePage::searchPauses()
{
    static SearchPauses pauses;
    return pauses;
}

void OnlineTradePage::Button32Click()
{
    // The window stays live during the pauses, so the page may go away (or
    // the search be started again) before this returns.
    const QPointer<OnlineTradePage> self(this);
    std::vector<TLanDevice> devices(TARNWICK_MAX_LAN_DEVICES);
    int32_t count = 0;
    if (sdk().SearchLanDevice(devices.data(), &count).succeeded()) {
        tradeLog_->append(QStringLiteral("共搜索到 %1 台机").arg(count));
        // Never more records than the buffer holds, whatever the count says.
        const int listed = std::clamp<int32_t>(count, 0, TARNWICK_MAX_LAN_DEVICES);
        for (int i = 0; i < listed; ++i) {
            const TLanDevice &found = devices[static_cast<std::size_t>(i)];
            tradeLog_->append(QStringLiteral("ip:%1 port:%2 id:%3 model:%4")
                                  .arg(fromCp936Field(found.IP))
                                  .arg(found.Port)
                                  .arg(found.ClockNo)
                                  .arg(found.Model));
            if (!pauseLive(self, searchPauses().perTerminalMs))
                return;
        }
    }
    QCoreApplication::processEvents();
    // In steps, so that a page that goes away ends the pause soon.
    constexpr int kStepMs = 50;
    for (int waited = 0; waited < searchPauses().afterListMs; waited += kStepMs)
        if (!pauseLive(self, kStepMs))
            return;
}

void OnlineTradePage::Button25Click()
{
    // The sample request, whose factor is the default of Edit15.
    const QString fileName = QDir(programFolder()).filePath(QStringLiteral("meal.bmp"));
    switch (writeConsumptionQrCode(ConsumptionQrRequest{}, fileName)) {
    case QrImageResult::NoContent:
        showMessage(QStringLiteral("获取消费二维码失败"));
        return;
    case QrImageResult::NotWritten:
        showMessage(QStringLiteral("生成消费二维码失败"));
        return;
    case QrImageResult::Written:
        break;
    }
    // Read from the file itself: a pixmap loaded by name may come from the
    // pixmap cache, which can hold the previous picture of the same file.
    QImage picture;
    if (!picture.load(fileName)) {
        dialogs().conversionError(QStringLiteral("Bitmap image is not valid"));
        return;
    }
    ui->Image1->setPixmap(QPixmap::fromImage(picture));
}
