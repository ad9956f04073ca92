// Two decoders share the library and call it at once from two threads: each
// result must be exactly what it is when the pings are processed one by one.
#include "EchoSynth.h"
#include "ZelphTestKit.h"

#include <zelph/ZelphAbi.h>

#include <QtTest>

#include <cstring>
#include <thread>

extern "C" {
int zelphMalloc6530();
int zelphProcess6530(void*, ZelphIqData*, BottomCalculationResult*, const char*, std::int32_t);
}

namespace {

// Each stream owns its pings and its parameter block, so two threads running different streams
// share nothing but the library.
struct Stream
{
    std::vector<QByteArray> pings;
    zelphkit::ParameterBlock params;
    Stream(double depth, int range, int selection)
        : params(range)
    {
        params.put(zelph::param::kSideScanSelection, selection);
        // The floor sinks by 1 m per ping: a stream started at 20 m holds pings for 20, 21, 22 and
        // 23 m.
        for (int i = 0; i < 4; ++i) {
            sim::EchoScene scene;
            scene.depthM = depth + i;
            sim::AcquisitionSettings acq;
            acq.range = range;
            acq.tvg = sim::plainTvgTable(0.0);
            QByteArray d;
            sim::renderSonarPart(scene, acq, quint64(i + 1), &d);
            pings.push_back(d);
        }
    }
    void runAll(zelphkit::Result& r)
    {
        // iq and r serve all four pings in turn, so what is compared afterwards is the state the
        // last ping leaves.
        ZelphIqData iq {};
        for (const QByteArray& d : pings)
            zelphProcess6530(params.data(), &iq, r.rec, d.constData(), d.size());
    }
};

bool sameResult(zelphkit::Result& a, zelphkit::Result& b, int sideScanFloats)
{
    // The block compare stops short of workBufferA, so that member's own bytes stay out of the
    // check.
    return std::memcmp(a.rec, b.rec, offsetof(BottomCalculationResult, workBufferA)) == 0
        && std::memcmp(a->qualityFlags, b->qualityFlags, sizeof(a->qualityFlags)) == 0
        && a->nadirTravelTime == b->nadirTravelTime
        && std::memcmp(a->fanImage, b->fanImage, zelph::kFanWidth * zelph::kFanHeight) == 0
        && std::memcmp(a->sideScanBlock, b->sideScanBlock, size_t(sideScanFloats) * 4) == 0;
}

} // namespace

class TestDetectorThreads : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void concurrentEqualsSequential()
    {
        Stream survey(20.0, 40, 2), playback(35.0, 60, 1);
        zelphkit::Result seqA, seqB, parA, parB;
        zelphMalloc6530();
        survey.runAll(seqA);
        playback.runAll(seqB);
        // Both bindings run their first ping (and the shared set-up) together.
        std::thread t1([&] {
            zelphMalloc6530();
            survey.runAll(parA);
        });
        std::thread t2([&] {
            zelphMalloc6530();
            playback.runAll(parB);
        });
        // Both joins must precede the checks: the threads write parA and parB, and a failing
        // QVERIFY returns at once, which with an unjoined std::thread would end the program.
        t1.join();
        t2.join();
        // Clearing the lowest bit rounds the count of 512-byte units down to an even number: 101
        // units count as 100, which gives 200 * 2 * 100 = 40000 floats.
        QVERIFY(sameResult(seqA, parA, 200 * 2 * ((survey.pings[0].size() / 512) & ~1)));
        QVERIFY(sameResult(seqB, parB, 200 * 2 * ((playback.pings[0].size() / 512) & ~1)));
    }
};

QTEST_GUILESS_MAIN(TestDetectorThreads)
#include "tst_detector_threads.moc"
