// The side-scan waterfall as a real window: the 20 ln scale and palette,
// the record left as it was, the ping-number list and the labels.
#include "DisplayTestKit.h"
#include "SideScanOpenGL.h"

#include <QtTest>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace displaytest;

namespace {

struct Waterfall
{
    std::vector<float> block;
    std::unique_ptr<SideScanOpenGL> w = std::make_unique<SideScanOpenGL>();
    bool ok = false;
    Waterfall(int halfWidth, float fill = 1.0f, int width = 440, int height = 400)
        : block(size_t(200) * size_t(2 * halfWidth), fill)
    {
        w->sideScanImage = block.data();
        w->halfWidth = halfWidth;
        w->range = 100;
        w->pingNumber = 1;
        ok = showAt(w.get(), width, height);
    }
    float& sample(int row, int i) { return block[size_t(row) * size_t(2 * w->halfWidth) + size_t(i)]; }
    // Widget pixel of the middle of sample i in row r.
    QPointF pixel(int row, int i) const
    {
        const double wx = 10 + i + 0.5, wy = 1800 - (row + 0.5) * 1700.0 / 200.0;
        return QPointF(wx / (2.0 * w->halfWidth + 20) * w->width(), (2000 - wy) / 2000 * w->height());
    }
};

// Text is white; the palette never reaches it (its brightest entry has blue 252).
bool isPureWhite(QRgb c) { return qRed(c) > 250 && qGreen(c) > 250 && qBlue(c) > 254; }
// Antialiased text on black below the image (the axis there is yellow).
bool isText(QRgb c) { return qRed(c) > 120 && qGreen(c) > 120 && qBlue(c) > 120; }

} // namespace

class TestSideScan : public QObject
{
    Q_OBJECT
private slots:
    void samplesMapToPalette_data();
    void samplesMapToPalette();
    void repaintLeavesRecordAlone();
    void pingNumbersAndTheirLabels();
    void rangeLabels();
    void halfWidthChangeReprojects();
    void nullOrOversizedClears();
};

void TestSideScan::samplesMapToPalette_data()
{
    QTest::addColumn<float>("sample");
    QTest::addColumn<int>("entry");
    QTest::newRow("1 is black") << 1.0f << 0;
    QTest::newRow("400,000 is white") << 400000.0f << 255;
    QTest::newRow("e^5 is entry 100") << float(std::exp(5.0)) << 100;
    QTest::newRow("60.6 rounds up") << float(std::exp(60.6 / 20.0)) << 61;
    QTest::newRow("60.4 rounds down") << float(std::exp(60.4 / 20.0)) << 60;
    QTest::newRow("zero is black") << 0.0f << 0;
    QTest::newRow("negative is black") << -5.0f << 0;
    QTest::newRow("NaN is black") << std::numeric_limits<float>::quiet_NaN() << 0;
    QTest::newRow("infinity is white") << std::numeric_limits<float>::infinity() << 255;
}

void TestSideScan::samplesMapToPalette()
{
    QFETCH(float, sample);
    QFETCH(int, entry);
    Waterfall f(100);
    QVERIFY(f.ok);
    // A band of rows, so the linear magnification has nothing else to blend in.
    for (int r = 110; r <= 130; ++r)
        for (int i = 0; i < 200; ++i)
            f.sample(r, i) = sample;
    const QImage img = grabFrame(f.w.get());
    const std::uint8_t* pal = f.w->palette;
    const QPointF p = f.pixel(120, 100), other = f.pixel(60, 100);
    const QRgb c = at(img, p.x(), p.y());
    QVERIFY2(isColour(c, pal[entry], pal[256 + entry], pal[512 + entry], 1),
             qPrintable(QString("%1 %2 %3").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c))));
    QVERIFY(isBlack(at(img, other.x(), other.y())));
    QCOMPARE(int(f.w->grayBuffer[size_t(120) * 200 + 100]), entry);
}

void TestSideScan::repaintLeavesRecordAlone()
{
    Waterfall f(150);
    QVERIFY(f.ok);
    for (int r = 0; r < 200; ++r)
        for (int i = 0; i < 300; ++i)
            f.sample(r, i) = float(std::exp((r + i) % 256 / 20.0));
    const std::vector<float> before = f.block;
    const QImage first = grabFrame(f.w.get());
    QVERIFY(f.block == before);
    const QImage second = grabFrame(f.w.get());
    QVERIFY(f.block == before);
    QCOMPARE(second, first);
    QCOMPARE(f.w->pingNumbers.size(), 1); // the same ping twice is one entry
    auto lit = [](QRgb c) { return !isBlack(c); };
    QVERIFY(count(first, first.rect(), lit) > first.width() * first.height() / 4);
}

void TestSideScan::pingNumbersAndTheirLabels()
{
    Waterfall f(10, 1.0f, 440, 400);
    QVERIFY(f.ok);
    const int h = f.w->height();
    // Label j = 1 (entry 10) at (5, 3 h / 20): the image there is black, the label white.
    const QRect firstLabel(4, 3 * h / 20 - 14, 40, 14);
    QImage img;
    f.w->pingNumbers.clear(); // the first expose drew ping 1
    for (int n = 1; n <= 39; ++n) {
        f.w->pingNumber = 1000 + n;
        img = grabFrame(f.w.get());
    }
    QCOMPARE(f.w->pingNumbers.size(), 39);
    QCOMPARE(count(img, firstLabel, isPureWhite), 0);
    f.w->pingNumber = 1040;
    img = grabFrame(f.w.get());
    QCOMPARE(f.w->pingNumbers.size(), 40);
    QVERIFY(count(img, firstLabel, isPureWhite) > 3);
    // With 40 numbers only one label is drawn.
    QCOMPARE(count(img, QRect(4, 4 * h / 20 - 14, 40, 14), isPureWhite), 0);
    for (int n = 41; n <= 201; ++n) {
        f.w->pingNumber = 1000 + n;
        img = grabFrame(f.w.get());
    }
    QCOMPARE(f.w->pingNumbers.size(), 200);
    QCOMPARE(f.w->pingNumbers.front(), 1201);
    QCOMPARE(f.w->pingNumbers.back(), 1002); // 1001 dropped by the 201st
    // 200 numbers: labels j = 1 .. 17, none at j = 18.
    QVERIFY(count(img, QRect(4, 19 * h / 20 - 14, 40, 14), isPureWhite) > 3);
    QCOMPARE(count(img, QRect(4, 20 * h / 20 - 14, 40, 10), isPureWhite), 0);
}

void TestSideScan::rangeLabels()
{
    Waterfall f(100, 1.0f, 800, 400);
    QVERIFY(f.ok);
    f.w->range = 100;
    const QImage img = grabFrame(f.w.get());
    const int w = f.w->width(), h = f.w->height();
    // Nine numbers and "(m)" along the bottom edge at multiples of width / 20.
    for (int e : {2, 4, 6, 8, 10, 12, 14, 16, 18})
        QVERIFY2(count(img, QRect(e * (w / 20), h - 12, 20, 12), isText) > 3, qPrintable(QString::number(e)));
    QVERIFY(count(img, QRect(int(w * 0.95), h - 12, 30, 12), isText) > 3);
    // Between the labels the bottom edge stays dark.
    QCOMPARE(count(img, QRect(3 * (w / 20) + 4, h - 12, w / 20 - 8, 12), isText), 0);
    // Two-digit labels are wider than the single "0".
    const int wide = count(img, QRect(2 * (w / 20), h - 12, w / 20, 12), isText);
    const int zero = count(img, QRect(10 * (w / 20), h - 12, w / 20, 12), isText);
    QVERIFY(wide > zero);
}

void TestSideScan::halfWidthChangeReprojects()
{
    Waterfall f(100);
    QVERIFY(f.ok);
    std::fill(f.block.begin(), f.block.end(), 400000.0f);
    grabFrame(f.w.get());
    // A narrower ping: the image still spans the widget less the margins.
    f.w->halfWidth = 20;
    const QImage img = grabFrame(f.w.get());
    QCOMPARE(f.w->lastHalfWidth, 20);
    const int y = f.w->height() / 2, w = f.w->width();
    const double margin = 10.0 / 60.0 * w;
    QVERIFY(!isBlack(at(img, margin + 2, y)));
    QVERIFY(!isBlack(at(img, w - margin - 3, y)));
    QVERIFY(isBlack(at(img, margin - 3, y)));
    QVERIFY(isBlack(at(img, w - margin + 2, y)));
}

void TestSideScan::nullOrOversizedClears()
{
    Waterfall f(100, 400000.0f);
    QVERIFY(f.ok);
    auto lit = [](QRgb c) { return !isBlack(c); };
    QVERIFY(count(grabFrame(f.w.get()), f.w->rect(), lit) > 0);
    f.w->sideScanImage = nullptr;
    QCOMPARE(count(grabFrame(f.w.get()), f.w->rect(), lit), 0);
    f.w->sideScanImage = f.block.data();
    f.w->halfWidth = 8001;
    QCOMPARE(count(grabFrame(f.w.get()), f.w->rect(), lit), 0);
    f.w->halfWidth = 0;
    QCOMPARE(count(grabFrame(f.w.get()), f.w->rect(), lit), 0);
}

QTEST_MAIN(TestSideScan)
#include "tst_sidescan.moc"
