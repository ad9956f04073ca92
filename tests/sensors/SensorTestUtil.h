#pragma once
// Builders shared by the sensor tests: blocks made with the writer, and
// counting of operator messages.

#include <QSignalSpy>
#include <QTime>
#include <QVector>
#include <cmath>

#include "OperatorMessage.h"
#include "ProcessSenorData.h"
#include "SensorBlockWriter.h"

namespace sensortest {

inline TimeOfDay tod(int h, int m, int s, int ms = 0)
{
    return TimeOfDay::fromHms(h, m, s, ms);
}

// A ZDA record for PPS edge ppsCount at the given UTC time of 2026-03-07,
// arriving 20 ms after the edge.
inline void addZda(SensorBlockWriter& w, int ppsCount, const QTime& t, int ppsMillisecond = 20)
{
    const QDateTime dt(QDate(2026, 3, 7), t, Qt::UTC);
    w.addRecord(SensorBlockWriter::DateTime, { ppsCount, 0, ppsMillisecond }, SensorBlockWriter::zda(dt));
}

inline QByteArray zdaOnlyBlock(int ppsCount, const QTime& t, int ppsMillisecond = 20)
{
    SensorBlockWriter w;
    addZda(w, ppsCount, t, ppsMillisecond);
    return w.block();
}

inline QByteArray ggaAt(TimeOfDay t)
{
    return SensorBlockWriter::gga(t, 30.5, 120.25, 4, 12, 0.8, 10.0, 5.0);
}

inline int countMessages(const QSignalSpy& spy, const QString& text)
{
    int n = 0;
    for (const QList<QVariant>& args : spy)
        if (opmsg::fromGbk(args.at(0).toByteArray()) == text)
            ++n;
    return n;
}

inline void feed(ProcessSenorData& d, QByteArray block, int pps = 0, int ms = 0)
{
    d.ReceiveSenorData(&block, pps, ms);
}

// Puts the decoder into a synchronised state: ZDA 09:59:59 on edge 40 and
// 10:00:00 on edge 41 (previous and latest).
inline void anchor(ProcessSenorData& d)
{
    feed(d, zdaOnlyBlock(40, QTime(9, 59, 59)), 40, 500);
    feed(d, zdaOnlyBlock(41, QTime(10, 0, 0)), 41, 500);
}

// Sensors on the head's clock: t is ms since PPS edge 1, which is
// 10:00:00 UTC. ZDA comes 20 ms after every edge; every other sensor runs at
// its rate (0: absent) except inside its silent spans [from, to).
struct SensorMix
{
    enum Kind { Gga, Heading, Pose, Vel, Zda, KindCount };
    double hz[KindCount] = { 0, 0, 0, 0, 1 };
    QVector<QPair<qint64, qint64>> silent[KindCount];

    static SensorTimeTag tagAt(qint64 t) { return { qint32(1 + t / 1000), 0, qint32(t % 1000) }; }

    bool silentAt(Kind k, qint64 t) const
    {
        for (const auto& s : silent[k])
            if (t >= s.first && t < s.second)
                return true;
        return false;
    }
    // Record times of a kind in (from, to].
    QVector<qint64> arrivals(Kind k, qint64 from, qint64 to) const
    {
        QVector<qint64> out;
        if (hz[k] <= 0)
            return out;
        const double period = 1000.0 / hz[k];
        const qint64 offset = k == Zda ? 20 : 5 * int(k) + 3;
        for (qint64 i = qMax<qint64>(0, qint64((from - offset) / period) - 1);; ++i) {
            const qint64 t = offset + qint64(std::llround(double(i) * period));
            if (t > to)
                break;
            if (t > from && !silentAt(k, t))
                out << t;
        }
        return out;
    }
    // The sensor block of a ping at t whose previous ping was at from.
    QByteArray block(qint64 from, qint64 t) const
    {
        SensorBlockWriter w;
        const QTime base(10, 0, 0);
        for (qint64 a : arrivals(Zda, from, t))
            addZda(w, int(1 + a / 1000), base.addSecs(int(a / 1000)), int(a % 1000));
        for (qint64 a : arrivals(Gga, from, t))
            w.addRecord(SensorBlockWriter::PositionPort1, tagAt(a), ggaAt(tod(10, 0, 0).addMs(a)));
        for (qint64 a : arrivals(Heading, from, t))
            w.addRecord(SensorBlockWriter::PositionPort2, tagAt(a), SensorBlockWriter::hdt(45.0));
        for (qint64 a : arrivals(Pose, from, t))
            w.addRecord(SensorBlockWriter::Motion, tagAt(a), SensorBlockWriter::tss1(0.1, 1.0, -0.5));
        for (qint64 a : arrivals(Vel, from, t))
            w.addRecord(SensorBlockWriter::SoundVelocity, tagAt(a), SensorBlockWriter::soundVelocity(1500));
        return w.block();
    }
    // Pings every intervalMs from 0 to untilMs; after each, onPing(t).
    template <typename OnPing> void run(ProcessSenorData& d, double intervalMs, qint64 untilMs, OnPing onPing) const
    {
        qint64 previous = -1;
        for (int n = 0;; ++n) {
            const qint64 t = qint64(std::llround(n * intervalMs));
            if (t > untilMs)
                break;
            QByteArray b = block(previous, t);
            d.ReceiveSenorData(&b, int(1 + t / 1000), int(t % 1000));
            onPing(t);
            previous = t;
        }
    }
};

} // namespace sensortest
