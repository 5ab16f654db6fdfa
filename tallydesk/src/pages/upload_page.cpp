#include "pages/upload_page.h"

#include "core/convert.h"
#include "core/csv_export_dialog.h"
#include "core/handler.h"
#include "core/kept_settings.h"
#include "core/log_line.h"
#include "core/memo_log.h"
#include "core/record_rows.h"
#include "core/sdk.h"
#include "core/text_codec.h"
#include "ui_upload_page.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QThread>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <tallydesk/journal/journal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>

using namespace tallydesk;

namespace {

enum Column { kClockId = 0, kSerial = 1, kIp = 2, kPort = 3, kState = 4 };

constexpr std::size_t kSerialBlockSize = 17;
constexpr int32_t kLoginReply = 2;
constexpr uint8_t kTakenReply = 1;
constexpr uint8_t kNotTakenReply = 0;

// Lines handed to the window and not yet in Memo4. A record callback from
// another thread waits while too many lines are on the way: a listener
// faster than the window then slows its terminals down (their records stay
// with them until acknowledged) instead of piling up in the console's event
// queue. Stopping the listener, or the page going away, lets every waiting
// callback go, so the GUI thread never waits for a callback that waits for
// it.
class WindowBacklog {
public:
    static constexpr std::size_t kLimit = 8192;

    // A new page: nothing is on the way to it.
    void reset()
    {
        std::lock_guard lock(mutex_);
        pending_ = 0;
        released_ = false;
    }
    void setReleased(bool released)
    {
        std::lock_guard lock(mutex_);
        released_ = released;
        room_.notify_all();
    }
    // `n` lines set out for the window (once there is room, when `wait`).
    void enter(std::size_t n, bool wait)
    {
        std::unique_lock lock(mutex_);
        if (wait)
            room_.wait(lock, [&] { return released_ || pending_ < kLimit; });
        pending_ += n;
    }
    // `n` lines have reached Memo4.
    void leave(std::size_t n)
    {
        std::lock_guard lock(mutex_);
        pending_ -= std::min(n, pending_);
        room_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable room_;
    std::size_t pending_ = 0; // lines posted, not yet in Memo4
    bool released_ = false;
};

WindowBacklog &backlog()
{
    static WindowBacklog b;
    return b;
}

// The journal of the page that runs the listener, for the callbacks on the
// library's threads. The journal outlives the page, and the page stops the
// listener (waiting for running callbacks) before it lets go of it.
std::atomic<journal::Journal *> &uploadJournal()
{
    static std::atomic<journal::Journal *> current{nullptr};
    return current;
}

// Keeps the uploaded rows; true when they are stored (or there is no
// journal), so the terminal may let go of them. When not, the terminal
// keeps them and sends them again: the journal reports why once, through
// the page, not per record.
bool keep(std::vector<journal::RecordRow> rows)
{
    journal::Journal *journal = uploadJournal().load();
    return !journal || journal->storeNow(std::move(rows)).ok;
}

bool onGuiThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Hands `n` lines (UTF-8, "\n" between them) to the page, in arrival
// order; from another thread, once there is room.
void postLines(QByteArray lines, std::size_t n)
{
    backlog().enter(n, !onGuiThread());
    UploadPage::Route::post([lines = std::move(lines), n](UploadPage &page) {
        page.appendLines(lines);
        backlog().leave(n);
    });
}

} // namespace

namespace tallydesk {

QString UploadSerialText(const char *serialBlock)
{
    return fromCp936(serialBlock, kSerialBlockSize);
}

void AppendUploadRecordLine(QByteArray &out, int32_t clockId, const TConsumeRecord &r)
{
    // Straight into UTF-8, the log view's own form: a listener delivering
    // hundreds of thousands of records a second feels every intermediate
    // text. The integers are read by value: the record is packed.
    LogLine line(out);
    line.text("机号：").number(clockId).text(";收到记录,卡号:").cp936Field(r.CardNo);
    line.text(",序列号:").cp936Field(r.SerialNo).text(",时间:").cp936Field(r.TradeTime);
    const struct {
        const char *label;
        int32_t value;
    } numbers[] = {{",消费:", r.ConsumeAmount},      {",现金余额:", r.CashBalance},
                   {",现金卡次:", r.CashCardCount},  {",交易类型:", r.TradeType},
                   {",补贴卡次:", r.SubsidyCardCount}, {",补贴余额:", r.SubsidyBalance}};
    for (const auto &n : numbers)
        line.text(n.label).number(n.value);
}

} // namespace tallydesk

// The callbacks copy what they received before they return (the library
// owns it). A record is taken (the reply that lets the terminal drop it)
// only once its journal transaction committed; its line then goes to the
// window, in arrival order. A record not taken is left out of the window
// too: it comes again.

void TARNWICK_API OnUploadLogin(int32_t clockId, const char *serial, const char *ip, int32_t port, int32_t *reply)
{
    const QString serialText = UploadSerialText(serial);
    const QString ipText = fromCp936(ip);
    UploadPage::Route::post([=](UploadPage &page) { page.applyLogin(clockId, serialText, ipText, port); });
    if (reply)
        *reply = kLoginReply;
}

void TARNWICK_API OnUploadState(int32_t clockId, const char *serial, int32_t state, int32_t /*reserved*/)
{
    const QString serialText = UploadSerialText(serial);
    UploadPage::Route::post([=](UploadPage &page) { page.applyState(clockId, serialText, state); });
}

void TARNWICK_API OnUploadRecords(int32_t clockId, const char *serial, int32_t /*reserved*/, int32_t count,
                                  TConsumeRecord *records, uint8_t *reply)
{
    if (records && count > 0) {
        const QString serialText = UploadSerialText(serial);
        std::vector<journal::RecordRow> rows;
        rows.reserve(static_cast<std::size_t>(count));
        for (int32_t i = 0; i < count; ++i)
            rows.push_back(UploadedRow(clockId, serialText, records[i]));
        if (!keep(std::move(rows))) {
            if (reply)
                *reply = kNotTakenReply;
            return;
        }
        QByteArray lines;
        lines.reserve(static_cast<qsizetype>(count) * 192);
        for (int32_t i = 0; i < count; ++i) {
            if (i > 0)
                lines += '\n';
            AppendUploadRecordLine(lines, clockId, records[i]);
        }
        postLines(std::move(lines), static_cast<std::size_t>(count));
    }
    if (reply)
        *reply = kTakenReply;
}

void TARNWICK_API OnUploadText(int32_t /*reserved*/, const char *serial, int32_t /*reserved2*/,
                               int32_t /*reserved3*/, const char *text, uint8_t *reply)
{
    std::vector<journal::RecordRow> rows;
    rows.push_back(UploadedTextRow(UploadSerialText(serial), text));
    if (!keep(std::move(rows))) {
        if (reply)
            *reply = kNotTakenReply;
        return;
    }
    postLines(fromCp936(text).toUtf8(), 1);
    if (reply)
        *reply = kTakenReply;
}

UploadPage::UploadPage(tallydesk::ConsoleContext &context, QWidget *parent)
    : ConsolePage(context, parent), ui(std::make_unique<Ui::UploadPage>())
{
    ui->setupUi(this);
    uploadLog_ = new tallydesk::MemoLog(ui->Memo4);
    backlog().reset();
    uploadJournal().store(journal());
    journal::ExportFilter rows;
    rows.kinds = {journal::RecordKind::Uploaded};
    keepLogInJournal(*ui->Memo4, *uploadLog_, rows);
    if (journal::Journal *journal = this->journal()) {
        // Whatever keeps the journal from writing is said once here, where
        // the uploads wait for it, and once more when it writes again.
        // The journal says it on its writer thread; the text reaches the
        // page by the route the listener's callbacks take, which also drops
        // it when the page is gone.
        healthConnection_ = connect(
            journal, &journal::Journal::healthChanged, journal,
            [](const QString &error) {
                Route::post([error](UploadPage &page) {
                    page.uploadLog_->append(error.isEmpty()
                                                ? QStringLiteral("记录数据库恢复写入，终端重发的记录将保存")
                                                : QStringLiteral("记录数据库无法写入：") + error
                                                      + QStringLiteral("（上传的记录不予确认，终端稍后重发；记录库自动重试）"));
                });
            },
            Qt::DirectConnection);
    }

    // lvClock: device number, serial number, address, port, state. Rows are
    // added as terminals log in, each with an (unused) check box; the cells
    // are drawn with grid lines.
    QTreeWidget *lvClock = ui->lvClock;
    lvClock->setColumnWidth(1, 120);
    lvClock->setColumnWidth(2, 120);
    lvClock->setStyleSheet(QStringLiteral(
        "QTreeWidget#lvClock::item { border-right: 1px solid palette(midlight);"
        " border-bottom: 1px solid palette(midlight); }"
        "QTreeWidget#lvClock::item:selected { background: palette(highlight);"
        " color: palette(highlighted-text); }"));

    onClick(ui->Button17, this, &UploadPage::Button17Click);
    onClick(ui->Button18, this, &UploadPage::Button18Click);
    onClick(ui->btnStart, this, &UploadPage::btnStartClick);
    onClick(ui->BtnStart2, this, &UploadPage::BtnStart2Click);
    onClick(ui->BitBtn3, this, &UploadPage::BitBtn3Click);
}

UploadPage::~UploadPage()
{
    // The library's threads must not call into a window that is gone.
    backlog().setReleased(true);
    if (listenerStarted_)
        sdk().StopUpLoad();
    // A later page may have taken the listener's callbacks over.
    journal::Journal *mine = journal();
    uploadJournal().compare_exchange_strong(mine, nullptr);
    disconnect(healthConnection_);
}

void UploadPage::clearLogs()
{
    uploadLog_->clear();
}

void UploadPage::Button17Click()
{
    if (!IsConnected(link()))
        return;
    const QByteArray ip = toCp936(ui->Edit2->text().trimmed());
    const int32_t port = strToInt(ui->Edit3->text());
    const QByteArray domain;
    const bool ok = sdk().SetRemoteIP(link(), ip.constData(), port, 3, domain.constData(), 0).succeeded();
    ui->Label15->setText(ok ? QStringLiteral("设置成功") : QStringLiteral("设置失败"));
}

void UploadPage::Button18Click()
{
    if (!IsConnected(link()))
        return;
    QByteArray ip(TARNWICK_TEXT_BUFFER, '\0');
    QByteArray domain(TARNWICK_TEXT_BUFFER, '\0');
    int32_t port = 0;
    int32_t mode = 0;
    int32_t reserved = 0;
    if (!sdk().ReadRemoteIP(link(), ip.data(), &port, &mode, domain.data(), &reserved).succeeded()) {
        ui->Label15->setText(QStringLiteral("读取失败"));
        return;
    }
    ui->Edit2->setText(fromCp936(ip.constData(), TARNWICK_TEXT_BUFFER));
    ui->Edit3->setText(QString::number(port));
    ui->Label15->setText(QStringLiteral("读取成功"));
}

void UploadPage::btnStartClick()
{
    const int32_t port = strToInt(ui->Edit6->text());
    const bool started = startListener(port);
    listenerStarted_ = listenerStarted_ || started;
    ui->btnStart->setEnabled(!started);
    ui->BitBtn3->setEnabled(started);
    if (started)
        sdk().SetUpLoadProc(&OnUploadLogin, &OnUploadState, &OnUploadRecords);
}

void UploadPage::BtnStart2Click()
{
    const int32_t port = strToInt(ui->Edit6->text());
    const bool started = startListener(port);
    listenerStarted_ = listenerStarted_ || started;
    ui->BtnStart2->setEnabled(!started);
    ui->BitBtn3->setEnabled(started);
    if (started)
        sdk().SetUpLoadProcStr(&OnUploadLogin, &OnUploadState, &OnUploadText);
}

bool UploadPage::startListener(int32_t port)
{
    // A running listener is stopped first: its callbacks must not wait for
    // this thread meanwhile.
    backlog().setReleased(true);
    const bool started = sdk().StartUpLoad(port).succeeded();
    backlog().setReleased(false);
    return started;
}

bool UploadPage::listenOn(int32_t port)
{
    ui->Edit6->setText(QString::number(port));
    btnStartClick();
    return !ui->btnStart->isEnabled();
}

void UploadPage::keepFields(KeptFields &fields)
{
    fields.text(QStringLiteral("upload/port"), ui->Edit6, kept::isPort);
}

void UploadPage::BitBtn3Click()
{
    backlog().setReleased(true);
    sdk().StopUpLoad();
    backlog().setReleased(false);
    ui->btnStart->setEnabled(true);
    ui->BtnStart2->setEnabled(true);
}

QTreeWidgetItem *UploadPage::findTerminal(const QString &serial) const
{
    const int rows = ui->lvClock->topLevelItemCount();
    for (int i = 0; i < rows; ++i) {
        QTreeWidgetItem *row = ui->lvClock->topLevelItem(i);
        if (row->text(kSerial) == serial)
            return row;
    }
    return nullptr;
}

void UploadPage::applyLogin(int32_t clockId, const QString &serial, const QString &ip, int32_t port)
{
    if (QTreeWidgetItem *row = findTerminal(serial)) {
        row->setText(kClockId, QString::number(clockId));
        row->setText(kIp, ip);
        row->setText(kPort, QString::number(port));
        return;
    }
    auto *row = new QTreeWidgetItem(QStringList{QString::number(clockId), serial, ip, QString::number(port),
                                                QStringLiteral("登录")});
    row->setCheckState(kClockId, Qt::Unchecked);
    ui->lvClock->addTopLevelItem(row);
}

void UploadPage::applyState(int32_t clockId, const QString &serial, int32_t state)
{
    QTreeWidgetItem *row = findTerminal(serial);
    if (!row)
        return;
    row->setText(kClockId, QString::number(clockId));
    row->setText(kState, state == 0 ? QStringLiteral("脱机") : QStringLiteral("联机"));
}

void UploadPage::appendLines(const QByteArray &utf8Lines)
{
    // The lines of one callback as one text of the log.
    uploadLog_->appendUtf8(utf8Lines);
}
