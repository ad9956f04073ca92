// The parallel reprocessing under ThreadSanitizer: workers, batches and the
// in-order output give the bytes of the single worker.
#include <QtTest>

#include "Reprocessor.h"
#include "SoundingOutput.h"
#include "SurveyKit.h"
#include "TestSupport.h"

// The comparison tests write a short simulated survey, reprocess it under different settings and
// compare the output files byte for byte, so a ping out of order or a sum added up differently
// fails them. The last test takes the failure path. Each one works in its own directory.
class TstReprocessThreads : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void workersGiveTheSingleWorkersBytes()
    {
        testsupport::IsolatedWorkDir dir;
        sim::SimOptions o = surveykit::accuracySurvey();
        o.range = 20;
        o.depthM = 12.0;
        QVERIFY(surveykit::writeSurvey(o, dir.file("short.dat"), 15));
        QByteArray bytes[2];
        // Pass 0 uses one job and pass 1 uses three. Both read the same recording, so the number
        // of jobs is the only setting that differs.
        for (int k = 0; k < 2; ++k) {
            soundings::ReprocessSettings rs;
            rs.jobs = k == 0 ? 1 : 3;
            rs.configureDecoder = [](ProcessSonarData* d) { surveykit::configureDecoder(d, true); };
            soundings::SoundingOutput out;
            QString error;
            const QString csv = dir.file(QString("out%1.csv").arg(k));
            QVERIFY(out.open(csv, 0.5, &error));
            soundings::ReprocessStats stats;
            QVERIFY2(soundings::reprocess(dir.file("short.dat"), rs, &out, &stats, &error), qPrintable(error));
            QVERIFY(out.finish(QString(), &error));
            QCOMPARE(stats.pings, qint64(15)); // every frame, the last one too
            // Without this check, a second pass that had dropped back to one worker would only be
            // compared with its own kind.
            QCOMPARE(stats.jobs, rs.jobs);
            QVERIFY(out.grid() && !out.grid()->isEmpty());
            QFile f(csv);
            QVERIFY(f.open(QIODevice::ReadOnly));
            bytes[k] = f.readAll();
        }
        // A floor of 15 * 150 = 2250 lines, because two empty or header-only files would also be
        // equal.
        QVERIFY(bytes[0].count('\n') > 15 * 150);
        QVERIFY(bytes[0] == bytes[1]);
    }

    // Parts of a file, any cut, give the whole file's soundings and grid:
    // the header once, the pings of each part in order, the same sums.
    void partsGiveTheWholeFile_data()
    {
        // Neighbouring cuts are half-open frame ranges: { 0, 3, 8, 12 } gives frames 0 to 2, 3 to
        // 7 and 8 to 11, so 3, 5 and 4 pings.
        QTest::addColumn<QList<int>>("cuts");
        QTest::newRow("halves") << QList<int> { 0, 6, 12 };
        QTest::newRow("first frame alone, last frame alone") << QList<int> { 0, 1, 11, 12 };
        QTest::newRow("uneven thirds") << QList<int> { 0, 3, 8, 12 };
    }
    void partsGiveTheWholeFile()
    {
        QFETCH(QList<int>, cuts);
        testsupport::IsolatedWorkDir dir;
        sim::SimOptions o = surveykit::accuracySurvey();
        o.range = 20;
        o.depthM = 12.0;
        QVERIFY(surveykit::writeSurvey(o, dir.file("line.dat"), 12));
        // Reprocesses frames first up to but not including end, adds the resulting depths to *grid
        // and returns the CSV's bytes. Failures come back as text starting with "failed" or
        // "pings", because QVERIFY contains a plain return and cannot be used in a lambda that
        // returns a value.
        auto run = [&](qint64 first, qint64 end, const QString& name, soundings::DepthGrid* grid) {
            soundings::ReprocessSettings rs;
            rs.jobs = 2;
            rs.geo.utmZone = 51;
            rs.firstFrame = first;
            rs.endFrame = end;
            rs.configureDecoder = [](ProcessSonarData* d) { surveykit::configureDecoder(d, true); };
            soundings::SoundingOutput out;
            soundings::ReprocessStats stats;
            QString error;
            if (!out.open(dir.file(name), 1.0, &error)
                || !soundings::reprocess(dir.file("line.dat"), rs, &out, &stats, &error)
                || !out.finish(QString(), &error))
                return QByteArray("failed: ") + error.toUtf8();
            // A negative end means up to the end of the file, here 12 frames. The range 3 to 8
            // must report 5 pings.
            if (stats.pings != (end < 0 ? 12 : end) - first)
                return QByteArray("pings: ") + QByteArray::number(stats.pings);
            if (out.grid())
                grid->merge(*out.grid());
            QFile f(dir.file(name));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        // Both grids take the cell size and the UTM zone that run() uses, so the merged cells
        // match.
        soundings::DepthGrid whole(1.0, 51), merged(1.0, 51);
        const QByteArray all = run(0, -1, "all.csv", &whole);
        // The line count also catches a failure text from run(), whose first 200 bytes are then
        // shown.
        QVERIFY2(all.count('\n') > 12 * 100, all.left(200).constData());
        QByteArray joined;
        for (int k = 0; k + 1 < cuts.size(); ++k) {
            const QByteArray part = run(cuts[k], cuts[k + 1], QString("part%1.csv").arg(k), &merged);
            QVERIFY2(!part.startsWith("failed") && !part.startsWith("pings"), part.constData());
            // Later parts lose everything up to and including their first line break, which is
            // their header.
            joined += k == 0 ? part : part.mid(part.indexOf('\n') + 1);
        }
        QVERIFY(joined == all);
        QString error;
        // The sums must agree to the last byte, not just within a tolerance.
        QVERIFY(whole.writeSums(dir.file("whole.sums"), &error) && merged.writeSums(dir.file("merged.sums"), &error));
        QFile a(dir.file("whole.sums")), b(dir.file("merged.sums"));
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QVERIFY(a.readAll() == b.readAll());
    }

    void missingLibraryIsAnError()
    {
        testsupport::IsolatedWorkDir dir;
        QVERIFY(surveykit::writeSurvey(sim::SimOptions(), dir.file("one.dat"), 3));
        soundings::ReprocessSettings rs;
        rs.jobs = 2;
        rs.libraryName = QStringLiteral("NoSuchDetector");
        soundings::SoundingOutput out;
        soundings::ReprocessStats stats;
        QString error;
        // The recording is valid, so the detector library's name is what has to appear in the
        // message.
        QVERIFY(!soundings::reprocess(dir.file("one.dat"), rs, &out, &stats, &error));
        QVERIFY2(error.contains("NoSuchDetector"), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TstReprocessThreads)
#include "tst_reprocess_threads.moc"
