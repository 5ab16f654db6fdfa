// Page "采集数据" (TabSheet3): collects every stored record of the terminal,
// recovers records in batches and clears the record store; every line of
// output goes to Memo1, and every record collected or recovered goes into
// the journal. A record that cannot be stored ends the collection or
// recovery with the reason; what was stored before stays.
#pragma once

#include "core/callback_route.h"
#include "core/console_page.h"
#include "core/record_lines.h"

#include <tallydesk/device/trade_record.h>
#include <tallydesk/journal/journal.h>
#include <tarnwick.h>

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace Ui {
class RecordsPage;
}

namespace tallydesk {
class MemoLog;
}

class RecordsPage : public tallydesk::ConsolePage {
    Q_OBJECT

public:
    RecordsPage(tallydesk::ConsoleContext &context, QWidget *parent = nullptr);
    ~RecordsPage() override;

    // The collection and recovery log in Memo1.
    void clearLogs() override;

    void Button10Click(); // collect every record
    void Button11Click(); // clear the terminal's records
    void Button31Click(); // recover records in batches
    // Tests lower the bound of a recovery instead of sending millions of records.
    void setRecoveryLimit(int limit) { recovery_.setLimit(limit); }

private:
    static TBool TARNWICK_API onCollectedRecord(int32_t reserved, TCollectedRecord *record);
    static void TARNWICK_API onCollectProgress(int32_t done, int32_t total);

    // What one recovery keeps between its batches.
    struct Recovery {
        int32_t model = 0;
        QString clockIdText;                 // edtClockId, converted at the first record decoded
        std::optional<int32_t> deviceNumber; // once converted: a text that is no number ends the recovery
        QByteArray lines;                    // a batch's lines, its room kept for the next batch
    };
    // Decodes, logs and stores the records of a batch; false when they
    // could not be stored.
    bool processRecoveryBatch(std::span<const TConsumeRecord> records, Recovery &recovery);
    // A collected record and its line.
    void takeCollected(const QByteArray &line, const TCollectedRecord &record);
    void setButtonsEnabled(bool enabled);

    std::unique_ptr<Ui::RecordsPage> ui;
    tallydesk::MemoLog *recordLog_ = nullptr;
    tallydesk::RecordRecovery recovery_;
    tallydesk::device::TTradeRecord decoded_{}; // the record being logged, reused for every record
    // A collection's rows on their way to the journal, while it runs with one.
    std::optional<tallydesk::CollectedRowStore> collectedStore_;
    QString storeError_; // why storing failed (empty while it works)
    tallydesk::CallbackRoute<RecordsPage> route_{this};
};
