// The attitude plot as a real window: curve heights on their own scales,
// curve switches, the newest values and the time axis.
#include "DisplayTestKit.h"
#include "SenorOpengl.h"

#include <QtTest>
#include <memory>

using namespace displaytest;

namespace {

PoseData pose(float roll, float pitch, float heave)
{
    PoseData p;
    p.valid = true;
    p.roll = roll;
    p.pitch = pitch;
    p.heave = heave;
    return p;
}

bool isRed(QRgb c)
{
    return isColour(c, 255, 0, 0, 40);
}
bool isGreen(QRgb c)
{
    return isColour(c, 0, 255, 0, 40);
}
bool isYellow(QRgb c)
{
    return isColour(c, 255, 255, 0, 40);
}
bool isWhite(QRgb c)
{
    return isColour(c, 255, 255, 255, 60);
}

// Pixels of the plot inside its margins: sample x (0..100), height v (-10..10).
struct Plot
{
    int w, h;
    double px(double x) const { return SenorOpengl::kLeftMargin + x / 100.0 * plotW(); }
    double py(double v) const { return SenorOpengl::kTopMargin + (10 - v) / 20.0 * plotH(); }
    int plotW() const { return w - SenorOpengl::kLeftMargin - SenorOpengl::kRightMargin; }
    int plotH() const { return h - SenorOpengl::kTopMargin - SenorOpengl::kBottomMargin; }
    QRect row(double v) const { return QRect(int(px(50)) - 5, int(py(v)) - 1, 10, 3); }
    QRect inside() const { return QRect(int(px(0)), int(py(9)), plotW(), int(py(-9) - py(9))); }
};

} // namespace

class TestAttitude : public QObject
{
    Q_OBJECT
private slots:
    void curvesAtTheirHeights();
    void fewerThanTwoSamplesDrawNoCurve();
    void switchedOffCurveKeepsItsLabel();
    void heaveHasItsOwnScale();
    void newestValuesAndTimeAxis();
};

void TestAttitude::curvesAtTheirHeights()
{
    SenorOpengl w;
    QVERIFY(showAt(&w, 400, 200));
    for (int i = 0; i < 100; ++i)
        w.poseHistory.append(pose(-3.0f, 7.0f, 0.5f));
    const QImage img = grabFrame(&w);
    const Plot p { 400, 200 };
    QVERIFY(count(img, p.row(5.0), isYellow) > 5); // heave 0.5 m on a 1 m scale
    QVERIFY(count(img, p.row(-3.0), isRed) > 5);
    QVERIFY(count(img, p.row(7.0), isGreen) > 5);
    QCOMPARE(count(img, p.row(0.5), isYellow), 0);
    // Dashed grid at -8 .. 10: white at y = 2, half the pixels lit.
    const int grid = count(
        img, QRect(int(p.px(20)), int(p.py(2.0)), 100, 1), [](QRgb c) { return isColour(c, 255, 255, 255, 40); });
    QVERIFY(grid > 20 && grid < 80);
}

void TestAttitude::fewerThanTwoSamplesDrawNoCurve()
{
    SenorOpengl w;
    QVERIFY(showAt(&w, 400, 200));
    // Inside the margins only the curves could be coloured.
    const Plot p { 400, 200 };
    const QRect plot = p.inside();
    auto coloured = [](QRgb c) { return isRed(c) || isGreen(c) || isYellow(c); };
    QCOMPARE(count(grabFrame(&w), plot, coloured), 0);
    w.poseHistory.append(pose(-3.0f, 2.0f, -0.2f));
    QCOMPARE(count(grabFrame(&w), plot, coloured), 0);
    w.poseHistory.append(pose(-3.0f, 2.0f, -0.2f));
    QVERIFY(count(grabFrame(&w), QRect(int(p.px(0)), plot.top(), 10, plot.height()), coloured) > 0);
}

void TestAttitude::switchedOffCurveKeepsItsLabel()
{
    SenorOpengl w;
    QVERIFY(showAt(&w, 400, 200));
    for (int i = 0; i < 50; ++i)
        w.poseHistory.append(pose(2.0f, -6.0f, 0.0f));
    w.showPitch = false;
    const QImage img = grabFrame(&w);
    const Plot p { 400, 200 };
    QCOMPARE(count(img, p.inside(), isGreen), 0);
    QVERIFY(count(img, p.inside(), isRed) > 0);
    QVERIFY(count(img, QRect(0, 0, 400, SenorOpengl::kTopMargin), isGreen) > 3); // "Pitch"
    // Degree labels right of the plot at their heights: 8 and 0.
    const int right = int(p.px(100)) + 2;
    QVERIFY(count(img, QRect(right, int(p.py(8)) - 7, 40, 14), isWhite) > 3);
    QVERIFY(count(img, QRect(right, int(p.py(0)) - 7, 40, 14), isWhite) > 3);
}

void TestAttitude::heaveHasItsOwnScale()
{
    SenorOpengl w;
    QVERIFY(showAt(&w, 400, 200));
    for (int i = 0; i < 100; ++i)
        w.poseHistory.append(pose(0.0f, 0.0f, 1.5f));
    QCOMPARE(SenorOpengl::heaveFullScale(w.poseHistory), 2.0);
    const QImage img = grabFrame(&w);
    const Plot p { 400, 200 };
    // 1.5 m of a 2 m scale: three quarters up, not ten times off the plot.
    QVERIFY(count(img, p.row(7.5), isYellow) > 5);
    // The metre labels left of the plot, in the heave's colour.
    QVERIFY(count(img, QRect(0, int(p.py(8)) - 7, SenorOpengl::kLeftMargin - 2, 14), isYellow) > 3);
    // A small heave gets a finer scale.
    w.poseHistory.clear();
    for (int i = 0; i < 100; ++i)
        w.poseHistory.append(pose(0.0f, 0.0f, 0.15f));
    QCOMPARE(SenorOpengl::heaveFullScale(w.poseHistory), 0.5);
    QVERIFY(count(grabFrame(&w), p.row(3.0), isYellow) > 5);
}

void TestAttitude::newestValuesAndTimeAxis()
{
    SenorOpengl w;
    QVERIFY(showAt(&w, 400, 200));
    const QRect timeAxis(0, 200 - SenorOpengl::kBottomMargin, 400, SenorOpengl::kBottomMargin);
    const QRect values(0, 0, 400, SenorOpengl::kTopMargin);
    for (int i = 0; i < 60; ++i)
        w.poseHistory.append(pose(1.0f, 1.0f, 0.1f));
    const QImage untimed = grabFrame(&w);
    QCOMPARE(count(untimed, timeAxis, isWhite), 0); // no times, no axis
    for (int i = 0; i < 60; ++i)
        w.poseHistory[i].timeMs = 8 * 3600000 + i * 200;
    const QImage timed = grabFrame(&w);
    QVERIFY(count(timed, timeAxis, isWhite) > 20);
    // The values line follows the newest record.
    w.poseHistory.last().roll = -4.25f;
    QVERIFY(grabFrame(&w).copy(values) != timed.copy(values));
    w.poseHistory.first().roll = -4.25f; // the oldest one changes nothing there
    w.poseHistory.last().roll = 1.0f;
    QCOMPARE(grabFrame(&w).copy(values), timed.copy(values));
}

QTEST_MAIN(TestAttitude)
#include "tst_attitude.moc"
