// One write to the trades table, as the writer queues it: the approval of a
// trade (a new row) or its settlement (the outcome of that row). Each
// carries the console run and the trade's number in that run, which make
// writing it twice harmless: an approval already there is skipped, and a
// settlement sets the same outcome again.
#pragma once

#include <tallydesk/journal/journal.h>

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace tallydesk::journal {

struct TradeOp {
    TradeRow trade;
    QString session; // the console run that approved the trade
    QString console; // the console's name
    int64_t seq = 0; // the trade's number in its run
    std::optional<QString> outcome; // a settlement; none: the approval
    QDateTime settledAt;
};

} // namespace tallydesk::journal
