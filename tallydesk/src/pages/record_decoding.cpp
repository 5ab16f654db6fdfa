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

RecoveredFields decodeRecovered(int32_t model, int32_t deviceNumber, const TConsumeRecord &record,
                                double tradeTime)
{
    device::TTradeRecord decoded;
    device::DecodeTradeRecord(model, deviceNumber, &record, tradeTime, decoded);
    RecoveredFields fields;
    static_assert(sizeof fields.cardNo == sizeof decoded.CardNo);
    std::memcpy(fields.cardNo, decoded.CardNo, sizeof fields.cardNo);
    fields.cardCount = decoded.CardCount;
    fields.consumption = decoded.Consumption;
    fields.tradeAmount = decoded.TradeAmount;
    fields.subsidyBalance = decoded.SubsidyBalance;
    fields.typeCode = decoded.TypeCode;
    return fields;
}

} // namespace tallydesk::records
