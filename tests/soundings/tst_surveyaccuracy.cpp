// The accuracy of a whole simulated survey against the known floor: with
// attitude, heave and installation offsets compensated at least 95 % of the
// soundings within +-60 degrees meet IHO Special Order at their own
// position; with attitude ignored they do not, so the compensation is what
// makes the difference.
#include <QtTest>

#include <cmath>

#include "InstallationOffsets.h"
#include "Reprocessor.h"
#include "SoundingOutput.h"
#include "SurveyKit.h"
#include "TestGeodesy.h"
#include "TestSupport.h"

namespace {

// A recording reprocessed into a CSV on two workers: its rows, its pings and
// the pings without soundings.
struct Reprocessed
{
    bool ok = false;
    QString error;
    qint64 pings = 0, pingsWithout = 0;
    QList<surveykit::CsvRow> rows;
};

Reprocessed reprocessToCsv(const QString& dat, soundings::ReprocessSettings rs, const QString& csv)
{
    Reprocessed r;
    rs.jobs = 2;
    soundings::SoundingOutput out;
    soundings::ReprocessStats stats;
    r.ok = out.open(csv, 0.0, &r.error) && soundings::reprocess(dat, rs, &out, &stats, &r.error)
        && out.finish(QString(), &r.error);
    r.pings = stats.pings;
    r.pingsWithout = out.pingsWithout();
    QByteArray header;
    r.rows = surveykit::readCsv(csv, &header);
    return r;
}

} // namespace

class TstSurveyAccuracy : public QObject
{
    Q_OBJECT
private:
    testsupport::IsolatedWorkDir dir_;
    sim::SimOptions survey_ = surveykit::accuracySurvey();
    QString dat_;

private Q_SLOTS:
    void initTestCase()
    {
        dat_ = dir_.file("survey.dat");
        QVERIFY(surveykit::writeSurvey(survey_, dat_, 200));
        // The installation as the surveyor enters it in the settings.
        QSettings s(dir_.file("config.ini"), QSettings::IniFormat);
        soundings::writeInstallation(s, survey_.world.install);
        s.sync();
    }

    void specialOrder_data()
    {
        QTest::addColumn<bool>("attitude");
        QTest::addColumn<bool>("meets");
        QTest::newRow("compensated") << true << true;
        QTest::newRow("attitude ignored") << false << false;
    }
    void specialOrder()
    {
        QFETCH(bool, attitude);
        QFETCH(bool, meets);
        QSettings s(dir_.file("config.ini"), QSettings::IniFormat);
        soundings::ReprocessSettings rs;
        rs.geo.offsets = soundings::readInstallation(s);
        QCOMPARE(rs.geo.offsets.transducer.z, survey_.world.install.transducer.z);
        QCOMPARE(rs.geo.offsets.transducerHeadingDeg, survey_.world.install.transducerHeadingDeg);
        rs.geo.useAttitude = attitude;
        rs.configureDecoder = [attitude](ProcessSonarData* d) { surveykit::configureDecoder(d, attitude); };

        const Reprocessed run = reprocessToCsv(dat_, rs, dir_.file(attitude ? "with.csv" : "without.csv"));
        QVERIFY2(run.ok, qPrintable(run.error));
        QCOMPARE(run.pings, qint64(200));
        QCOMPARE(run.pingsWithout, qint64(0));
        const QList<surveykit::CsvRow>& rows = run.rows;
        int inside = 0, within = 0;
        double worst = 0.0;
        for (const surveykit::CsvRow& r : rows) {
            const double beamAngle = -70.0 + 140.0 * r.beam / 255.0;
            if (std::fabs(beamAngle) > 60.0)
                continue;
            const double truth = sim::trueDepthAt(survey_, r.lat, r.lon);
            const double tvu = std::sqrt(0.25 * 0.25 + std::pow(0.0075 * truth, 2));
            ++inside;
            within += std::fabs(r.depth - truth) <= tvu;
            worst = std::max(worst, std::fabs(r.depth - truth));
        }
        const double fraction = double(within) / std::max(1, inside);
        qInfo("%s: %d soundings within +-60 deg, %.1f %% inside Special Order, worst %.2f m",
            attitude ? "compensated" : "attitude ignored", inside, 100.0 * fraction, worst);
        // Nearly every beam inside the swath is good.
        QVERIFY(inside > 200 * 180);
        if (meets)
            QVERIFY2(fraction >= 0.95, qPrintable(QString::number(fraction)));
        else
            QVERIFY2(fraction < 0.95, qPrintable(QString::number(fraction)));
    }

    // The zone is only the map: the recording processed in its own zone and
    // in the next one to the west (5.5 degrees off that zone's meridian)
    // puts every sounding in the same place on the earth.
    void adjacentZonesGiveTheSamePositions()
    {
        QList<surveykit::CsvRow> rows[2];
        const int zones[2] = { 51, 50 };
        for (int k = 0; k < 2; ++k) {
            QSettings s(dir_.file("config.ini"), QSettings::IniFormat);
            soundings::ReprocessSettings rs;
            rs.geo.offsets = soundings::readInstallation(s);
            rs.geo.utmZone = zones[k];
            rs.configureDecoder = [](ProcessSonarData* d) { surveykit::configureDecoder(d, true); };
            const Reprocessed run = reprocessToCsv(dat_, rs, dir_.file(QString("zone%1.csv").arg(zones[k])));
            QVERIFY2(run.ok, qPrintable(run.error));
            rows[k] = run.rows;
        }
        QCOMPARE(rows[0].size(), rows[1].size());
        QVERIFY(rows[0].size() > 200 * 150);
        double worst = 0.0;
        for (int i = 0; i < rows[0].size(); ++i) {
            const surveykit::CsvRow &a = rows[0][i], &b = rows[1][i];
            QCOMPARE(a.beam, b.beam);
            QCOMPARE(a.depth, b.depth);
            worst = std::max(worst, testgeodesy::separation(a.lat, a.lon, b.lat, b.lon));
        }
        // The CSV keeps 8 decimals of a degree: up to 0.6 mm each way.
        QVERIFY2(worst < 0.01, qPrintable(QString("%1 m apart").arg(worst)));
        QVERIFY(std::fabs(rows[0].first().easting - rows[1].first().easting) > 1000.0);
    }

    // Bow up looks forward: over a floor rising 10 degrees along the track,
    // pitch moves the nadir sounding fore and aft by some 2.6 m, where the
    // floor is 0.5 m shallower or deeper. Simulator and soundings must put
    // it in the same place.
    void alongTrackSlopeUnderPitch()
    {
        sim::SimOptions o;
        o.depthM = 30.0;
        o.range = 50;
        o.headingDeg = 0.0;
        o.world.floor.slopeNorthDeg = 10.0;
        o.world.worldSlopes = true;
        o.rollAmplitudeDeg = o.heaveAmplitudeM = o.yawAmplitudeDeg = 0.0;
        o.pitchAmplitudeDeg = 5.0;
        const QString dat = dir_.file("pitch.dat");
        QVERIFY(surveykit::writeSurvey(o, dat, 60));
        soundings::ReprocessSettings rs;
        rs.configureDecoder = [](ProcessSonarData* d) { surveykit::configureDecoder(d, true); };
        const Reprocessed run = reprocessToCsv(dat, rs, dir_.file("pitch.csv"));
        QVERIFY2(run.ok, qPrintable(run.error));
        double sum2 = 0.0;
        int n = 0;
        for (const surveykit::CsvRow& r : run.rows) {
            if (std::fabs(-70.0 + 140.0 * r.beam / 255.0) > 10.0)
                continue;
            const double e = r.depth - sim::trueDepthAt(o, r.lat, r.lon);
            sum2 += e * e;
            ++n;
        }
        QVERIFY(n > 60 * 30);
        const double rms = std::sqrt(sum2 / n);
        QVERIFY2(rms < 0.05, qPrintable(QString("RMS %1 m").arg(rms)));
    }
};

QTEST_GUILESS_MAIN(TstSurveyAccuracy)
#include "tst_surveyaccuracy.moc"
