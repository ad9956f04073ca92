// The attitude plot as a real window: curve heights, curve switches and
// the labels.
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

bool isRed(QRgb c) { return isColour(c, 255, 0, 0, 40); }
bool isGreen(QRgb c) { return isColour(c, 0, 255, 0, 40); }
bool isYellow(QRgb c) { return isColour(c, 255, 255, 0, 40); }

} // namespace

class TestAttitude : public QObject
{
    Q_OBJECT
private slots:
    void curvesAtTheirHeights();
    void fewerThanTwoSamplesDrawNoCurve();
    void switchedOffCurveKeepsItsLabel();
};

void TestAttitude::curvesAtTheirHeights()
{
    SenorOpengl w;
    QVERIFY(showAt(&w, 400, 200));
    for (int i = 0; i < 100; ++i)
        w.poseHistory.append(pose(-3.0f, 7.0f, 0.5f));
    const QImage img = grabFrame(&w);
    // Height v is at pixel row (10 - v) / 20 * 200; x = 50 lies in the middle of the plot.
    auto row = [](double v) { return QRect(195, int((10 - v) / 20 * 200) - 1, 10, 3); };
    QVERIFY(count(img, row(5.0), isYellow) > 5);  // heave 0.5 m drawn at 5
    QVERIFY(count(img, row(-3.0), isRed) > 5);
    QVERIFY(count(img, row(7.0), isGreen) > 5);
    QCOMPARE(count(img, row(0.5), isYellow), 0);
    // Dashed grid at -8 .. 10: white at y = 2, half the pixels lit.
    const int grid = count(img, QRect(100, int((10 - 2.0) / 20 * 200), 100, 1),
                           [](QRgb c) { return isColour(c, 255, 255, 255, 40); });
    QVERIFY(grid > 20 && grid < 80);
}

void TestAttitude::fewerThanTwoSamplesDrawNoCurve()
{
    SenorOpengl w;
    QVERIFY(showAt(&w, 400, 200));
    // Below the labels and left of the scale only the curves could be coloured.
    const QRect plot(0, 60, 360, 140);
    auto coloured = [](QRgb c) { return isRed(c) || isGreen(c) || isYellow(c); };
    QCOMPARE(count(grabFrame(&w), plot, coloured), 0);
    w.poseHistory.append(pose(-3.0f, 2.0f, -0.2f));
    QCOMPARE(count(grabFrame(&w), plot, coloured), 0);
    w.poseHistory.append(pose(-3.0f, 2.0f, -0.2f));
    QVERIFY(count(grabFrame(&w), QRect(0, 60, 10, 140), coloured) > 0);
}

void TestAttitude::switchedOffCurveKeepsItsLabel()
{
    SenorOpengl w;
    QVERIFY(showAt(&w, 400, 200));
    for (int i = 0; i < 50; ++i)
        w.poseHistory.append(pose(2.0f, -6.0f, 0.0f));
    w.showPitch = false;
    const QImage img = grabFrame(&w);
    QCOMPARE(count(img, QRect(0, 60, 360, 140), isGreen), 0);
    QVERIFY(count(img, QRect(0, 60, 360, 140), isRed) > 0);
    QVERIFY(count(img, QRect(8, 20, 40, 15), isGreen) > 3); // "Pitch"
    // Scale labels: 8.0 at the first tenth of the height, -12.0 below the bottom edge.
    auto white = [](QRgb c) { return isColour(c, 255, 255, 255, 60); };
    QVERIFY(count(img, QRect(360, 20 - 10, 40, 10), white) > 3);
    QVERIFY(count(img, QRect(360, 100 - 10, 40, 10), white) > 3); // 0.0 at the middle
}

QTEST_MAIN(TestAttitude)
#include "tst_attitude.moc"
