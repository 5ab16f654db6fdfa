#include "core/clock.h"

#include <limits>

namespace tallydesk {

namespace {
std::function<QDateTime()> &source()
{
    static std::function<QDateTime()> fn;
    return fn;
}

// The PC's local time. Converting to local time makes the C library check
// the zone (a look at the zone file) on every call, which a trade log that
// stamps thousands of lines a second feels; the offset from UTC only changes
// on a whole second, so it is looked up once per second and thread.
QDateTime systemNow()
{
    thread_local qint64 cachedSecond = std::numeric_limits<qint64>::min();
    thread_local int cachedOffset = 0;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (second != cachedSecond) {
        cachedOffset = QDateTime::fromMSecsSinceEpoch(second * 1000).offsetFromUtc();
        cachedSecond = second;
    }
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, cachedOffset);
}
} // namespace

QDateTime now()
{
    return source() ? source()() : systemNow();
}

void setNowSource(std::function<QDateTime()> fn)
{
    source() = std::move(fn);
}

} // namespace tallydesk
