// Readers on another thread see whole pings: the lists and presence flags of
// a snapshot always belong together, while the decoder keeps appending.
#include <QtTest>

#include <QThread>
#include <atomic>

#include "SensorTestUtil.h"

using namespace sensortest;

class TestSenorDataThreads : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void snapshotsAreWholePings();
};

void TestSenorDataThreads::snapshotsAreWholePings()
{
    ProcessSenorData d;
    SenorData* shared = d.senorData();
    std::atomic<bool> stop { false };
    std::atomic<int> snapshots { 0 };
    std::atomic<int> torn { 0 };

    // Every block carries one GGA, one heading and four attitude records, all
    // stamped with the block's PPS count: a consistent copy has matching tails.
    QThread* reader = QThread::create([&] {
        while (!stop.load()) {
            const SenorLists l = shared->snapshot();
            if (!l.ggaList.isEmpty()) {
                const int pps = l.ggaList.last().ppsCount;
                if (l.headingList.last().ppsCount != pps || l.poseList.last().ppsCount != pps
                    || l.zdaList.last().ppsCount != pps || l.poseList.size() != qMin(4 * l.ggaList.size(), 100)
                    || !l.presence.ggaPresent)
                    ++torn;
            }
            ++snapshots;
        }
    });
    reader->start();

    for (int i = 0; i < 400; ++i) {
        const int pps = 1 + i;
        SensorBlockWriter w;
        addZda(w, pps, QTime(10, 0, 0).addSecs(i));
        w.addRecord(SensorBlockWriter::PositionPort1, { pps, 0, 100 }, ggaAt(tod(10, 0, 0).addMs(1000 * i + 100)));
        w.addRecord(SensorBlockWriter::PositionPort2, { pps, 0, 150 }, SensorBlockWriter::hdt(i % 360));
        for (int k = 0; k < 4; ++k)
            w.addRecord(SensorBlockWriter::Motion, { pps, 0, 200 + 10 * k }, SensorBlockWriter::tss1(0, 1, 2));
        feed(d, w.block(), pps, 500);
        // The exporter marks records through the same lock on the hub thread.
        shared->write([](SenorLists& l) {
            for (GGAData& g : l.ggaList)
                g.exported = true;
        });
    }
    stop = true;
    reader->wait();
    delete reader;

    QCOMPARE(torn.load(), 0);
    QVERIFY(snapshots.load() > 0);
    const SenorLists l = shared->snapshot();
    QCOMPARE(l.ggaList.size(), 100);
    QVERIFY(l.ggaList.last().exported);
}

QTEST_GUILESS_MAIN(TestSenorDataThreads)
#include "tst_senordata_threads.moc"
