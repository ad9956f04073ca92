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
#include "TestSupport.h"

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
        QVERIFY(surveykit::writeSurvey(survey_, dat_, 201));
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
        rs.jobs = 2;
        rs.geo.offsets = soundings::readInstallation(s);
        QCOMPARE(rs.geo.offsets.transducer.z, survey_.world.install.transducer.z);
        QCOMPARE(rs.geo.offsets.transducerHeadingDeg, survey_.world.install.transducerHeadingDeg);
        rs.geo.useAttitude = attitude;
        rs.configureDecoder = [attitude](ProcessSonarData* d) { surveykit::configureDecoder(d, attitude); };

        const QString csv = dir_.file(attitude ? "with.csv" : "without.csv");
        soundings::SoundingOutput out;
        QString error;
        QVERIFY(out.open(csv, 0.0, &error));
        soundings::ReprocessStats stats;
        QVERIFY2(soundings::reprocess(dat_, rs, &out, &stats, &error), qPrintable(error));
        QVERIFY(out.finish(QString(), &error));
        QCOMPARE(stats.pings, qint64(200));
        QCOMPARE(out.pingsWithout(), qint64(0));

        QByteArray header;
        const QList<surveykit::CsvRow> rows = surveykit::readCsv(csv, &header);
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
};

QTEST_GUILESS_MAIN(TstSurveyAccuracy)
#include "tst_surveyaccuracy.moc"
