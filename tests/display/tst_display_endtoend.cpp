// A ping of the simulator's echo synthesis through the detection library,
// drawn by the fan display: every good sounding sits on the bright echo of
// the library's own fan image.
#include "DisplayTestKit.h"
#include "EchoSynth.h"
#include "Opengl_Widget.h"
#include "ZelphTestKit.h"

#include <QtTest>
#include <memory>

extern "C" {
int zelphMalloc6530();
int zelphProcess6530(void*, ZelphIqData*, BottomCalculationResult*, const char*, std::int32_t);
}

using namespace displaytest;

class TestDisplayEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void bottomOnTheBrightEcho_data();
    void bottomOnTheBrightEcho();
};

void TestDisplayEndToEnd::bottomOnTheBrightEcho_data()
{
    QTest::addColumn<double>("depth");
    QTest::addColumn<int>("range");
    QTest::addColumn<double>("slope");
    QTest::newRow("flat 12 m at 20 m") << 12.0 << 20 << 0.0;
    QTest::newRow("sloping 30 m at 50 m") << 30.0 << 50 << 10.0;
}

void TestDisplayEndToEnd::bottomOnTheBrightEcho()
{
    QFETCH(double, depth);
    QFETCH(int, range);
    QFETCH(double, slope);
    sim::EchoScene scene;
    scene.depthM = depth;
    scene.slopeDeg = slope;
    sim::AcquisitionSettings acq;
    acq.range = range;
    acq.tvg = sim::plainTvgTable(0.0);
    QByteArray data;
    sim::renderSonarPart(scene, acq, 5, &data);
    zelphkit::ParameterBlock params(range);
    zelphkit::Result r;
    ZelphIqData iq{};
    QCOMPARE(zelphMalloc6530(), 0);
    QCOMPARE(zelphProcess6530(params.data(), &iq, r.rec, data.constData(), data.size()), 0);
    PingData ping;
    ping.range = quint16(range);
    ping.sonarLength = data.size();

    Opengl_Widget w;
    w.result = r.rec;
    w.ping = &ping;
    w.showQuality = false;
    w.bottomPointSize = 2;
    w.colorStyle = 1; // brightness grows with the echo
    w.showSonarImage = true;
    w.ImageColorStyle();
    QVERIFY(showAt(&w, 1000, 500));
    // The echo alone (good soundings hidden), then with the soundings.
    w.hiddenQuality = 1;
    const QImage echo = grabFrame(&w);
    w.hiddenQuality = 2;
    const QImage both = grabFrame(&w);

    auto isGreen = [](QRgb c) { return qGreen(c) > 200 && qRed(c) < 60 && qBlue(c) < 60; };
    // Share of sounding columns whose sounding lies within 3 pixels of a
    // bright part of the echo (>= 60 % of the column's brightest within 40
    // pixels); oblique beams see a wide echo, so the brightest pixel itself
    // is not asked for. offset moves the soundings, as a wrong scale would.
    auto share = [&](int offset, int* columns) {
        int onEcho = 0;
        *columns = 0;
        for (int x = 0; x < both.width(); ++x) {
            int sum = 0, n = 0;
            for (int y = 0; y < both.height(); ++y)
                if (isGreen(both.pixel(x, y))) {
                    sum += y;
                    ++n;
                }
            if (n == 0)
                continue;
            ++*columns;
            const int ys = sum / n + offset;
            auto brightest = [&](int from, int to) {
                int g = 0;
                for (int y = qMax(0, from); y <= qMin(both.height() - 1, to); ++y)
                    g = qMax(g, qGray(echo.pixel(x, y)));
                return g;
            };
            const int best = brightest(ys - 40, ys + 40);
            if (best > 100 && brightest(ys - 3, ys + 3) >= best * 6 / 10)
                ++onEcho;
        }
        return *columns > 0 ? double(onEcho) / *columns : 0.0;
    };
    int columns = 0;
    const double onEcho = share(0, &columns);
    QVERIFY2(columns > 300, qPrintable(QString::number(columns)));
    QVERIFY2(onEcho >= 0.85, qPrintable(QString::number(onEcho)));
    QVERIFY(share(12, &columns) < 0.5); // soundings drawn 10 % of the depth too deep would fail
    // And the nadir depth in the overlay is the floor's.
    QVERIFY2(std::fabs(w.midDepth - depth) < 0.3, qPrintable(QString::number(w.midDepth)));
}

QTEST_MAIN(TestDisplayEndToEnd)
#include "tst_display_endtoend.moc"
