// The choices of the settings that the water-control and online-trade pages
// exchange with a terminal: the items the operator picks, in the order of
// their codes, and the length of the water-control key. The pages fill their
// boxes from here and the command line checks a settings file against the
// same lists, so both take the same values.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace tallydesk::choices {

// Water-control card: the key type's code is the item's index plus 1.
const QStringList &waterKeyTypes(); // "A秘钥", "B秘钥"
// The code of the item at `index`; 0 when no item is chosen (-1).
int32_t waterKeyTypeCode(int index);
// The item of a code; -1 when the code has none.
int waterKeyTypeIndex(int64_t code);
// The key is a text of at most this many characters.
inline constexpr int kWaterKeyMaxLength = 12;

// Water-control trade mode and method: the code is the item's index.
const QStringList &waterTradeModes();   // "正常交易", "联机交易"
const QStringList &waterTradeMethods(); // "计量", "计时", "混合", "计费", "计次"

// A terminal's online-trade settings: the code is the item's index.
const QStringList &tradeModes();    // "普通交易", "联机交易", "记账交易"
const QStringList &cardReadTypes(); // "读序列号", "Tarnwick读卡方式"

// Whether `code` is the index of an item of `items`.
bool isItemCode(const QStringList &items, int64_t code);
// "0 正常交易, 1 联机交易": the codes of a list with their items, for
// messages; `firstCode` is the code of the first item.
QString codesText(const QStringList &items, int firstCode = 0);

} // namespace tallydesk::choices
