// What the window feeds the displays and the head: the newest sensor
// records on the fan's overlay, and one range change per floor.
#include <QSettings>
#include <QTcpServer>
#include <QtTest>
#include <cmath>
#include <memory>

#include "../display/DisplayTestKit.h"

#include "LinkTestKit.h"
#include "Opengl_Widget.h"
#include "PlayBackDat.h"
#include "SenorData.h"
#include "SideScanOpenGL.h"
#include "SurveyDatMode.h"
#include "TestSupport.h"
#include "UiPlaySurvey.h"
#include "ui_UiPlaySurvey.h"

namespace {
// A recording of `pings` pings over a 20 m floor made by the simulator;
// empty when that worked, else why not.
QString recordPings(const QString& file, int pings)
{
    QProcess sim;
    const QString failed = testsupport::startBuiltProgram(sim, QStringLiteral("sonarhead-sim"),
        { QStringLiteral("--write-dat"), file, QStringLiteral("--pings"), QString::number(pings),
            QStringLiteral("--depth"), QStringLiteral("20") });
    if (!failed.isEmpty())
        return failed;
    if (!sim.waitForFinished(120000) || sim.exitCode() != 0)
        return QStringLiteral("the recording failed: ") + QString::fromLocal8Bit(sim.readAllStandardError());
    return QString();
}
} // namespace

class TestOverlay : public QObject
{
    Q_OBJECT
private slots:
    // The waterfall checked before a session starts: its rows come with the
    // first pings (starting a session used to turn the library's rows off,
    // and the shown waterfall stayed black). Both legends take the contrast
    // the images were made with.
    void waterfallCheckedBeforeTheSessionFills_data()
    {
        QTest::addColumn<bool>("playback");
        QTest::newRow("survey") << false;
        QTest::newRow("playback") << true;
    }

    void waterfallCheckedBeforeTheSessionFills()
    {
        QFETCH(bool, playback);
        QVERIFY(displaytest::kDriverPinned);
        linktest::Simulator sim;
        const QString file = QDir::current().absoluteFilePath(QStringLiteral("waterfall.dat"));
        if (playback) {
            const QString failed = recordPings(file, 60);
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
        } else {
            const QString error = sim.start({ QStringLiteral("--depth"), QStringLiteral("20") });
            QVERIFY2(error.isEmpty(), qPrintable(error));
            testsupport::writeLoopbackConfig(QStringLiteral("config.ini"), sim.port());
        }
        UiPlaySurvey w;
        w.exportPort = testsupport::freeUdpPort();
        w.resize(1200, 800);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ui->checkBox_Side->click();
        QVERIFY(!w.sideScanDisplay->isHidden());
        w.ui->rangeSlider->setValue(4);     // 40 m: the floor inside the rows
        w.ui->contrastSpinBox->setValue(1); // factor 0.2, 120 dB: the legends follow it
        if (playback) {
            w.openFileProvider = [file](const QString&) { return file; };
            w.OpenFile();
            w.StartFile();
        } else {
            w.ConnectSonar();
        }
        // Rows of 20 pings, then the picture of them.
        QTRY_VERIFY_WITH_TIMEOUT(w.sideScanDisplay->pingNumbers.size() >= 20, 30000);
        const QImage img = displaytest::grabFrame(w.sideScanDisplay);
        // Row 0 (newest) at a tenth of the height from the top; 20 rows fill the next 17 %.
        const QRect image(0, img.height() * 11 / 100, img.width(), img.height() * 15 / 100);
        const int lit = displaytest::count(img, image, [](QRgb c) { return !displaytest::isBlack(c); });
        QVERIFY2(lit > image.width() * image.height() / 10, qPrintable(QString::number(lit)));
        QCOMPARE(w.fanDisplay->contrast, 0.2f);
        QCOMPARE(w.sideScanDisplay->contrast, 0.2f);
        if (playback)
            w.StartFile(); // pause
        else
            w.DisConnectSonar();
    }

    void overlayShowsTheNewestRecords()
    {
        QVERIFY(displaytest::kDriverPinned);
        UiPlaySurvey w;
        w.exportPort = testsupport::freeUdpPort();
        w.resize(1200, 800);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        BottomCalculationResult result {};
        std::vector<std::uint8_t> fan(std::size_t(zelph::kFanWidth) * zelph::kFanHeight, 0);
        result.fanImage = fan.data();
        PingData ping;
        ping.range = 50;
        w.fanDisplay->result = &result;
        w.fanDisplay->ping = &ping;

        // 100 kept records of each kind, oldest first as the decoder keeps them.
        SenorData data;
        data.write([](SenorLists& l) {
            for (int i = 0; i < 100; ++i) {
                GGAData g;
                g.latitude = 30.0 + i * 0.001;
                g.longitude = 120.0 + i * 0.001;
                l.ggaList.append(g);
                PoseData p;
                p.roll = 0.1f * i;
                p.pitch = -0.05f * i;
                p.heave = 0.01f * i;
                l.poseList.append(p);
                HeadingData h;
                h.heading = float(i);
                l.headingList.append(h);
            }
            for (int i = 0; i < 2; ++i) {
                ZDAData z;
                z.dateTime = QDateTime(QDate(2026, 12, 21), QTime(8, 0, i));
                l.zdaList.append(z);
            }
        });
        w.ReceiveSenorImage(&data);
        QCOMPARE(w.fanDisplay->ggaText.left(9), QStringLiteral("30.099000"));
        QCOMPARE(w.fanDisplay->heading, 99.0f);
        QCOMPARE(w.fanDisplay->roll, 9.9f);
        QVERIFY(w.fanDisplay->zdaText.endsWith(QStringLiteral("08:00:01:000")));
        const QImage shown = w.fanDisplay->grabFramebuffer();

        // The picture is the newest values' and not the oldest's.
        Opengl_Widget& f = *w.fanDisplay;
        const QString gga = f.ggaText, zda = f.zdaText;
        const float roll = f.roll, pitch = f.pitch, heave = f.heave, heading = f.heading;
        f.ggaText = QStringLiteral("30.000000N   120.000000E");
        f.zdaText = QStringLiteral("2026-12-21 08:00:00:000");
        f.roll = f.pitch = f.heave = f.heading = 0.0f;
        QVERIFY(f.grabFramebuffer() != shown);
        f.ggaText = gga;
        f.zdaText = zda;
        f.roll = roll;
        f.pitch = pitch;
        f.heave = heave;
        f.heading = heading;
        QCOMPARE(f.grabFramebuffer(), shown);
    }

    // A flat 28 m floor whose outer beams the head loses at the longer
    // ranges: the range the head is asked for changes once and stays.
    void automaticRangeChangesTheHeadOnce()
    {
        // A head that takes the connection and says nothing. Held for the
        // whole test, so no other test's simulator can get its port and be
        // sent this window's commands.
        QTcpServer silentHead;
        QVERIFY(silentHead.listen(QHostAddress::LocalHost, 0));
        {
            QSettings s(QStringLiteral("config.ini"), QSettings::IniFormat);
            s.setValue(QStringLiteral("IPConfig/RemoteIPAdress"), QStringLiteral("127.0.0.1"));
            s.setValue(QStringLiteral("IPConfig/RemotePort"), int(silentHead.serverPort()));
        }
        UiPlaySurvey w;
        w.exportPort = testsupport::freeUdpPort();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ConnectSonar();
        QVERIFY(w.link);
        w.ui->rangeSlider->setValue(7); // 70 m
        w.ui->checkBox_AutoRange->setChecked(true);
        w.SetAutoRange();
        QVERIFY(w.autoRange);

        BottomCalculationResult result {};
        std::vector<std::uint8_t> fan(std::size_t(zelph::kFanWidth) * zelph::kFanHeight, 0);
        result.fanImage = fan.data();
        PingData ping;
        QList<int> asked;
        int last = w.link->settings.snapshot().range;
        for (int n = 0; n < 300; ++n) {
            const int range = w.link->settings.snapshot().range;
            if (range != last)
                asked << range;
            last = range;
            ping.range = quint16(range);
            ping.pingNumber = n;
            for (int i = 0; i < 256; ++i) {
                const double a = -70.0 + 140.0 * i / 255.0;
                const double slant = 28.0 / std::cos(a * M_PI / 180.0) + 0.2 * ((n * 7 + i * 13) % 11 - 5) / 5.0;
                const bool lost = range > 4 * 28 && std::fabs(a) > 60.0;
                result.beamAngles[i] = float(a);
                result.travelTimes[i] = lost || slant > 0.95 * range ? 0.0f : float(slant / 1500.0 * 40000.0);
                result.qualityFlags[i] = result.travelTimes[i] > 0 ? 1 : 0;
            }
            w.UpdateImageData(&result, &ping, 1500.0f);
        }
        QCOMPARE(asked, QList<int> { 90 });
        w.DisConnectSonar();
    }
};

QTEST_MAIN(TestOverlay)
#include "tst_displayfeed.moc"
