// Decoding of the terminal's transaction records by model family.
#pragma once

#include <cstdint>

#include "tallydesk/device/trade_record.h"
#include "tarnwick.h"

namespace tallydesk::device {

// Fills `decoded` from one device record of a terminal of the given model.
// `decoded` is zero-filled first and then gets the card number; what else
// is filled depends on the model family:
//   TypeCodeModels  the record's type code (remapped), time and a few values;
//   BalanceModels   amounts computed from the balance value, the payment
//                   kind, the type code from the sub-kind, the month day or
//                   bitmap of types 7 and 11;
//   EntryModels     (T01, T02) the entry rules of the balance path, see
//                   record_decoder.cpp;
//   ExtendedModels  the record's own type code and three further values;
//   CompactModels   amounts and counts of the compact terminal.
// Any other model code gets only the card number. The device record is only
// read; a null record leaves `decoded` zero-filled.
void DecodeTradeRecord(std::int32_t modelCode, std::int32_t deviceNumber, const TConsumeRecord* record,
                       TTradeRecord& decoded);

// The same for a caller that has read the record's time text already:
// `tradeTime` is ParseRecordTime of it, 0 when it does not parse, and the
// text is not read again.
void DecodeTradeRecord(std::int32_t modelCode, std::int32_t deviceNumber, const TConsumeRecord* record,
                       double tradeTime, TTradeRecord& decoded);

// The figures of a record that a recovery line shows, as DecodeTradeRecord
// gives them, without filling a whole decoded record: the card number as
// TTradeRecord::CardNo holds it, and the amounts in cents, of which
// DecodeTradeRecord's amounts are MoneyFromCents. Recovery decodes every
// record of a terminal's store and shows only these.
struct TradeFigures {
  char CardNo[20] = {};
  std::int32_t CardCount = 0;
  std::int64_t ConsumptionCents = 0;
  std::int64_t TradeAmountCents = 0;
  std::int64_t SubsidyBalanceCents = 0;
  std::int32_t TypeCode = 0;
};
TradeFigures DecodeTradeFigures(std::int32_t modelCode, const TConsumeRecord& record);

}  // namespace tallydesk::device
