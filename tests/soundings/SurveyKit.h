#pragma once
// A simulated survey written to a recording, and the detection values the
// playback window gives its decoder, for the soundings tests and benchmark.

#include <QFile>
#include <QList>
#include <QString>

#include "HeadModel.h"
#include "PanelApply.h"
#include "ProcessSonarData.h"

namespace surveykit {

// The survey line of the accuracy requirement: 30 m over a floor sloping 5
// degrees to the east, heading 45, roll 5, pitch 3, heave 0.5 m, yaw 1, 4 kn,
// with every installation offset set.
inline sim::SimOptions accuracySurvey()
{
    sim::SimOptions o;
    o.depthM = 30.0;
    o.range = 50;
    o.world.floor.slopeEastDeg = 5.0;
    o.world.worldSlopes = true;
    o.headingDeg = 45.0;
    o.rollAmplitudeDeg = 5.0;
    o.pitchAmplitudeDeg = 3.0;
    o.heaveAmplitudeM = 0.5;
    o.yawAmplitudeDeg = 1.0;
    o.speedKnots = 4.0;
    Installation& in = o.world.install;
    in.transducer = { 0.6, 1.4, 2.2 };
    in.antenna = { -0.9, -3.5, -6.5 };
    in.transducerRollDeg = 0.8;
    in.transducerPitchDeg = -0.6;
    in.transducerHeadingDeg = 0.7;
    in.waterlineM = 1.3;
    return o;
}

// Writes `frames` frames, each a ping.
inline bool writeSurvey(const sim::SimOptions& o, const QString& path, int frames)
{
    sim::SimulatedHead head(o);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    for (int i = 0; i < frames; ++i) {
        const QByteArray frame = head.nextPing().frame;
        if (f.write(frame) != frame.size())
            return false;
    }
    return true;
}

// The playback window's detection values, roll stabilisation as given.
inline void configureDecoder(ProcessSonarData* d, bool rollStabilisation)
{
    appsettings::PanelValues v;
    v.rollStabilisation = rollStabilisation;
    applyDecoderPanelValues(d, v, PanelUse::Playback);
}

// The fields of a CSV line by name.
struct CsvRow
{
    int ping = 0, beam = 0;
    double lat = 0, lon = 0, easting = 0, northing = 0, depth = 0, tvu95 = 0;
};

inline QList<CsvRow> readCsv(const QString& path, QByteArray* header)
{
    QList<CsvRow> rows;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return rows;
    *header = f.readLine();
    while (!f.atEnd()) {
        const QList<QByteArray> c = f.readLine().trimmed().split(',');
        if (c.size() != 13)
            continue;
        CsvRow r;
        r.ping = c[1].toInt();
        r.beam = c[2].toInt();
        r.lat = c[3].toDouble();
        r.lon = c[4].toDouble();
        r.easting = c[5].toDouble();
        r.northing = c[6].toDouble();
        r.depth = c[7].toDouble();
        r.tvu95 = c[11].toDouble();
        rows.append(r);
    }
    return rows;
}

} // namespace surveykit
