// What the fan's overlay shows of the sensor lists: the newest records.
#include <QtTest>
#include <memory>

#include "../display/DisplayTestKit.h"

#include "Opengl_Widget.h"
#include "SenorData.h"
#include "TestSupport.h"
#include "UiPlaySurvey.h"

// Checks that the newest sensor records reach both the display's fields and its picture. A list of
// known records goes through ReceiveSenorImage() into fanDisplay, whose fields are compared with
// the last record. The framebuffer is then grabbed three times: with those values, with the oldest
// ones put in by hand, and with the newest restored.
class TestOverlay : public QObject
{
    Q_OBJECT
private slots:
    void overlayShowsTheNewestRecords()
    {
        QVERIFY(displaytest::kDriverPinned);
        UiPlaySurvey w;
        w.exportPort = testsupport::freeUdpPort();
        w.resize(1200, 800);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        BottomCalculationResult result {};
        // The display gets bare pointers to the image, the result and the ping, so these locals
        // must live through every grab.
        std::vector<std::uint8_t> fan(std::size_t(zelph::kFanWidth) * zelph::kFanHeight, 0);
        result.fanImage = fan.data();
        PingData ping;
        ping.range = 50;
        w.fanDisplay->result = &result;
        w.fanDisplay->ping = &ping;

        // 100 kept records of each kind, oldest first as the decoder keeps them.
        SenorData data;
        // The last record has i = 99: latitude 30.0 + 0.099 = 30.099, heading 99 and roll 0.1 * 99
        // = 9.9.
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
        // These are the values of record 0, so an equal picture would mean that the overlay
        // ignores them.
        QVERIFY(f.grabFramebuffer() != shown);
        f.ggaText = gga;
        f.zdaText = zda;
        f.roll = roll;
        f.pitch = pitch;
        f.heave = heave;
        f.heading = heading;
        // Equal pixels after restoring show that the difference came from the values and not from
        // drawing twice.
        QCOMPARE(f.grabFramebuffer(), shown);
    }
};

QTEST_MAIN(TestOverlay)
#include "tst_overlay.moc"
