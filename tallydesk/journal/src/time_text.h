// Times as the database keeps them: ISO 8601 in UTC with milliseconds and
// "Z" ("2026-12-14T05:20:00.123Z"), so that text order is time order and a
// range of times is a range of texts.
#pragma once

#include <QDateTime>
#include <QString>

namespace tallydesk::journal {

inline QString UtcText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace tallydesk::journal
