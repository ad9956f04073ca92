// Reprocessing a recording to soundings and a grid: real-time factor on one
// worker and on one per core, and the speed-up. A plain timing program:
// prints figures, asserts nothing.
//
//   soundings_bench [--pings N] [--range M] [--keep DIR]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include "HeadModel.h"
#include "ProcessSonarData.h"
#include "Reprocessor.h"
#include "SoundingOutput.h"
#include "SurveyKit.h"

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // the grid's quick-look paints text
    int pings = 2000, range = 50;
    QString keep;
    const QStringList a = app.arguments();
    for (int i = 1; i + 1 < a.size(); ++i) {
        if (a[i] == "--pings")
            pings = a[i + 1].toInt();
        else if (a[i] == "--range")
            range = a[i + 1].toInt();
        else if (a[i] == "--keep")
            keep = a[i + 1];
    }
    QTemporaryDir tmp;
    const QString dir = keep.isEmpty() ? tmp.path() : keep;
    QDir().mkpath(dir);
    const QString dat = QDir(dir).filePath("bench.dat");

    sim::SimOptions o;
    o.range = range;
    o.depthM = 0.6 * range;
    o.world.floor.slopeEastDeg = 5.0;
    o.world.worldSlopes = true;
    o.world.floor.mounds.append(sim::Mound{0.0, 60.0, 3.0, 15.0});
    o.rollAmplitudeDeg = 5.0;
    o.pitchAmplitudeDeg = 3.0;
    o.heaveAmplitudeM = 0.5;
    o.yawAmplitudeDeg = 1.0;
    qint64 recordedUs = 0;
    {
        sim::SimulatedHead head(o);
        QFile f(dat);
        if (!f.open(QIODevice::WriteOnly)) {
            std::printf("cannot write %s\n", qPrintable(dat));
            return 1;
        }
        const qint64 first = head.nextPingUs();
        for (int i = 0; i <= pings; ++i)
            f.write(head.nextPing().frame);
        recordedUs = head.nextPingUs() - first;
        std::printf("recording: %d pings at %d m range, %.1f s of survey, %.0f MB\n", pings, range, recordedUs / 1e6,
                    f.size() / 1e6);
    }

    const int cores = QThread::idealThreadCount();
    double seconds[2] = {0, 0};
    QByteArray csv[2];
    for (int k = 0; k < 2; ++k) {
        soundings::ReprocessSettings rs;
        rs.jobs = k == 0 ? 1 : cores;
        rs.configureDecoder = [](ProcessSonarData* d) { surveykit::configureDecoder(d, true); };
        soundings::SoundingOutput out;
        QString error;
        const QString csvPath = QDir(dir).filePath(QString("bench%1.csv").arg(k));
        out.open(csvPath, 1.0, &error);
        soundings::ReprocessStats stats;
        QElapsedTimer t;
        t.start();
        if (!soundings::reprocess(dat, rs, &out, &stats, &error)
            || !out.finish(QDir(dir).filePath(QString("bench%1.tif").arg(k)), &error)) {
            std::printf("reprocessing failed: %s\n", qPrintable(error));
            return 1;
        }
        seconds[k] = t.nsecsElapsed() / 1e9;
        QFile f(csvPath);
        f.open(QIODevice::ReadOnly);
        csv[k] = f.readAll();
        std::printf("%2d worker%s: %6.2f s, %.0f pings/s, real-time factor %.1f, %lld soundings\n", rs.jobs,
                    rs.jobs == 1 ? " " : "s", seconds[k], stats.pings / seconds[k], recordedUs / 1e6 / seconds[k],
                    static_cast<long long>(stats.soundings));
    }
    std::printf("speed-up %.2f on %d cores (%.2f x core count); outputs %s\n", seconds[0] / seconds[1], cores,
                seconds[0] / seconds[1] / cores, csv[0] == csv[1] ? "identical" : "DIFFERENT");
    return 0;
}
