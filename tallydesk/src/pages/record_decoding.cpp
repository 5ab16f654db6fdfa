/*
 * Passes the records page's questions to the device record decoder: whether a model is in the
 * old-firmware family, a record's time text and its parsed value, and a record's decoded trade
 * figures copied field by field into RecoveredFields.
 */
#include "pages/record_decoding.h"

#include <tallydesk/device/model_families.h>
#include <tallydesk/device/record_decoder.h>
#include <tallydesk/device/record_time.h>
#include <tallydesk/device/record_values.h>

#include <cstring>

namespace tallydesk::records {

bool isOldFirmwareModel(int32_t model)
{
    return device::OldFirmwareModels.Contains(model);
}

std::string_view recordTimeText(const TConsumeRecord &record)
{
    return device::RecordText(record.TradeTime);
}

std::optional<double> recordTime(std::string_view text)
{
    return device::ParseRecordTime(text);
}

RecoveredFields decodeRecovered(int32_t model, const TConsumeRecord &record)
{
    const device::TradeFigures figures = device::DecodeTradeFigures(model, record);
    RecoveredFields fields;
    // The memcpy below copies every byte of the decoder's card number, so the build fails here if
    // the two arrays ever differ in size.
    static_assert(sizeof fields.cardNo == sizeof figures.CardNo);
    std::memcpy(fields.cardNo, figures.CardNo, sizeof fields.cardNo);
    fields.cardCount = figures.CardCount;
    fields.consumptionCents = figures.ConsumptionCents;
    fields.tradeAmountCents = figures.TradeAmountCents;
    fields.subsidyBalanceCents = figures.SubsidyBalanceCents;
    fields.typeCode = figures.TypeCode;
    return fields;
}

} // namespace tallydesk::records
