// What the records page takes from the record decoder (tallydesk_device),
// kept in its own unit: the decoder's namespace and the console's device()
// call table share a name and cannot meet in one source file.
#pragma once

#include <tarnwick.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tallydesk::records {

// True for the models whose firmware cannot recover records.
bool isOldFirmwareModel(int32_t model);

// The record's time text: its 19 bytes up to the first zero byte.
std::string_view recordTimeText(const TConsumeRecord &record);
// The record time parser's reading of the text, empty when it reads none.
std::optional<double> recordTime(std::string_view text);

// The fields of a decoded record that a recovery line shows; amounts in
// cents, written with two decimals.
struct RecoveredFields {
    char cardNo[20] = {};             // card number, GBK, up to the first zero byte
    int32_t cardCount = 0;            // decoded cash card count
    int64_t consumptionCents = 0;     // consumption
    int64_t tradeAmountCents = 0;     // trade amount
    int64_t subsidyBalanceCents = 0;  // subsidy balance
    int32_t typeCode = 0;             // type code
};
RecoveredFields decodeRecovered(int32_t model, const TConsumeRecord &record);

} // namespace tallydesk::records
