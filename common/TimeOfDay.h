#pragma once
// Time of day of the survey sensors: milliseconds since midnight, with a
// distinct invalid value. Addition wraps at midnight; anything involving an
// invalid time stays invalid, and a difference involving one is 0.

#include <QMetaType>
#include <QString>
#include <QTime>
#include <cstdint>

class TimeOfDay
{
public:
    static constexpr qint32 kInvalid = -1;
    static constexpr qint32 kDayMs = 86400000;

    constexpr TimeOfDay() = default;
    static TimeOfDay fromMs(qint64 ms);                        // wrapped into one day
    static TimeOfDay fromHms(int h, int m, int s, int ms = 0); // invalid when out of range
    static TimeOfDay fromQTime(const QTime& t);

    constexpr bool isValid() const { return ms_ != kInvalid; }
    // Milliseconds since midnight, or -1 when invalid.
    constexpr qint32 ms() const { return ms_; }

    TimeOfDay addMs(qint64 delta) const;
    // b - a in milliseconds, 0 when either is invalid (no wrap correction).
    qint64 msecsTo(const TimeOfDay& b) const;

    int hour() const { return isValid() ? ms_ / 3600000 : -1; }
    int minute() const { return isValid() ? (ms_ / 60000) % 60 : -1; }
    int second() const { return isValid() ? (ms_ / 1000) % 60 : -1; }
    int msec() const { return isValid() ? ms_ % 1000 : -1; }
    QTime toQTime() const;
    QString toString() const; // "hh:mm:ss.zzz", empty when invalid

    constexpr bool operator==(const TimeOfDay& o) const { return ms_ == o.ms_; }
    constexpr bool operator!=(const TimeOfDay& o) const { return ms_ != o.ms_; }

private:
    qint32 ms_ = kInvalid;
};

Q_DECLARE_METATYPE(TimeOfDay)
