// The bathymetry fan as a real window: where soundings land and in which
// colour, the three depths, the fan image and its palettes, the glyph
// labels, the handle drag rule and the distance measurement.
#include "DisplayTestKit.h"
#include "Opengl_Widget.h"
#include "Palette.h"

#include <QContextMenuEvent>
#include <QSignalSpy>
#include <QtTest>
#include <cmath>
#include <memory>
#include <vector>

using namespace displaytest;

namespace {

constexpr double kPi = 3.14159265358979323846;

// World rectangle the fan shows in a widget of w x h pixels: x 0..824 and
// y -25..354 fitted with one scale for both axes, centred.
QRectF fanWorld(int w, int h)
{
    // The tighter direction sets the scale and the other one shows more world. At 1000 x 500 that
    // is min(1.214, 1.319) = 1.214 pixels per unit, so x runs 0..824 exactly and y about
    // -41.5..370.5.
    const double s = std::min(w / 824.0, h / 379.0);
    const double halfW = w / s / 2, halfH = h / s / 2;
    return QRectF(QPointF(412 - halfW, 164.5 - halfH), QPointF(412 + halfW, 164.5 + halfH));
}

// World y grows upwards and pixel y downwards. fanWorld() puts the largest y into bottom(), so
// bottom() - y is 0 at the widget's top edge. The world's centre (412, 164.5) comes out at (500,
// 250) in a 1000 x 500 widget.
QPointF toPixel(QPointF world, int w, int h)
{
    const QRectF r = fanWorld(w, h);
    return QPointF((world.x() - r.left()) / r.width() * w, (r.bottom() - world.y()) / r.height() * h);
}

// World position of a sounding, the way a surveyor reads the fan.
QPointF soundingWorld(double angleDeg, double travelTime, double range, double c = 1500.0)
{
    // A travel time of 800 at c = 1500 gives 800 * 1500 / 20000 / 2 = 30 m. The range fills 329
    // units, so at 30 degrees and 50 m range this sounding sits at about (511.7, 158.0).
    const double rho = travelTime * c / 20000.0 / 2.0, a = angleDeg * kPi / 180.0;
    return QPointF(413 + rho * std::sin(a) * 329 / range, 329 - std::fabs(rho * std::cos(a)) * 329 / range);
}

// Inverse of the slant range step in soundingWorld(): 30 m gives 30 * 2 / 1500 * 20000 = 800.
double travelTimeFor(double slantM, double c = 1500.0)
{
    return slantM * 2.0 / c * 20000.0;
}

// The result starts zeroed, so no beam has a detection until a test sets its flag. Its fanImage
// points into this object's own vector; a copied Records would still point at the buffer of the
// one it was copied from.
struct Records
{
    BottomCalculationResult result {};
    PingData ping;
    std::vector<std::uint8_t> fan = std::vector<std::uint8_t>(zelph::kFanWidth * zelph::kFanHeight, 0);
    Records(int range = 50)
    {
        result.fanImage = fan.data();
        ping.range = quint16(range);
        ping.pingNumber = 1234;
    }
};

struct Fan
{
    // Declared before the widget and so destroyed after it: the widget holds plain pointers into
    // these records. For the same reason a test can change rec and see the change in the next
    // grabbed frame without telling the widget.
    Records rec;
    std::unique_ptr<Opengl_Widget> w = std::make_unique<Opengl_Widget>();
    Fan(int width = 1000, int height = 500, int range = 50)
        : rec(range)
    {
        // The records are attached before the window is shown, because showAt() waits for a first
        // frame, which already reads them.
        w->result = &rec.result;
        w->ping = &rec.ping;
        ok = showAt(w.get(), width, height);
    }
    // A QVERIFY in the constructor would leave only the constructor, so the outcome of showAt() is
    // kept here for the test to check.
    bool ok = false;
    QPointF pixel(QPointF world) const { return toPixel(world, w->width(), w->height()); }
};

// Delivers the event synchronously, so the widget's state can be checked on the next line. pos is
// in widget pixels; world positions go through Fan::pixel() first.
void sendMouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, pos, w->mapToGlobal(pos.toPoint()), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

bool isGreen(QRgb c)
{
    return isColour(c, 0, 255, 0, 60);
}
bool isRed(QRgb c)
{
    return isColour(c, 255, 0, 0, 60);
}

} // namespace

class TestFanDisplay : public QObject
{
    Q_OBJECT
private slots:
    void soundingLandsAtItsPixel_data();
    void soundingLandsAtItsPixel();
    void beamsDrawnAndDepthsFollowBeamCount();
    void qualityPointsFollowTheirSets();
    void fanImageOrientationAndHiddenImage();
    void paletteFollowsScheme_data();
    void paletteFollowsScheme();
    void nullRecordOrZeroRangeClears();
    void depthScaleLabelsAreDrawn();
    void handleDragSnapsAndRefuses_data();
    void handleDragSnapsAndRefuses();
    void distanceMeasurement();
    void waterColumnShowsFromTheStart();
    void fanIsToScale_data();
    void fanIsToScale();
    void sideDepthsFromOutermostGoodSounding();
    void depthTicksAtRoundDepths_data();
    void depthTicksAtRoundDepths();
    void acrossTrackScaleAndLegend();
    void legendInDbFollowsContrast_data();
    void inputOnTheGlWindowReachesTheWidget();
    void legendInDbFollowsContrast();
};

void TestFanDisplay::soundingLandsAtItsPixel_data()
{
    // hidden names the quality flag that is left out: with 2, flag 2 is not drawn, with 0 it shows
    // in red. Flag 0 means no detection and draws nothing, while 3 is drawn like the good flag 1.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("range");
    QTest::addColumn<double>("angle");
    QTest::addColumn<double>("slant");
    QTest::addColumn<int>("quality");
    QTest::addColumn<int>("hidden");
    QTest::addColumn<QString>("expect");
    QTest::newRow("good, starboard") << QSize(1000, 500) << 50 << 30.0 << 30.0 << 1 << 2 << "green";
    QTest::newRow("good, port") << QSize(1000, 500) << 50 << -40.0 << 35.0 << 1 << 2 << "green";
    QTest::newRow("bad while hidden") << QSize(1000, 500) << 50 << 30.0 << 30.0 << 2 << 2 << "none";
    QTest::newRow("bad while shown") << QSize(1000, 500) << 50 << 30.0 << 30.0 << 2 << 0 << "red";
    QTest::newRow("no detection") << QSize(1000, 500) << 50 << 30.0 << 30.0 << 0 << 0 << "none";
    QTest::newRow("other flag is good") << QSize(1000, 500) << 50 << 25.0 << 20.0 << 3 << 2 << "green";
    QTest::newRow("100 m range") << QSize(1000, 500) << 100 << -20.0 << 70.0 << 1 << 2 << "green";
    // The fan's world is 824 / 379 = 2.17 times as wide as tall. This is the one size here that is
    // wider than that, so its height sets the scale; in the other rows the width does.
    QTest::newRow("three times as wide") << QSize(1200, 400) << 50 << 30.0 << 30.0 << 1 << 2 << "green";
    QTest::newRow("between one and two") << QSize(800, 500) << 50 << 30.0 << 30.0 << 1 << 2 << "green";
    QTest::newRow("narrower than tall") << QSize(400, 700) << 50 << 30.0 << 30.0 << 1 << 2 << "green";
}

void TestFanDisplay::soundingLandsAtItsPixel()
{
    QFETCH(QSize, size);
    QFETCH(int, range);
    QFETCH(double, angle);
    QFETCH(double, slant);
    QFETCH(int, quality);
    QFETCH(int, hidden);
    QFETCH(QString, expect);
    Fan f(size.width(), size.height(), range);
    QVERIFY(f.ok);
    // The one beam with a non-zero flag, so green or red pixels in the frame can be put down to
    // it.
    const int beam = 40;
    f.rec.result.beamAngles[beam] = float(angle);
    f.rec.result.travelTimes[beam] = float(travelTimeFor(slant));
    f.rec.result.qualityFlags[beam] = std::uint8_t(quality);
    f.w->hiddenQuality = hidden;
    f.w->showQuality = false;
    const QImage img = grabFrame(f.w.get());
    const QPointF p = f.pixel(soundingWorld(angle, travelTimeFor(slant), range));
    const QRect around(int(p.x()) - 1, int(p.y()) - 1, 3, 3);
    // Five of the nine pixels are enough, which leaves room for a point that rounds to a
    // neighbouring pixel.
    if (expect == "green")
        QVERIFY2(count(img, around, isGreen) >= 5, qPrintable(QString("at %1,%2").arg(p.x()).arg(p.y())));
    else if (expect == "red")
        QVERIFY(count(img, around, isRed) >= 5);
    // Checked over the whole frame in both directions: a sounding in the wrong colour or one that
    // should be hidden fails here even if it is drawn somewhere else.
    QCOMPARE(count(img, img.rect(), isGreen) > 0, expect == "green");
    QCOMPARE(count(img, img.rect(), isRed) > 0, expect == "red");
}

void TestFanDisplay::beamsDrawnAndDepthsFollowBeamCount()
{
    Fan f;
    QVERIFY(f.ok);
    f.w->showQuality = false;
    // A sounding per beam across the swath, each at its own depth.
    for (int i = 0; i < 256; ++i) {
        // The angles run from -60 to 60 degrees and the slant ranges from 20 to 32.75 m, so each
        // beam has its own position and a depth read from the wrong beam shows.
        f.rec.result.beamAngles[i] = float(-60.0 + 120.0 * i / 255.0);
        f.rec.result.travelTimes[i] = float(travelTimeFor(20.0 + 0.05 * i));
        f.rec.result.qualityFlags[i] = 1;
    }
    // Drawing is what computes leftDepth, midDepth and rightDepth, so a frame has to be grabbed
    // before they are read.
    const QImage img = grabFrame(f.w.get());
    // Vertical depth is slant range times cosine: beam 0 gives 20 * cos(-60) = 10 m. The angle is
    // read back from the record, so it carries the same float rounding the widget sees.
    auto depthOf = [&](int i) { return (20.0 + 0.05 * i) * std::cos(f.rec.result.beamAngles[i] * kPi / 180.0); };
    QVERIFY(std::fabs(f.w->leftDepth - depthOf(0)) < 1e-3);
    QVERIFY(std::fabs(f.w->midDepth - depthOf(128)) < 1e-3);
    QVERIFY(std::fabs(f.w->rightDepth - depthOf(254)) < 1e-3);
    auto greenAt = [&](int i) {
        const QPointF p = f.pixel(soundingWorld(f.rec.result.beamAngles[i], f.rec.result.travelTimes[i], 50));
        return count(img, QRect(int(p.x()) - 1, int(p.y()) - 1, 3, 3), isGreen) > 0;
    };
    QVERIFY(greenAt(0));
    QVERIFY(greenAt(254));
    // The last beam is not drawn: moved well clear of the others, nothing shows there.
    f.rec.result.beamAngles[255] = 0.0f;
    // At 5 m straight down this beam would show at world y 296.1, while its neighbours near the
    // centre lie some 26 m deep, so green in the box could come only from beam 255.
    f.rec.result.travelTimes[255] = float(travelTimeFor(5.0));
    const QImage img2 = grabFrame(f.w.get());
    const QPointF p = f.pixel(soundingWorld(0.0, travelTimeFor(5.0), 50));
    QCOMPARE(count(img2, QRect(int(p.x()) - 3, int(p.y()) - 3, 7, 7), isGreen), 0);

    // 64 beams: the depths come from beams 0, 32 and 62.
    f.w->beamCount = 64;
    // The image is dropped; the frame is drawn for the depths it updates. With 64 beams the middle
    // is 64 / 2 = 32 and the last drawn one 64 - 2 = 62, as 128 and 254 were with 256.
    grabFrame(f.w.get());
    QVERIFY(std::fabs(f.w->midDepth - depthOf(32)) < 1e-3);
    QVERIFY(std::fabs(f.w->rightDepth - depthOf(62)) < 1e-3);
}

void TestFanDisplay::qualityPointsFollowTheirSets()
{
    Fan f;
    QVERIFY(f.ok);
    f.w->beamCount = 64;
    // Entries 64..127 and 129..191 are quality points; 128 and 192.. are not.
    auto place = [&](int i, double angle) {
        // The quality flag stays 0, so none of these entries can appear as an ordinary sounding.
        // Each has its own angle, which tells the four apart in the image.
        f.rec.result.beamAngles[i] = float(angle);
        f.rec.result.travelTimes[i] = float(travelTimeFor(30.0));
    };
    place(64, -30.0);
    place(128, -10.0);
    place(150, 10.0);
    place(192, 30.0);
    auto whiteAt = [&](const QImage& img, double angle) {
        const QPointF p = f.pixel(soundingWorld(angle, travelTimeFor(30.0), 50));
        return count(img, QRect(int(p.x()), int(p.y()), 1, 1), [](QRgb c) { return isColour(c, 255, 255, 255, 60); })
            > 0;
    };
    QImage img = grabFrame(f.w.get());
    QVERIFY(whiteAt(img, -30.0));
    QVERIFY(!whiteAt(img, -10.0));
    QVERIFY(whiteAt(img, 10.0));
    QVERIFY(!whiteAt(img, 30.0));
    f.w->showQuality = false;
    img = grabFrame(f.w.get());
    QVERIFY(!whiteAt(img, -30.0));
    QVERIFY(!whiteAt(img, 10.0));
}

void TestFanDisplay::fanImageOrientationAndHiddenImage()
{
    Fan f;
    QVERIFY(f.ok);
    f.w->showQuality = false;
    // Bright block at the image's first rows and first columns, grey elsewhere.
    std::fill(f.rec.fan.begin(), f.rec.fan.end(), std::uint8_t(100));
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 60; ++c)
            f.rec.fan[size_t(r) * zelph::kFanWidth + size_t(c)] = 255;
    f.rec.result.beamAngles[3] = 0.0f;
    f.rec.result.travelTimes[3] = float(travelTimeFor(25.0));
    f.rec.result.qualityFlags[3] = 1;
    // 25 m of a 50 m range is half of 329 units, so the sounding lies at world y 164.5, the middle
    // row of the widget, on top of the image.
    const QPointF sounding = f.pixel(soundingWorld(0, travelTimeFor(25.0), 50));
    // The two points lie 388 units either side of the centre line at 412, so an image mirrored
    // left to right would swap the two expected entries.
    const QPointF topRight = f.pixel(QPointF(800, 320)), topLeft = f.pixel(QPointF(24, 320));
    const QPointF middle = f.pixel(QPointF(300, 150));

    // Hidden image (the default): black fan, the sounding still drawn.
    QImage img = grabFrame(f.w.get());
    QVERIFY(isBlack(at(img, topRight.x(), topRight.y())));
    QVERIFY(isBlack(at(img, middle.x(), middle.y())));
    QVERIFY(isGreen(at(img, sounding.x(), sounding.y())));

    f.w->showSonarImage = true;
    f.w->ImageColorStyle();
    img = grabFrame(f.w.get());
    // The palette holds 256 reds, then 256 greens, then 256 blues: entry 100 is pal[100], pal[356]
    // and pal[612]. The pointer is taken once and read again after the scheme changes, which
    // relies on the widget rewriting the palette in place.
    const std::uint8_t* pal = f.w->palette;
    auto expectEntry = [&](QPointF p, int entry) {
        const QRgb c = at(img, p.x(), p.y());
        QVERIFY2(isColour(c, pal[entry], pal[256 + entry], pal[512 + entry], 3),
            qPrintable(QString("%1 %2 %3 for entry %4").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).arg(entry)));
    };
    expectEntry(topRight, 255); // first row at the top, first column at the right
    expectEntry(topLeft, 100);
    expectEntry(middle, 100);
    QVERIFY(isGreen(at(img, sounding.x(), sounding.y())));

    // A scheme change takes effect at the next frame; an unknown scheme is scheme 0.
    f.w->colorStyle = 7;
    img = grabFrame(f.w.get());
    // The applied style keeps the number that was asked for, 7, although the colours are those of
    // scheme 0. The two are checked separately.
    QCOMPARE(f.w->appliedColorStyle, 7);
    std::uint8_t scheme0[768];
    QColor anchors[5];
    palette::schemeAnchors(0, anchors);
    palette::expand(anchors, scheme0);
    QVERIFY(std::equal(scheme0, scheme0 + 768, f.w->palette));
    f.w->colorStyle = 2;
    img = grabFrame(f.w.get());
    expectEntry(middle, 100);
    // Entry 100 is 36 of the 64 steps past the anchor at entry 64: 36 * 159 / 64 = 89 in whole
    // numbers, so red is 96 + 89 = 185. The check is exact, unlike expectEntry(), which allows 3.
    QCOMPARE(qRed(at(img, middle.x(), middle.y())), 96 + (36 * (255 - 96)) / 64);
}

void TestFanDisplay::paletteFollowsScheme_data()
{
    QTest::addColumn<int>("scheme");
    QTest::addColumn<int>("entry");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("0: black start") << 0 << 0 << QColor(0, 0, 0);
    QTest::newRow("0: anchor 1") << 0 << 64 << QColor(0, 0, 160);
    // Entry 75 is 11 of 64 steps past anchor 1. The falling channel tells the two ways of rounding
    // apart: a drop of 27.5 from 160 is cut to 27 and leaves 133, where rounding down would leave
    // 132.
    QTest::newRow("0: truncates towards zero") << 0 << 75 << QColor(0, 22, 133);
    QTest::newRow("0: mid segment 2") << 0 << 140 << QColor(47, 151, 0);
    // The anchors stand 64 entries apart, at 0, 64, 128, 192 and 256. Entry 255 is therefore step
    // 63 of 64 in the last segment, and the last anchor's own colour is not reached.
    QTest::newRow("0: last entry short of anchor 4") << 0 << 255 << QColor(192, 4, 0);
    QTest::newRow("1: quarter of segment 0") << 1 << 32 << QColor(63, 31, 8);
    QTest::newRow("1: last entry") << 1 << 255 << QColor(255, 255, 252);
    // Halfway between red 96 and 255 is 96 + 79.5, cut to 175.
    QTest::newRow("2: half of segment 1") << 2 << 96 << QColor(175, 0, 0);
    QTest::newRow("2: anchor 3") << 2 << 192 << QColor(255, 255, 0);
    QTest::newRow("3: half of segment 2") << 3 << 160 << QColor(0, 127, 255);
    QTest::newRow("3: anchor 1") << 3 << 64 << QColor(0, 0, 127);
    QTest::newRow("-1 is scheme 0") << -1 << 64 << QColor(0, 0, 160);
    QTest::newRow("4 is scheme 0") << 4 << 255 << QColor(192, 4, 0);
}

void TestFanDisplay::paletteFollowsScheme()
{
    QFETCH(int, scheme);
    QFETCH(int, entry);
    QFETCH(QColor, colour);
    Opengl_Widget w; // the palette needs no window
    w.showSonarImage = true;
    w.colorStyle = scheme;
    w.ImageColorStyle();
    QCOMPARE(QColor(w.paletteTables[0][entry], w.paletteTables[1][entry], w.paletteTables[2][entry]), colour);
    // Hiding the image is done through the colours: the palette turns all zero, so each level of
    // the image would be drawn black. The scheme's colours are checked before this for that
    // reason.
    w.showSonarImage = false;
    w.ImageColorStyle();
    QVERIFY(std::all_of(w.palette, w.palette + 768, [](std::uint8_t v) { return v == 0; }));
}

void TestFanDisplay::nullRecordOrZeroRangeClears()
{
    Fan f;
    QVERIFY(f.ok);
    f.w->showSonarImage = true;
    f.w->ImageColorStyle();
    std::fill(f.rec.fan.begin(), f.rec.fan.end(), std::uint8_t(200));
    auto lit = [](QRgb c) { return !isBlack(c); };
    // Shows first that this fan does light pixels, so that the zero counts below mean a cleared
    // window and not one that was dark all along.
    QVERIFY(count(grabFrame(f.w.get()), f.w->rect(), lit) > 1000);
    f.rec.ping.range = 0;
    QCOMPARE(count(grabFrame(f.w.get()), f.w->rect(), lit), 0);
    // Each cause is put right before the next is tried, so each one has to clear the window by
    // itself.
    f.rec.ping.range = 50;
    f.w->result = nullptr;
    QCOMPARE(count(grabFrame(f.w.get()), f.w->rect(), lit), 0);
    f.w->result = &f.rec.result;
    f.w->ping = nullptr;
    QCOMPARE(count(grabFrame(f.w.get()), f.w->rect(), lit), 0);
}

void TestFanDisplay::depthScaleLabelsAreDrawn()
{
    Fan f;
    QVERIFY(f.ok);
    // At 70 degrees the handles sit about 308 units either side of the centre line, far from the
    // label boxes at x 415..460.
    f.w->leftAngle = f.w->rightAngle = 70;
    auto white = [](QRgb c) { return isColour(c, 255, 255, 255, 30); };
    // Label i sits right of (414, 333 - 65.8 i); nothing is drawn just left of the scale.
    auto labelBox = [&](int i) {
        // The labels are 65.8 units apart, a fifth of the 329 units of the range, or 10 m at 50 m:
        // label 2 belongs to y 201.4. The box reaches from 2 units above that to 10 below.
        const QPointF a = f.pixel(QPointF(415, 333 - 65.8 * i + 2)), b = f.pixel(QPointF(460, 333 - 65.8 * i - 10));
        return QRect(a.toPoint(), b.toPoint()).normalized();
    };
    QImage img = grabFrame(f.w.get());
    for (int i = 1; i <= 5; ++i)
        QVERIFY2(count(img, labelBox(i), white) > 5, qPrintable(QString("label %1").arg(i)));
    const QPointF a = f.pixel(QPointF(340, 300)), b = f.pixel(QPointF(385, 280));
    QCOMPARE(count(img, QRect(a.toPoint(), b.toPoint()).normalized(), white), 0);

    // Remade after the lists are marked stale (a font change does that too).
    const int before = count(img, labelBox(5), white);
    f.w->fontListsPending = true;
    img = grabFrame(f.w.get());
    QCOMPARE(count(img, labelBox(5), white), before);
    QFont big = f.w->font();
    big.setPointSize(big.pointSize() * 2);
    f.w->setFont(big);
    // setFont() by itself has to mark the lists stale. They are remade in the next frame, which
    // clears the mark, and the larger glyphs then light more pixels.
    QVERIFY(f.w->fontListsPending);
    img = grabFrame(f.w.get());
    QVERIFY(!f.w->fontListsPending);
    const int bigger = count(img, labelBox(5), white);
    QVERIFY(bigger > before);

    // Moved into another window the widget gets a new context: the lists are made again there.
    QWidget other;
    f.w->setParent(&other);
    f.w->move(0, 0);
    other.resize(f.w->size());
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    img = grabFrame(f.w.get());
    QCOMPARE(count(img, labelBox(5), white), bigger);
    // other goes out of scope before f and a QWidget deletes its children. Detached here, the
    // widget is deleted once, by the unique_ptr in f.
    f.w->setParent(nullptr);
}

void TestFanDisplay::handleDragSnapsAndRefuses_data()
{
    QTest::addColumn<bool>("right");
    QTest::addColumn<double>("angle");
    QTest::addColumn<int>("stored"); // -1: refused
    // Angles snap down to a multiple of five, so 23 gives 20 and not the nearer 25. The limits 15
    // and 70 give way by half a degree: 14.5 is stored as 15 and 70.5 as 70, while 10 and 75 are
    // refused.
    QTest::newRow("17 -> 15") << true << 17.0 << 15;
    QTest::newRow("23 -> 20") << true << 23.0 << 20;
    QTest::newRow("left 23 -> 20") << false << 23.0 << 20;
    QTest::newRow("left 48.5 -> 45") << false << 48.5 << 45;
    QTest::newRow("14.5 -> 15") << true << 14.5 << 15;
    QTest::newRow("70.5 -> 70") << true << 70.5 << 70;
    QTest::newRow("10 refused") << true << 10.0 << -1;
    QTest::newRow("75 refused") << false << 75.0 << -1;
}

void TestFanDisplay::handleDragSnapsAndRefuses()
{
    QFETCH(bool, right);
    QFETCH(double, angle);
    QFETCH(int, stored);
    Fan f;
    QVERIFY(f.ok);
    grabFrame(f.w.get());
    QSignalSpy spy(f.w.get(), &Opengl_Widget::sendAngle);
    // handle points into the widget and follows the drag; startHandle is a copy of where it began,
    // which the refused case compares against.
    const int* handle = right ? f.w->rightHandle : f.w->leftHandle;
    const int startHandle[2] = { handle[0], handle[1] };
    // Grab the handle, then move along a radius of 250 to the angle.
    const QPointF grab = f.pixel(QPointF(handle[0] + 0.5, handle[1] + 0.5));
    sendMouse(f.w.get(), QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
    sendMouse(f.w.get(), QEvent::MouseMove, grab, Qt::NoButton, Qt::LeftButton);
    QVERIFY(f.w->draggingHandle);
    // The move that takes hold of the handle may emit the signal too. Counting from here leaves
    // just the move to the new angle to be judged.
    const int signalsAfterGrab = spy.count();
    const double a = angle * kPi / 180.0, side = right ? 1.0 : -1.0;
    // Only the direction from the transducer at (412, 329) matters, not the distance, so a radius
    // of 250 does although the handle runs at 328. For 23 degrees on the right the target is about
    // (509.7, 98.9).
    const QPointF to = f.pixel(QPointF(412 + side * 250 * std::sin(a), 329 - 250 * std::cos(a)));
    sendMouse(f.w.get(), QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    const int storedAngle = right ? f.w->rightAngle : f.w->leftAngle;
    if (stored < 0) {
        QCOMPARE(spy.count(), signalsAfterGrab);
        QCOMPARE(storedAngle, 70); // the grab at the handle itself kept 70
        QVERIFY(std::abs(handle[0] - startHandle[0]) <= 2 && std::abs(handle[1] - startHandle[1]) <= 2);
    } else {
        QCOMPARE(storedAngle, stored);
        QCOMPARE(spy.count(), signalsAfterGrab + 1);
        // The signal carries both angles, left first, whichever handle was dragged.
        QCOMPARE(spy.last().at(0).toInt(), f.w->leftAngle);
        QCOMPARE(spy.last().at(1).toInt(), f.w->rightAngle);
        // The handle follows the continuous angle (within the unprojection's pixel).
        const double phi = std::atan2(std::fabs(412 + side * 250 * std::sin(a) - 412), 250 * std::cos(a));
        // The stored angle snaps but the handle does not: dragged to 23 degrees it stands at x
        // 540, where the stored 20 degrees would put it at 524. The tolerance of 2 keeps these
        // apart.
        QVERIFY(std::abs(handle[0] - int(412 + side * 328 * std::sin(phi))) <= 2);
        QVERIFY(std::abs(handle[1] - int(329 - 328 * std::cos(phi))) <= 2);
    }
    sendMouse(f.w.get(), QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    QVERIFY(!f.w->draggingHandle);
    // Without a button nothing is dragged.
    sendMouse(f.w.get(), QEvent::MouseMove, grab, Qt::NoButton, Qt::NoButton);
    QVERIFY(!f.w->draggingHandle);
}

void TestFanDisplay::distanceMeasurement()
{
    Fan f;
    QVERIFY(f.ok);
    grabFrame(f.w.get());
    const QPointF start = f.pixel(QPointF(200, 300)), end = f.pixel(QPointF(500, 100));
    sendMouse(f.w.get(), QEvent::MouseButtonDblClick, start, Qt::RightButton, Qt::RightButton);
    QVERIFY(!f.w->measuring);
    sendMouse(f.w.get(), QEvent::MouseButtonDblClick, start, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(f.w->measuring);
    // No button is held while measuring, and Qt sends such moves only to widgets with mouse
    // tracking. sendMouse() hands its events over directly and would work without it, so the
    // setting needs a check of its own.
    QVERIFY(f.w->hasMouseTracking());
    // The measuring points are kept in world units, hence the tolerance of one unit for the way
    // through pixels and back. mousePosition, checked below, stays in widget pixels.
    QVERIFY(std::fabs(f.w->measureStart[0] - 200) < 1.0 && std::fabs(f.w->measureStart[1] - 300) < 1.0);
    sendMouse(f.w.get(), QEvent::MouseMove, end, Qt::NoButton, Qt::NoButton);
    QVERIFY(std::fabs(f.w->measureEnd[0] - 500) < 1.0 && std::fabs(f.w->measureEnd[1] - 100) < 1.0);
    QCOMPARE(f.w->mousePosition[0], end.x());
    // The dashed measuring line is drawn between the two points.
    const QImage img = grabFrame(f.w.get());
    const QPointF mid = f.pixel(QPointF(350, 200));
    // The line is dashed, so a single pixel at its middle could fall into a gap; a 9 x 9 box is
    // searched instead.
    QVERIFY(count(img, QRect(int(mid.x()) - 4, int(mid.y()) - 4, 9, 9), [](QRgb c) { return !isBlack(c); }) > 0);
    sendMouse(f.w.get(), QEvent::MouseButtonDblClick, end, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(!f.w->measuring);
    QVERIFY(!f.w->hasMouseTracking());
}

void TestFanDisplay::waterColumnShowsFromTheStart()
{
    // The window switches the image on before the first frame and builds nothing else.
    Fan f;
    f.w->showSonarImage = true;
    std::fill(f.rec.fan.begin(), f.rec.fan.end(), std::uint8_t(200));
    QVERIFY(f.ok);
    const QImage img = grabFrame(f.w.get());
    const QPointF middle = f.pixel(QPointF(300, 150));
    QColor anchors[5];
    std::uint8_t pal[768];
    // The expected colours are built apart from the widget. ImageColorStyle() is not called in
    // this test, so drawing the frame must bring the palette up to date by itself.
    palette::schemeAnchors(0, anchors);
    palette::expand(anchors, pal);
    const QRgb c = at(img, middle.x(), middle.y());
    QVERIFY2(isColour(c, pal[200], pal[456], pal[712], 3),
        qPrintable(QString("%1 %2 %3").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c))));
    // Off again: black, without anyone rebuilding the palette.
    f.w->showSonarImage = false;
    QVERIFY(isBlack(at(grabFrame(f.w.get()), middle.x(), middle.y())));
}

void TestFanDisplay::fanIsToScale_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("default share") << QSize(1000, 500);
    QTest::newRow("4:3") << QSize(800, 600);
    QTest::newRow("3:1") << QSize(1200, 400);
    QTest::newRow("narrower than tall") << QSize(400, 700);
}

void TestFanDisplay::fanIsToScale()
{
    QFETCH(QSize, size);
    Fan f(size.width(), size.height());
    QVERIFY(f.ok);
    f.w->showSonarImage = true;
    f.w->ImageColorStyle();
    f.w->leftAngle = f.w->rightAngle = 15;
    std::fill(f.rec.fan.begin(), f.rec.fan.end(), std::uint8_t(200));
    const QImage img = grabFrame(f.w.get());
    const QRgb want = qRgb(f.w->palette[200], f.w->palette[456], f.w->palette[712]);
    // The image's extent along its middle row and its middle column.
    auto run = [&](bool horizontal) {
        // Only the first and last matching pixels count, so scales or lines drawn across the image
        // do not shorten the run.
        int first = -1, last = -1;
        const int n = horizontal ? img.width() : img.height();
        for (int k = 0; k < n; ++k) {
            const QPoint p = horizontal ? QPoint(k, int(f.pixel(QPointF(0, 100)).y()))
                                        : QPoint(int(f.pixel(QPointF(200, 0)).x()), k);
            if (isColour(img.pixel(p), qRed(want), qGreen(want), qBlue(want), 3)) {
                if (first < 0)
                    first = k;
                last = k;
            }
        }
        return std::make_pair(first, last);
    };
    const auto x = run(true), y = run(false);
    QVERIFY(x.first >= 0 && y.first >= 0);
    // Both ends belong to the run, hence the + 1. At 1000 x 500 one unit is 1.214 pixels, so the
    // image should measure about 1000 x 399, a ratio of 2.5.
    const double across = x.second - x.first + 1, down = y.second - y.first + 1;
    // 824 x 329 world units: the same number of pixels per unit both ways.
    QVERIFY2(std::fabs(across / down - 824.0 / 329.0) < 0.03 * 824.0 / 329.0,
        qPrintable(QString("%1 x %2").arg(across).arg(down)));
    // And it fits.
    QVERIFY(x.first >= 0 && x.second < img.width() && y.first >= 0 && y.second < img.height());
    // The fan must also fill the widget in one direction. The image is 329 of the 379 units of
    // height, or 0.868, so 0.85 is as much as can be asked when the height sets the scale.
    QVERIFY(across >= 0.95 * img.width() || down >= 0.85 * img.height());
}

void TestFanDisplay::sideDepthsFromOutermostGoodSounding()
{
    auto fill = [](Records& rec) {
        // With the same 30 m slant on each beam, depth and swath depend on the angle alone, which
        // shows which beam was used.
        for (int i = 0; i < 256; ++i) {
            rec.result.beamAngles[i] = float(-60.0 + 120.0 * i / 255.0);
            rec.result.travelTimes[i] = float(travelTimeFor(30.0));
            rec.result.qualityFlags[i] = 1;
        }
    };
    // The bottom 30 rows hold the depth text. Comparing them as pixels checks what is shown
    // without having to read the digits.
    const QRect strip(0, 500 - 30, 1000, 30);
    // Beam 0 without a detection; beam 3 is the outermost on that side.
    Fan a;
    QVERIFY(a.ok);
    fill(a.rec);
    a.rec.result.qualityFlags[0] = a.rec.result.qualityFlags[1] = a.rec.result.qualityFlags[2] = 0;
    a.rec.result.travelTimes[0] = 0.0f;
    a.rec.result.qualityFlags[254] = 0; // and beam 254 on the other
    a.rec.result.travelTimes[254] = 0.0f;
    const QImage imgA = grabFrame(a.w.get());
    const double deg3 = -60.0 + 120.0 * 3 / 255.0;
    QVERIFY(std::fabs(a.w->leftDepth - 30.0 * std::cos(deg3 * kPi / 180.0)) < 1e-3);
    QVERIFY(std::fabs(a.w->rightDepth - 30.0 * std::cos((-60.0 + 120.0 * 253 / 255.0) * kPi / 180.0)) < 1e-3);
    // From beam 3 at -58.6 degrees to beam 253 at 59.1 degrees: 30 * (0.858 + 0.853), about 51.3
    // m.
    const double swath = 30.0 * (std::sin((-60.0 + 120.0 * 253 / 255.0) * kPi / 180.0) - std::sin(deg3 * kPi / 180.0));
    QVERIFY(std::fabs(a.w->swathWidth - swath) < 0.1);
    // The same soundings with beam 3's detection on beam 0 itself: the same picture, text included.
    Fan b;
    QVERIFY(b.ok);
    fill(b.rec);
    b.rec.result.qualityFlags[1] = b.rec.result.qualityFlags[2] = 0;
    // Beam 0 takes over beam 3's angle and has the same slant range, so the outermost sounding
    // lies where it does in the first fan although its index differs.
    b.rec.result.beamAngles[0] = b.rec.result.beamAngles[3];
    b.rec.result.qualityFlags[254] = 0;
    b.rec.result.travelTimes[254] = 0.0f;
    QCOMPARE(grabFrame(b.w.get()).copy(strip), imgA.copy(strip));

    // No good sounding on a side: a dash, not the 0.00 of a sounding at the transducer.
    Fan c;
    QVERIFY(c.ok);
    fill(c.rec);
    for (int i = 0; i < 128; ++i) {
        c.rec.result.qualityFlags[i] = 0;
        c.rec.result.travelTimes[i] = 0.0f;
    }
    const QImage imgC = grabFrame(c.w.get());
    // NaN marks a side without a good sounding; the swath needs both sides and is lost with
    // either. That keeps 0.0 free for a real depth, as the next step checks.
    QVERIFY(std::isnan(c.w->leftDepth));
    QVERIFY(std::isnan(c.w->swathWidth));
    c.rec.result.qualityFlags[0] = 1; // a real 0 m
    const QImage imgE = grabFrame(c.w.get());
    QCOMPARE(c.w->leftDepth, 0.0);
    QVERIFY(imgC.copy(strip) != imgE.copy(strip));
}

void TestFanDisplay::depthTicksAtRoundDepths_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<QList<int>>("ticks");
    // The step grows with the range, here 1, 20 or 25 m, and ticks stand at its multiples within
    // the range. 70 m ends at 60, while 125 m is a multiple of 25 and gets its own tick.
    QTest::newRow("70 m") << 70 << QList<int> { 20, 40, 60 };
    QTest::newRow("90 m") << 90 << QList<int> { 20, 40, 60, 80 };
    QTest::newRow("125 m") << 125 << QList<int> { 25, 50, 75, 100, 125 };
    QTest::newRow("5 m") << 5 << QList<int> { 1, 2, 3, 4, 5 };
}

void TestFanDisplay::depthTicksAtRoundDepths()
{
    QFETCH(int, range);
    QFETCH(QList<int>, ticks);
    Fan f(1000, 500, range);
    QVERIFY(f.ok);
    f.w->leftAngle = f.w->rightAngle = 15;
    const QImage img = grabFrame(f.w.get());
    auto white = [](QRgb c) { return isColour(c, 255, 255, 255, 60); };
    // Tick ends left of the centre line, where only the tick is drawn.
    auto tickAt = [&](double depth) {
        // Same depth scale as soundingWorld(): with a 70 m range the 20 m tick belongs to y 329 -
        // 94 = 235. x 396 is 16 units left of the centre line.
        const QPointF p = f.pixel(QPointF(396, 329 - depth * 329 / range));
        return count(img, QRect(int(p.x()) - 2, int(p.y()) - 1, 5, 3), white) > 0;
    };
    for (int d : ticks)
        QVERIFY2(tickAt(d), qPrintable(QString("%1 m").arg(d)));
    // Half-way between two ticks there is none.
    QVERIFY(!tickAt(ticks.at(0) / 2.0));
}

void TestFanDisplay::acrossTrackScaleAndLegend()
{
    Fan f(1000, 500, 50);
    QVERIFY(f.ok);
    const QImage img = grabFrame(f.w.get());
    auto white = [](QRgb c) { return isColour(c, 255, 255, 255, 60); };
    // Ticks every 10 m out to 50 m each side, just above the transducer.
    for (int m : { -50, -30, -10, 10, 20, 40, 50 }) {
        // One metre is 329 / 50 = 6.58 units, the same as in depth, so the 50 m tick stands at x
        // 741. y 336 is 7 units above the transducer.
        const QPointF p = f.pixel(QPointF(412 + m * 329.0 / 50, 336));
        QVERIFY2(count(img, QRect(int(p.x()) - 1, int(p.y()) - 2, 3, 5), white) > 0, qPrintable(QString::number(m)));
    }
    const QPointF gap = f.pixel(QPointF(412 + 5 * 329.0 / 50, 336));
    QCOMPARE(count(img, QRect(int(gap.x()) - 1, int(gap.y()) - 1, 3, 1), white), 0);
    // The level legend shows the palette with the image, the brightest at the top.
    QRect legend(f.w->width() - 60, 0, 60, f.w->height() / 2);
    // The fan image is all zero in this test, so the colours of entries 250 and 128 come from the
    // legend and not from the water column. The palette is read at each call because drawing may
    // rebuild it.
    auto colourOf = [&](const QImage& i, int entry) {
        const std::uint8_t* pal = f.w->palette;
        return count(i, legend, [&](QRgb c) { return isColour(c, pal[entry], pal[256 + entry], pal[512 + entry], 2); });
    };
    f.w->showSonarImage = true;
    const QImage shown = grabFrame(f.w.get());
    QVERIFY(colourOf(shown, 250) > 3);
    QVERIFY(colourOf(shown, 128) > 3);
}

// The legend labels round dB values on the rows of their levels.
void TestFanDisplay::legendInDbFollowsContrast_data()
{
    legendRows();
}

void TestFanDisplay::legendInDbFollowsContrast()
{
    QFETCH(float, contrast);
    QFETCH(QList<double>, labels);
    Fan f(1000, 700, 50);
    QVERIFY(f.ok);
    f.w->showSonarImage = true;
    f.w->contrast = contrast;
    // These must match the widget's own legend layout, since the labels are looked for relative to
    // them. At 700 pixels the bar has 233 rows; with contrast 0.4 it spans 60 dB, so the -40 dB
    // label belongs 10 / 60 * 233, or about 39 rows, below its top.
    const int barH = std::clamp(f.w->height() / 3, 40, 256), top = 20 + QFontMetrics(f.w->font()).height();
    const QString off = legendLabelsOff(grabFrame(f.w.get()), f.w->font(), contrast, labels, top, barH);
    QVERIFY2(off.isEmpty(), qPrintable(off));
}

// The fan draws in a native GL window of its own: a click there is a click
// on the widget, and a right click asks the window around it for its menu.
void TestFanDisplay::inputOnTheGlWindowReachesTheWidget()
{
    struct Holder : QWidget
    {
        // Counts the menu requests that arrive at the surrounding window. Accepting the event
        // stops it from travelling further up.
        int menus = 0;
        void contextMenuEvent(QContextMenuEvent* e) override
        {
            ++menus;
            e->accept();
        }
    } holder;
    Records rec(50);
    // Created without an owner in this test: as a child of holder it is deleted together with it.
    auto* w = new Opengl_Widget(&holder);
    w->result = &rec.result;
    w->ping = &rec.ping;
    w->setGeometry(0, 0, 800, 500);
    holder.resize(800, 500);
    holder.show();
    QVERIFY(QTest::qWaitForWindowExposed(&holder));
    QTRY_VERIFY_WITH_TIMEOUT(w->isValid() && w->glWindow()->isExposed(), 20000);
    // The clicks go to the native window and not to the widget as with sendMouse(), so they take
    // the path real input takes. The results are awaited with QTRY for that reason.
    QWindow* gl = w->glWindow();
    QTest::mouseDClick(gl, Qt::LeftButton, Qt::NoModifier, QPoint(400, 250));
    QTRY_VERIFY_WITH_TIMEOUT(w->measuring, 10000);
    QTest::mousePress(gl, Qt::RightButton, Qt::NoModifier, QPoint(300, 200));
    QTest::mouseRelease(gl, Qt::RightButton, Qt::NoModifier, QPoint(300, 200));
    // Press and release together must ask for exactly one menu, whichever of the two triggers it.
    QTRY_COMPARE_WITH_TIMEOUT(holder.menus, 1, 10000);
}

QTEST_MAIN(TestFanDisplay)
#include "tst_fandisplay.moc"
