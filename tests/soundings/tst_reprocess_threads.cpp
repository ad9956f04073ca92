// The parallel reprocessing under ThreadSanitizer: workers, batches and the
// in-order output give the bytes of the single worker.
#include <QtTest>

#include "Reprocessor.h"
#include "SoundingOutput.h"
#include "SurveyKit.h"
#include "TestSupport.h"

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
            QCOMPARE(stats.jobs, rs.jobs);
            QVERIFY(out.grid() && !out.grid()->isEmpty());
            QFile f(csv);
            QVERIFY(f.open(QIODevice::ReadOnly));
            bytes[k] = f.readAll();
        }
        QVERIFY(bytes[0].count('\n') > 15 * 150);
        QVERIFY(bytes[0] == bytes[1]);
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
        QVERIFY(!soundings::reprocess(dir.file("one.dat"), rs, &out, &stats, &error));
        QVERIFY2(error.contains("NoSuchDetector"), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TstReprocessThreads)
#include "tst_reprocess_threads.moc"
