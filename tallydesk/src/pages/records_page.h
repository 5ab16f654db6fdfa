// Page "采集数据" (TabSheet3): collects every stored record of the terminal,
// recovers records in batches and clears the record store; every line of
// output goes to Memo1, and every record collected or recovered goes into
// the journal. A record that cannot be stored ends the collection or
// recovery with the reason; what was stored before stays.
#pragma once

#include "core/callback_route.h"
#include "core/console_page.h"

#include <tallydesk/device/trade_record.h>
#include <tallydesk/journal/journal.h>
#include <tarnwick.h>

#include <QByteArray>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Ui {
class RecordsPage;
}

namespace tallydesk {
class MemoLog;
}

class RecordsPage : public tallydesk::ConsolePage {
    Q_OBJECT

public:
    // Records of one recovery call, and the buffer they arrive in.
    static constexpr int kRecoveryBatch = TARNWICK_PAGE_RECORDS;
    using Batch = std::array<TConsumeRecord, kRecoveryBatch>;
    // How many phase-3 calls follow a failed phase 2.
    static constexpr int kRecoveryRetries = 3;
    // Records a recovery takes at most: more than any terminal holds, so
    // that one that never stops delivering cannot keep the window blocked.
    static constexpr int kRecoveryLimit = 2'000'000;

    RecordsPage(tallydesk::ConsoleContext &context, QWidget *parent = nullptr);
    ~RecordsPage() override;

    // The collection and recovery log in Memo1.
    void clearLogs() override;

    void Button10Click(); // collect every record
    void Button11Click(); // clear the terminal's records
    void Button31Click(); // recover records in batches
    // Tests lower the bound of a recovery instead of sending millions of records.
    void setRecoveryLimit(int limit) { recoveryLimit_ = limit; }

    // Appends the line Memo1 shows for a collected record, in UTF-8.
    static void appendCollectedLine(QByteArray &out, const TCollectedRecord &record);
    // Collected records go to the journal in transactions of this many.
    static constexpr std::size_t kCollectedRowsPerCommit = 1024;

private:
    static TBool TARNWICK_API onCollectedRecord(int32_t reserved, TCollectedRecord *record);
    static void TARNWICK_API onCollectProgress(int32_t done, int32_t total);

    // What one recovery keeps between its calls.
    struct Recovery {
        int32_t model = 0;
        QString clockIdText;                 // edtClockId, converted at the first record decoded
        std::optional<int32_t> deviceNumber; // once converted: a text that is no number ends the recovery
        int counter = 0;                     // records received, those with a bad time included
        QByteArray lines;                    // a batch's lines, its room kept for the next batch
    };
    // Decodes, logs and stores the first `count` records of the batch
    // buffer; false when they could not be stored.
    bool processRecoveryBatch(int32_t count, Recovery &recovery);
    // A collected record and its line.
    void takeCollected(const QByteArray &line, const TCollectedRecord &record);
    // Hands the collected rows gathered so far to the journal, after the
    // transaction before them has committed (one is on its way at a time);
    // false once a transaction failed.
    bool storeCollected();
    // Waits for the collection's last transaction.
    bool finishCollectedStores();
    void setButtonsEnabled(bool enabled);

    std::unique_ptr<Ui::RecordsPage> ui;
    tallydesk::MemoLog *recordLog_ = nullptr;
    Batch batch_{};
    Batch previousBatch_{};                 // the batch before, to tell a terminal that repeats itself
    tallydesk::device::TTradeRecord decoded_{}; // the record being logged, reused for every record
    int recoveryLimit_ = kRecoveryLimit;
    // A collection's rows not yet handed over, the transaction on its way,
    // and why storing failed (empty while it works).
    std::vector<tallydesk::journal::RecordRow> collectedRows_;
    tallydesk::journal::Journal::Ticket collectedTicket_;
    QString storeError_;
    tallydesk::CallbackRoute<RecordsPage> route_{this};
};
