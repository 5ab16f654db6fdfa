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

// The fields of a decoded record that a recovery line shows.
struct RecoveredFields {
    char cardNo[20] = {};      // card number, GBK, up to the first zero byte
    int32_t cardCount = 0;     // decoded cash card count
    double consumption = 0;    // consumption
    double tradeAmount = 0;    // trade amount
    double subsidyBalance = 0; // subsidy balance
    int32_t typeCode = 0;      // type code
};
// `tradeTime` is the record's time as recordTime() read it.
RecoveredFields decodeRecovered(int32_t model, int32_t deviceNumber, const TConsumeRecord &record,
                                double tradeTime);

} // namespace tallydesk::records
