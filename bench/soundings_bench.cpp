// Reprocessing a recording to soundings and a grid: real-time factor and CPU
// time on one worker, several, and one per core, and the speed-up against
// the cores the machine actually gave. Then ray tracing: one ping of 256
// beams over a 150 m floor through profiles of 1 m to a million points,
// against the 48 pings a second of the head's fastest rate. A plain timing
// program: prints figures, asserts nothing.
//
//   soundings_bench [--pings N] [--range M] [--keep DIR] [--rays-only]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "Georeferencer.h"
#include "HeadModel.h"
#include "ProcessSonarData.h"
#include "Reprocessor.h"
#include "SoundingOutput.h"
#include "SurveyKit.h"

namespace {

// A ping over a flat floor 150 m below the array, 256 beams over +-65 deg,
// with the sensor records around its time.
struct FlatPing
{
    PingData header;
    std::unique_ptr<BottomCalculationResult> result = std::make_unique<BottomCalculationResult>();
    std::vector<std::uint8_t> block = std::vector<std::uint8_t>(zelph::kParameterBlockBytes, 0);
    SenorLists lists;

    // The records come in pairs around the ping, position and heading at 50 ms to either side and
    // pose at 5 ms, so each list has an entry before and one after the ping time.
    FlatPing()
    {
        // Milliseconds of the day, 30,600,000 for 08:30, which fits a qint32.
        const qint32 ms = (8 * 3600 + 30 * 60) * 1000;
        header.pingNumber = 1;
        header.pingTime = ms;
        const float speed = 1500.0f;
        const std::int32_t beams = 256;
        // The parameter block is raw bytes, so the values are copied to their offsets with memcpy
        // rather than written through a cast pointer.
        std::memcpy(block.data() + zelph::param::kSoundVelocity, &speed, 4);
        std::memcpy(block.data() + zelph::param::kBeamCount, &beams, 4);
        for (int b = 0; b < beams; ++b) {
            // Dividing by beams - 1 puts the outer beams exactly on the limits: beam 0 at -65
            // degrees, beam 255 at +65, about 0.51 degrees apart.
            const double a = -65.0 + 130.0 * b / (beams - 1);
            result->beamAngles[b] = float(a);
            // Slant range there and back over 1500 m/s, then scaled by 20000. Straight down this
            // gives 300 m, 0.2 s and 4000; at 65 degrees about 710 m, 0.473 s and 9465. The speed
            // has to match the one put in the block above, or the floor would not come out flat.
            result->travelTimes[b] = float(2.0 * 150.0 / std::cos(a * M_PI / 180.0) / 1500.0 * 20000.0);
            result->qualityFlags[b] = 1;
        }
        for (int k = -1; k <= 1; k += 2) {
            GGAData g;
            g.valid = true;
            g.fixQuality = 4;
            g.fixTime = TimeOfDay::fromMs(ms + 50 * k);
            g.latitude = 30.5;
            g.longitude = 122.5;
            lists.ggaList.append(g);
            HeadingData h;
            h.valid = true;
            h.time = g.fixTime;
            h.heading = 45.0f;
            lists.headingList.append(h);
            PoseData p;
            p.valid = true;
            p.timeMs = ms + 5 * k;
            lists.poseList.append(p);
        }
    }
};

// `points` profile points from 0 to `bottomM`, the speed falling through a
// thermocline and rising slowly below it.
soundings::SoundVelocityProfile profile(int points, double bottomM)
{
    // The profile is built as text and parsed, the way a profile file's content would be. At least
    // two points are needed, because the depth step divides by points - 1.
    QByteArray text;
    text.reserve(points * 24);
    for (int i = 0; i < points; ++i) {
        const double z = bottomM * i / (points - 1);
        // About 1519.9 m/s at the surface, 1500.5 at 30 m in the middle of the thermocline and
        // 1483.2 at 200 m.
        const double c = 1500.0 - 20.0 * std::tanh((z - 30.0) / 10.0) + 0.016 * z;
        text += QByteArray::number(z, 'f', 6) + ' ' + QByteArray::number(c, 'f', 6) + '\n';
    }
    soundings::SoundVelocityProfile p;
    QString error;
    if (!soundings::SoundVelocityProfile::parse(text, &p, &error))
        std::printf("profile: %s\n", qPrintable(error));
    return p;
}

// Each case gets its own Georeferencer and traces the same ping over and over, so the cases differ
// only in the profile.
void benchRays()
{
    const FlatPing ping;
    // Holds only pointers into ping, which therefore has to outlive every process call below.
    const soundings::PingInput in { &ping.header, ping.result.get(), ping.block.data(), &ping.lists };
    struct Case
    {
        const char* name;
        int points;
        double bottomM;
    };
    // Zero points leaves the profile unset. The others count both ends, so 201 points over 200 m
    // are 200 steps of 1 m.
    const Case cases[] = { { "straight rays", 0, 0 }, { "1 m profile", 201, 200.0 }, { "0.1 m profile", 2001, 200.0 },
        { "100,000 points to 12 km", 100000, 12000.0 }, { "1,000,000 points to 12 km", 1000000, 12000.0 } };
    std::printf("ray tracing, 256 beams over a 150 m floor (+-65 deg), one thread:\n");
    for (const Case& c : cases) {
        soundings::GeoreferenceSettings g;
        // Zone 51 spans 120 to 126 degrees east and so contains the ping's longitude of 122.5.
        g.utmZone = 51;
        if (c.points > 0)
            g.profile = profile(c.points, c.bottomM);
        // Built before the clock starts, which keeps generating and parsing a million points out
        // of the time per ping.
        const soundings::Georeferencer geo(g);
        qint64 n = 0, soundingCount = 0;
        QElapsedTimer t;
        t.start();
        const std::clock_t cpu0 = std::clock();
        // Fast cases repeat for a full second to average out noise, and slow ones still get three
        // pings.
        while (n < 3 || t.elapsed() < 1000) {
            soundingCount += geo.process(in).soundings.size();
            ++n;
        }
        const double perPing = t.nsecsElapsed() / 1e9 / n;
        const double cpu = double(std::clock() - cpu0) / CLOCKS_PER_SEC / n;
        // The share of a core is the time for 48 pings out of one second: 1 ms a ping gives 4.8 %.
        std::printf("  %-26s %8.3f ms a ping (CPU %.3f ms), %6.0f pings/s, %4.1f %% of a core at 48 pings/s, "
                    "%lld soundings a ping\n",
            c.name, perPing * 1e3, cpu * 1e3, 1.0 / perPing, 100.0 * 48.0 * perPing,
            static_cast<long long>(soundingCount / n));
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Has to be set before the application object is made, since its constructor picks the
    // platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "sonar.*.debug=false");
    QGuiApplication app(argc, argv); // the grid's quick-look paints text
    int pings = 2000, range = 50;
    QString keep;
    const QStringList a = app.arguments();
    benchRays();
    if (a.contains("--rays-only"))
        return 0;
    // Stops one short of the end, so a[i + 1] exists; an option given last without its value is
    // ignored.
    for (int i = 1; i + 1 < a.size(); ++i) {
        if (a[i] == "--pings")
            pings = a[i + 1].toInt();
        else if (a[i] == "--range")
            range = a[i + 1].toInt();
        else if (a[i] == "--keep")
            keep = a[i + 1];
    }
    // Deletes its folder when main returns, so it is declared here to outlive all the runs; files
    // meant to stay need --keep.
    QTemporaryDir tmp;
    const QString dir = keep.isEmpty() ? tmp.path() : keep;
    QDir().mkpath(dir);
    const QString dat = QDir(dir).filePath("bench.dat");

    sim::SimOptions o;
    o.range = range;
    o.depthM = 0.6 * range;
    o.world.floor.slopeEastDeg = 5.0;
    o.world.worldSlopes = true;
    o.world.floor.mounds.append(sim::Mound { 0.0, 60.0, 3.0, 15.0 });
    o.rollAmplitudeDeg = 5.0;
    o.pitchAmplitudeDeg = 3.0;
    o.heaveAmplitudeM = 0.5;
    o.yawAmplitudeDeg = 1.0;
    qint64 recordedUs = 0;
    {
        // The enclosing block closes the recording, and so flushes it, before the first run reads
        // it.
        sim::SimulatedHead head(o);
        QFile f(dat);
        if (!f.open(QIODevice::WriteOnly)) {
            std::printf("cannot write %s\n", qPrintable(dat));
            return 1;
        }
        const qint64 first = head.nextPingUs();
        for (int i = 0; i < pings; ++i)
            f.write(head.nextPing().frame);
        // Measured to the ping after the last one, so N pings count as N full intervals and not N
        // - 1.
        recordedUs = head.nextPingUs() - first;
        std::printf("recording: %d pings at %d m range, %.1f s of survey, %.0f MB\n", pings, range, recordedUs / 1e6,
            f.size() / 1e6);
    }

    const int cores = QThread::idealThreadCount();
    std::vector<int> jobCounts { 1 };
    // Only counts below the core count are added, which keeps the list rising: 1, 4, 6 on six
    // cores.
    for (int j : { 4, 8 })
        if (j < cores)
            jobCounts.push_back(j);
    jobCounts.push_back(cores);
    std::vector<double> seconds;
    std::vector<QByteArray> csv;
    for (int jobs : jobCounts) {
        soundings::ReprocessSettings rs;
        rs.jobs = jobs;
        rs.configureDecoder = [](ProcessSonarData* d) { surveykit::configureDecoder(d, true); };
        soundings::SoundingOutput out;
        QString error;
        const QString csvPath = QDir(dir).filePath(QString("bench%1.csv").arg(jobs));
        out.open(csvPath, 1.0, &error);
        soundings::ReprocessStats stats;
        QElapsedTimer t;
        t.start();
        // std::clock adds up the CPU time of all threads in the process, so with several workers
        // it can exceed the wall time.
        const std::clock_t cpu0 = std::clock();
        // The timing covers finish as well, so writing the grid is part of every figure.
        if (!soundings::reprocess(dat, rs, &out, &stats, &error)
            || !out.finish(QDir(dir).filePath(QString("bench%1.tif").arg(jobs)), &error)) {
            std::printf("reprocessing failed: %s\n", qPrintable(error));
            return 1;
        }
        const double wall = t.nsecsElapsed() / 1e9;
        const double cpu = double(std::clock() - cpu0) / CLOCKS_PER_SEC;
        seconds.push_back(wall);
        QFile f(csvPath);
        f.open(QIODevice::ReadOnly);
        csv.push_back(f.readAll());
        // CPU time over wall time: the cores the machine actually gave us.
        const double got = cpu / wall;
        // The one-worker run comes first and is already in the list, so it compares with itself
        // and gives 1.00.
        const double speedUp = seconds.front() / wall;
        // If one worker takes 40 s and four take 12.5 s using 40 s of CPU, 3.2 cores were busy and
        // the speed-up is 3.2, or 1.00 x the cores. The floor of 1.0 keeps a run that mostly
        // waited from showing an inflated ratio.
        std::printf("%2d worker%s: %6.2f s, %.0f pings/s, real-time factor %.1f, %lld soundings, CPU %.2f s "
                    "(%.1f cores busy), speed-up %.2f = %.2f x the cores it got\n",
            jobs, jobs == 1 ? " " : "s", wall, stats.pings / wall, recordedUs / 1e6 / wall,
            static_cast<long long>(stats.soundings), cpu, got, speedUp, speedUp / std::max(1.0, got));
    }
    // The CSV files are compared byte for byte with the one-worker output. A difference is only
    // printed; the exit code stays 0.
    bool same = true;
    for (const QByteArray& c : csv)
        same = same && c == csv.front();
    std::printf("speed-up %.2f on %d cores (%.2f x core count); outputs %s\n", seconds.front() / seconds.back(), cores,
        seconds.front() / seconds.back() / cores, same ? "identical" : "DIFFERENT");
    return 0;
}
