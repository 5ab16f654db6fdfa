#include "pages/records_page.h"

#include "core/convert.h"
#include "core/csv_export_dialog.h"
#include "core/dialogs.h"
#include "core/handler.h"
#include "core/log_line.h"
#include "core/memo_log.h"
#include "core/record_rows.h"
#include "core/sdk.h"
#include "core/text_codec.h"
#include "ui_records_page.h"

#include <tallydesk/device/model_families.h>
#include <tallydesk/device/record_decoder.h>
#include <tallydesk/device/record_time.h>
#include <tallydesk/device/record_values.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace tallydesk;

namespace {

// A counted string as the library reads the text fields of TClockInfo: the
// pointer is to the first character of a zero-terminated text, preceded in
// memory by its 32-bit length and, before that, a 32-bit reference count.
// An empty text is a null pointer.
const char *newCountedText(const QByteArray &text)
{
    if (text.isEmpty())
        return nullptr;
    const auto length = static_cast<std::size_t>(text.size());
    auto *block = static_cast<char *>(std::malloc(2 * sizeof(int32_t) + length + 1));
    if (!block)
        throw std::bad_alloc();
    const int32_t header[2] = {1, static_cast<int32_t>(length)};
    std::memcpy(block, header, sizeof header);
    std::memcpy(block + sizeof header, text.constData(), length + 1);
    return block + sizeof header;
}

void releaseCountedText(const char *text)
{
    if (text)
        std::free(const_cast<char *>(text) - 2 * sizeof(int32_t));
}

// The TClockInfo handed to the library with every collection. It lives as
// long as the program, since the library may keep the pointer after the
// call; each collection overwrites it, releasing the texts it held.
class ProgramClockInfo {
public:
    ~ProgramClockInfo() { release(); }

    TClockInfo *replace(const TClockInfo &fresh)
    {
        release();
        info_ = fresh;
        return &info_;
    }

private:
    void release()
    {
        releaseCountedText(info_.IPAddress);
        releaseCountedText(info_.Reserved104);
        releaseCountedText(info_.Reserved108);
        std::memset(&info_, 0, sizeof info_);
    }

    TClockInfo info_{};
};

ProgramClockInfo &programClockInfo()
{
    static ProgramClockInfo info;
    return info;
}

// Describes the link the console has open, from the connection group.
TClockInfo buildClockInfo(const LinkFields &fields)
{
    TClockInfo info;
    std::memset(&info, 0, sizeof info);
    if (fields.serial) {
        info.LinkType = 0;
        info.ComPort = fields.comIndex + 1;
        info.BaudRate = strToIntDef(fields.baudRate, 0);
    } else {
        info.LinkType = 1;
        info.IPAddress = newCountedText(toCp936(fields.ip));
        info.Port = strToIntDef(fields.port, 0);
    }
    info.ClockId = strToIntDef(fields.clockId, 0);
    return info;
}

// Whether the first `count` records (at most a batch) of two batches are the same bytes.
// False once a collected record could not be stored: the collection
// callback then asks the library to stop.
std::atomic<bool> collectionGoesOn{true};

bool sameRecords(const RecordsPage::Batch &a, const RecordsPage::Batch &b, int32_t count)
{
    const auto n = static_cast<std::size_t>(std::clamp<int32_t>(count, 0, RecordsPage::kRecoveryBatch));
    return std::memcmp(a.data(), b.data(), n * sizeof(TConsumeRecord)) == 0;
}

} // namespace

RecordsPage::RecordsPage(ConsoleContext &context, QWidget *parent)
    : ConsolePage(context, parent)
    , ui(std::make_unique<Ui::RecordsPage>())
{
    ui->setupUi(this);
    recordLog_ = new MemoLog(ui->Memo1);
    journal::ExportFilter rows;
    rows.kinds = {journal::RecordKind::Collected, journal::RecordKind::Recovered};
    keepLogInJournal(*ui->Memo1, *recordLog_, rows);

    onClick(ui->Button10, this, &RecordsPage::Button10Click);
    onClick(ui->Button11, this, &RecordsPage::Button11Click);
    onClick(ui->Button31, this, &RecordsPage::Button31Click);
}

RecordsPage::~RecordsPage() = default;

void RecordsPage::clearLogs()
{
    recordLog_->clear();
}

void RecordsPage::setButtonsEnabled(bool enabled)
{
    ui->Button10->setEnabled(enabled);
    ui->Button11->setEnabled(enabled);
    ui->Button31->setEnabled(enabled);
}

void RecordsPage::appendCollectedLine(QByteArray &out, const TCollectedRecord &record)
{
    // The integers are read by value: the record is packed.
    LogLine line(out);
    line.number(record.RecordNo).text(',').cp936Field(record.CardNo).text(',').cp936Field(record.TradeTime);
    // Then the integers, the eighth field of the line left empty.
    const int32_t numbers[] = {record.Amount, record.Balance, record.ClockId, record.TradeType};
    for (int32_t n : numbers)
        line.text(',').number(n);
    line.text(",,").number(record.TradeSerial).text(',').number(record.CardSerial);
}

TBool TARNWICK_API RecordsPage::onCollectedRecord(int32_t, TCollectedRecord *record)
{
    if (!record)
        return 1;
    // The line is made here, while the record is still the library's to
    // read; the page gets it on the GUI thread. The bytes are used again for
    // the next record: on the GUI thread the page takes the line before
    // post() returns, so the copy handed over has let go of them by then.
    thread_local QByteArray line;
    line.resize(0);
    appendCollectedLine(line, *record);
    CallbackRoute<RecordsPage>::post(
        [line = line, record = *record](RecordsPage &page) { page.takeCollected(line, record); });
    // A record that cannot be stored ends the collection.
    return collectionGoesOn.load() ? 1 : 0;
}

void RecordsPage::takeCollected(const QByteArray &line, const TCollectedRecord &record)
{
    recordLog_->appendUtf8(line);
    if (!journal() || !storeError_.isEmpty())
        return;
    collectedRows_.push_back(CollectedRow(record));
    if (collectedRows_.size() >= kCollectedRowsPerCommit)
        storeCollected();
}

bool RecordsPage::storeCollected()
{
    journal::Journal *const journal = this->journal();
    if (!journal || !storeError_.isEmpty())
        return storeError_.isEmpty();
    if (collectedTicket_.valid()) {
        const journal::StoreResult result = collectedTicket_.wait();
        collectedTicket_ = {};
        if (!result.ok) {
            storeError_ = result.error;
            collectionGoesOn = false;
            collectedRows_.clear();
            return false;
        }
    }
    if (!collectedRows_.empty()) {
        collectedTicket_ = journal->store(std::move(collectedRows_));
        collectedRows_ = {};
    }
    return true;
}

bool RecordsPage::finishCollectedStores()
{
    // The rows still gathered, then the wait for their transaction.
    return storeCollected() && storeCollected();
}

void TARNWICK_API RecordsPage::onCollectProgress(int32_t, int32_t)
{
    // Lets the window repaint and show the lines so far; the library calls
    // this a few times per second at most.
    QThread::msleep(100);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void RecordsPage::Button10Click()
{
    if (!requireLink(LinkCheck::Plain))
        return;
    TClockInfo *info = programClockInfo().replace(buildClockInfo(context().linkFields()));
    // The window keeps handling events while the records come in; the
    // page's own buttons wait until the collection is over.
    setButtonsEnabled(false);
    storeError_.clear();
    collectionGoesOn = true;
    struct Reenable {
        RecordsPage *page;
        ~Reenable()
        {
            // Also when the collection ended by an exception: no rows or
            // transaction are left over for the next one.
            page->collectedRows_.clear();
            page->collectedTicket_ = {};
            page->setButtonsEnabled(true);
        }
    } reenable{this};
    const int32_t collected = sdk().ReadAllRecord(link(), info, &RecordsPage::onCollectedRecord,
                                                     &RecordsPage::onCollectProgress);
    const bool stored = finishCollectedStores();
    recordLog_->append(QStringLiteral("共采集数据") + QString::number(collected) + QStringLiteral("条！"));
    if (!stored)
        recordLog_->append(QStringLiteral("采集中止：记录未能存入数据库（") + storeError_
                           + QStringLiteral("），此前存入的记录仍在"));
}

void RecordsPage::Button11Click()
{
    if (!requireLink(LinkCheck::Plain))
        return;
    if (!dialogs().question(QStringLiteral("确认要清除记录吗？"), QStringLiteral("询问")))
        return;
    if (sdk().ClearAllReadCard(link()).succeeded())
        showMessage(QStringLiteral("清除所有记录成功！"));
}

void RecordsPage::Button31Click()
{
    if (!requireLink(LinkCheck::Exclaimed))
        return;
    TerminalModel info;
    if (readModel(info) && device::OldFirmwareModels.Contains(info.model)) {
        showMessage(QStringLiteral("旧版本设备不支持补采集功能"));
        return;
    }

    Recovery recovery;
    recovery.model = info.model;
    recovery.clockIdText = context().linkFields().clockId;
    int32_t count = kRecoveryBatch;
    storeError_.clear();
    if (sdk().RecoveryRecord(link(), 1, &count, batch_.data()).succeeded() && processRecoveryBatch(count, recovery)) {
        while (count > 0) {
            if (recovery.counter >= recoveryLimit_) {
                // No terminal holds this many records: one that goes on
                // delivering is not emptying its store.
                recordLog_->append(QString::asprintf("补采记录已达%d条上限,停止补采", recoveryLimit_));
                break;
            }
            previousBatch_ = batch_;
            const int32_t previousCount = count;
            count = kRecoveryBatch;
            if (sdk().RecoveryRecord(link(), 2, &count, batch_.data()).succeeded()) {
                if (count > 0 && count == previousCount && sameRecords(batch_, previousBatch_, count)) {
                    // Phase 2 moves on to the next batch; the same batch
                    // again means the terminal does not.
                    recordLog_->append(QStringLiteral("终端重复发送同一批记录,停止补采"));
                    break;
                }
                // A batch not stored is not moved on from: the terminal
                // still has it for the next recovery.
                if (!processRecoveryBatch(count, recovery))
                    break;
                continue;
            }
            // A failed phase 2 is retried with phase 3, which delivers the
            // lost batch again; the first success ends the retries, since a
            // further phase 3 would deliver the same records once more. When
            // every retry fails the terminal is not answering usefully and
            // the recovery ends with what it has.
            bool retried = false;
            for (int tries = 0; tries < kRecoveryRetries && !retried; ++tries) {
                count = kRecoveryBatch;
                if (sdk().RecoveryRecord(link(), 3, &count, batch_.data()).succeeded())
                    retried = true;
            }
            if (!retried || !processRecoveryBatch(count, recovery))
                break;
        }
    }
    if (!storeError_.isEmpty())
        recordLog_->append(QStringLiteral("补采中止：记录未能存入数据库（") + storeError_
                           + QStringLiteral("），此前存入的记录仍在"));
    recordLog_->append(QString::asprintf("补采记录完成,已获取[%d]条记录", recovery.counter));
}

bool RecordsPage::processRecoveryBatch(int32_t count, Recovery &recovery)
{
    // The buffer holds kRecoveryBatch records: a larger count is read as a
    // full buffer, a negative one as none.
    const int records = std::clamp<int32_t>(count, 0, kRecoveryBatch);
    journal::Journal *const journal = this->journal();
    std::vector<journal::RecordRow> rows;
    // The batch's lines go to the log as one text, "\n" between them.
    QByteArray &lines = recovery.lines;
    lines.resize(0);
    LogLine out(lines);
    bool started = false; // a line is in `lines`
    auto show = [&] {
        out.flush();
        if (started)
            recordLog_->appendUtf8(lines);
        lines.resize(0);
        started = false;
    };
    auto newLine = [&]() -> LogLine & {
        if (started)
            out.text('\n');
        started = true;
        return out;
    };
    for (int i = 0; i < records; ++i) {
        const TConsumeRecord &record = batch_[static_cast<std::size_t>(i)];
        ++recovery.counter;
        const std::string_view timeBytes = device::RecordText(record.TradeTime);
        if (!device::ParseRecordTime(timeBytes)) {
            newLine().text("补采记录时间异常：").cp936(timeBytes.data(), timeBytes.size());
            if (journal)
                rows.push_back(RecoveredRow(recovery.model, strToIntDef(recovery.clockIdText, 0), record));
            continue;
        }
        if (!recovery.deviceNumber) {
            show(); // the conversion ends the recovery when the text is not a number
            recovery.deviceNumber = strToInt(recovery.clockIdText);
        }
        device::DecodeTradeRecord(recovery.model, *recovery.deviceNumber, &record, decoded_);
        newLine().cp936(timeBytes.data(), timeBytes.size()).text(',').cp936Field(decoded_.CardNo).text(',');
        out.number(decoded_.CardCount);
        // "%f" with two decimals: the decoded amounts are whole cents
        // (MoneyFromCents), so their cents are exact and written as such.
        for (double amount : {decoded_.Consumption, decoded_.TradeAmount, decoded_.SubsidyBalance})
            out.text(',').cents(std::llround(amount * 100));
        out.text(',').number(decoded_.TypeCode);
        if (journal)
            rows.push_back(RecoveredRow(recovery.model, *recovery.deviceNumber, record));
    }
    show();
    if (!journal || rows.empty())
        return true;
    const journal::StoreResult result = journal->storeNow(std::move(rows));
    if (!result.ok)
        storeError_ = result.error;
    return result.ok;
}
