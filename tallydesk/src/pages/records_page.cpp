#include "pages/records_page.h"

#include "core/convert.h"
#include "core/csv_export_dialog.h"
#include "core/dialogs.h"
#include "core/handler.h"
#include "core/memo_log.h"
#include "core/record_rows.h"
#include "core/sdk.h"
#include "core/text_codec.h"
#include "ui_records_page.h"

#include <tallydesk/device/model_families.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>

using namespace tallydesk;

namespace {

// The TClockInfo handed to the library with every collection. It lives as
// long as the program, since the library may keep the pointer after the
// call; each collection overwrites it.
CollectionClockInfo &programClockInfo()
{
    static CollectionClockInfo info;
    return info;
}

// Describes the link the console has open, from the connection group.
TClockInfo *describeLink(const LinkFields &fields)
{
    const int32_t clockId = strToIntDef(fields.clockId, 0);
    if (fields.serial)
        return programClockInfo().setSerial(clockId, fields.comIndex + 1, strToIntDef(fields.baudRate, 0));
    return programClockInfo().setNetwork(clockId, toCp936(fields.ip), strToIntDef(fields.port, 0));
}

// False once a collected record could not be stored: the collection
// callback then asks the library to stop.
std::atomic<bool> collectionGoesOn{true};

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
    if (collectedStore_ && !collectedStore_->add(CollectedRow(record)))
        collectionGoesOn = false;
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
    TClockInfo *info = describeLink(context().linkFields());
    // The window keeps handling events while the records come in; the
    // page's own buttons wait until the collection is over.
    setButtonsEnabled(false);
    storeError_.clear();
    collectionGoesOn = true;
    if (journal::Journal *const journal = this->journal())
        collectedStore_.emplace(*journal);
    struct Reenable {
        RecordsPage *page;
        ~Reenable()
        {
            // Also when the collection ended by an exception: no rows or
            // transaction are left over for the next one.
            page->collectedStore_.reset();
            page->setButtonsEnabled(true);
        }
    } reenable{this};
    const int32_t collected = sdk().ReadAllRecord(link(), info, &RecordsPage::onCollectedRecord,
                                                     &RecordsPage::onCollectProgress);
    if (collectedStore_ && !collectedStore_->finish())
        storeError_ = collectedStore_->error();
    recordLog_->append(collectedSummary(collected));
    if (!storeError_.isEmpty())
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
    storeError_.clear();
    const RecordRecovery::End end = recovery_.run(
        link(), [&](std::span<const TConsumeRecord> records) { return processRecoveryBatch(records, recovery); });
    if (end == RecordRecovery::End::LimitReached)
        recordLog_->append(QString::asprintf("补采记录已达%d条上限,停止补采", recovery_.limit()));
    else if (end == RecordRecovery::End::Repeated)
        recordLog_->append(QStringLiteral("终端重复发送同一批记录,停止补采"));
    if (!storeError_.isEmpty())
        recordLog_->append(QStringLiteral("补采中止：记录未能存入数据库（") + storeError_
                           + QStringLiteral("），此前存入的记录仍在"));
    recordLog_->append(recoverySummary(recovery_.records()));
}

bool RecordsPage::processRecoveryBatch(std::span<const TConsumeRecord> records, Recovery &recovery)
{
    journal::Journal *const journal = this->journal();
    std::vector<journal::RecordRow> rows;
    // The batch's lines go to the log as one text, "\n" between them.
    QByteArray &lines = recovery.lines;
    lines.resize(0);
    auto show = [&] {
        if (!lines.isEmpty())
            recordLog_->appendUtf8(lines);
        lines.resize(0);
    };
    auto newLine = [&]() -> QByteArray & {
        if (!lines.isEmpty())
            lines.append('\n');
        return lines;
    };
    for (const TConsumeRecord &record : records) {
        if (!recoveredTimeReads(record)) {
            appendUnreadableTimeLine(newLine(), record);
            if (journal)
                rows.push_back(RecoveredRow(recovery.model, strToIntDef(recovery.clockIdText, 0), record));
            continue;
        }
        if (!recovery.deviceNumber) {
            show(); // the conversion ends the recovery when the text is not a number
            recovery.deviceNumber = strToInt(recovery.clockIdText);
        }
        appendRecoveredLine(newLine(), recovery.model, *recovery.deviceNumber, record, decoded_);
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
