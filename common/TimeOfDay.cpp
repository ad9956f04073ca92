/*
 * Builds and shifts times of day; valid input ends up in fromMs, which wraps it into 0 to 86399999
 * and so never yields the invalid -1.
 */
#include "TimeOfDay.h"

TimeOfDay TimeOfDay::fromMs(qint64 ms)
{
    // The remainder keeps the sign of ms: -1 stays -1 and then becomes 86399999.
    qint64 m = ms % kDayMs;
    if (m < 0)
        m += kDayMs;
    TimeOfDay t;
    t.ms_ = qint32(m);
    return t;
}

TimeOfDay TimeOfDay::fromHms(int h, int m, int s, int ms)
{
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59 || ms < 0 || ms > 999)
        return TimeOfDay();
    return fromMs(((qint64(h) * 60 + m) * 60 + s) * 1000 + ms);
}

TimeOfDay TimeOfDay::fromQTime(const QTime& t)
{
    return t.isValid() ? fromMs(t.msecsSinceStartOfDay()) : TimeOfDay();
}

TimeOfDay TimeOfDay::addMs(qint64 delta) const
{
    return isValid() ? fromMs(qint64(ms_) + delta) : TimeOfDay();
}

qint64 TimeOfDay::msecsTo(const TimeOfDay& b) const
{
    // From 23:59:59 to 00:00:01 this gives -86398000, not 2000.
    return (isValid() && b.isValid()) ? qint64(b.ms_) - ms_ : 0;
}

QTime TimeOfDay::toQTime() const
{
    return isValid() ? QTime::fromMSecsSinceStartOfDay(ms_) : QTime();
}

QString TimeOfDay::toString() const
{
    return isValid() ? toQTime().toString(QStringLiteral("hh:mm:ss.zzz")) : QString();
}
