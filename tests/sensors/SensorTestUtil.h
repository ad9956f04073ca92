#pragma once
// Builders shared by the sensor tests: blocks made with the writer, and
// counting of operator messages.

#include <QSignalSpy>
#include <QTime>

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
    w.addRecord(SensorBlockWriter::DateTime, {ppsCount, 0, ppsMillisecond}, SensorBlockWriter::zda(dt));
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

} // namespace sensortest
