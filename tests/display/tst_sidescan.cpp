// The side-scan waterfall as a real window: the 20 ln scale and palette,
// the record left as it was, the ring of rows, shrinking, and the labels.
#include "DisplayTestKit.h"
#include "SideScanOpenGL.h"

#include <QtTest>
#include <algorithm>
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
bool isPureWhite(QRgb c)
{
    return qRed(c) > 250 && qGreen(c) > 250 && qBlue(c) > 254;
}
// Antialiased text on black below the image (the axis there is yellow).
bool isText(QRgb c)
{
    return qRed(c) > 120 && qGreen(c) > 120 && qBlue(c) > 120;
}

} // namespace

class TestSideScan : public QObject
{
    Q_OBJECT
private slots:
    void samplesMapToPalette_data();
    void samplesMapToPalette();
    void repaintLeavesRecordAlone();
    void onlyNewRowsGoUpAndThePictureIsTheSame();
    void pingLabelsSitOnTheirRows();
    void rangeLabels_data();
    void rangeLabels();
    void shrinkingKeepsTheStrongestEcho();
    void textureWidthFollowsTheGlLimit();
    void levelLegend();
    void legendInDbFollowsContrast_data();
    void legendInDbFollowsContrast();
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
    auto lit = [](QRgb c) { return !isBlack(c); };
    QVERIFY(count(first, first.rect(), lit) > first.width() * first.height() / 4);
}

void TestSideScan::onlyNewRowsGoUpAndThePictureIsTheSame()
{
    Waterfall f(150);
    QVERIFY(f.ok);
    const int values = 300;
    auto level = [](int ping, int i) { return float(std::exp(((ping * 37 + i) % 256) / 20.0)); };
    // The block as the hand-over lays it out: newest ping first.
    auto layOut = [&](int newest) {
        for (int r = 0; r < 200; ++r)
            for (int i = 0; i < values; ++i)
                f.sample(r, i) = newest - r >= 1 ? level(newest - r, i) : 0.0f;
    };
    f.w->waterfall = 1;
    int ping = 1;
    layOut(ping);
    f.w->rowsWritten = quint64(ping);
    grabFrame(f.w.get());
    QCOMPARE(f.w->rowsUploaded(), 200); // the first frame builds the whole ring
    grabFrame(f.w.get());
    QCOMPARE(f.w->rowsUploaded(), 0); // an expose uploads nothing
    // Past the end of the ring, a few rows at a time.
    QImage incremental;
    for (int step : { 3, 1, 60, 90, 70, 1 }) {
        ping += step;
        layOut(ping);
        f.w->rowsWritten = quint64(ping);
        incremental = grabFrame(f.w.get());
        QCOMPARE(f.w->rowsUploaded(), step);
    }
    // The same block drawn whole by a widget of its own.
    Waterfall whole(150);
    QVERIFY(whole.ok);
    whole.block = f.block;
    whole.w->sideScanImage = whole.block.data();
    const QImage wholeImg = grabFrame(whole.w.get());
    QCOMPARE(wholeImg, incremental);
    // A new waterfall starts the ring again.
    f.w->waterfall = 2;
    f.w->rowsWritten = 1;
    grabFrame(f.w.get());
    QCOMPARE(f.w->rowsUploaded(), 200);
}

void TestSideScan::pingLabelsSitOnTheirRows()
{
    Waterfall f(10, 0.0f, 440, 600);
    QVERIFY(f.ok);
    // Every tenth row lit at mid level, the rows between black.
    for (int r = 10; r < 200; r += 10)
        for (int i = 0; i < 20; ++i)
            f.sample(r, i) = float(std::exp(5.0));
    for (int k = 0; k < 200; ++k)
        f.w->pingNumbers.append(5000 - 3 * k); // numbers with gaps
    const QImage img = grabFrame(f.w.get());
    // Label text lies left of the image; each run of lines holding white is one label.
    const QList<double> centres = rowRunCentres(img, QRect(2, 0, 60, img.height()), isPureWhite);
    QVERIFY2(centres.size() >= 9, qPrintable(QString::number(centres.size())));
    for (double c : centres) {
        double nearest = 1e9;
        for (int r = 10; r < 200; r += 10)
            nearest = std::min(nearest, std::fabs(f.pixel(r, 0).y() - c));
        QVERIFY2(nearest <= 4.0, qPrintable(QString("label at %1 is %2 px off its row").arg(c).arg(nearest)));
    }
    // Labels only where rows hold data.
    f.w->pingNumbers = f.w->pingNumbers.mid(0, 45);
    const QImage few = grabFrame(f.w.get());
    const int below = int(f.pixel(46, 0).y());
    QCOMPARE(count(few, QRect(2, below, 60, few.height() - below), isPureWhite), 0);
    QVERIFY(count(few, QRect(2, 0, 60, below), isPureWhite) > 0);
}

void TestSideScan::rangeLabels_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<double>("step");
    QTest::newRow("5 m") << 5 << 1.0;
    QTest::newRow("100 m") << 100 << 20.0;
    QTest::newRow("125 m") << 125 << 25.0;
}

void TestSideScan::rangeLabels()
{
    QFETCH(int, range);
    QFETCH(double, step);
    Waterfall f(100, 1.0f, 800, 400);
    QVERIFY(f.ok);
    f.w->range = quint16(range);
    const QImage img = grabFrame(f.w.get());
    const int w = f.w->width(), h = f.w->height();
    // Across-track distance d sits at the sample d / range of the half width out.
    auto box = [&](double metres) {
        const double x = (10.0 + 100 + metres / range * 100) / 220.0 * w;
        return QRect(int(x) - 12, h - 14, 24, 14);
    };
    QList<int> inks;
    for (int k = 1; k * step <= range; ++k) {
        for (double side : { -1.0, 1.0 }) {
            const int ink = count(img, box(side * k * step), isText);
            QVERIFY2(ink > 3, qPrintable(QString("%1 m").arg(side * k * step)));
            if (side < 0)
                inks << ink;
        }
    }
    QVERIFY(count(img, box(0), isText) > 3);
    // Between two labels the bottom edge is dark.
    QCOMPARE(count(img, box(-0.5 * step).adjusted(6, 0, -6, 0), isText), 0);
    // The labels read different numbers (at 5 m they all read 0 before).
    std::sort(inks.begin(), inks.end());
    QVERIFY(inks.front() != inks.back());
}

void TestSideScan::shrinkingKeepsTheStrongestEcho()
{
    // 16,000 samples on a 400-pixel widget: one strong sample must show.
    Waterfall f(8000, 1.0f, 400, 300);
    QVERIFY(f.ok);
    for (int r = 90; r <= 110; ++r)
        f.sample(r, 12365) = 400000.0f; // between the samples nearest pixel centres
    const QImage img = grabFrame(f.w.get());
    QVERIFY(f.w->textureWidth() <= 400);
    const QPointF p = f.pixel(100, 12365);
    auto bright = [](QRgb c) { return qRed(c) > 200 && qGreen(c) > 200; };
    QVERIFY(count(img, QRect(int(p.x()) - 2, int(p.y()) - 2, 5, 5), bright) > 0);
    // Nowhere else.
    QCOMPARE(count(img, QRect(0, int(p.y()) - 2, int(p.x()) - 4, 5), bright), 0);
}

void TestSideScan::textureWidthFollowsTheGlLimit()
{
    Waterfall f(8000, 400000.0f, 800, 300);
    QVERIFY(f.ok);
    f.w->textureWidthLimit = 256;
    const QImage img = grabFrame(f.w.get());
    QCOMPARE(f.w->textureWidth(), 256);
    const QPointF left = f.pixel(100, 10), right = f.pixel(100, 15900);
    QVERIFY(!isBlack(at(img, left.x(), left.y())));
    QVERIFY(!isBlack(at(img, right.x(), right.y())));
}

void TestSideScan::levelLegend()
{
    // A black waterfall: the only palette colours are the legend's, bottom right.
    Waterfall f(100, 0.0f, 440, 400);
    QVERIFY(f.ok);
    const QImage img = grabFrame(f.w.get());
    const std::uint8_t* pal = f.w->palette;
    // Entries from..to (the bar is scaled, so not every entry is drawn).
    auto entries = [&](int from, int to) {
        return [=](QRgb c) {
            for (int e = from; e <= to; ++e)
                if (isColour(c, pal[e], pal[256 + e], pal[512 + e], 1))
                    return true;
            return false;
        };
    };
    const QRect corner(440 - 60, 200, 60, 200);
    QVERIFY(count(img, corner, entries(230, 250)) > 3);
    QVERIFY(count(img, corner, entries(120, 136)) > 3);
    QCOMPARE(count(img, QRect(0, 0, 440 - 60, 400), entries(120, 136)), 0);
    QCOMPARE(count(img, QRect(0, 0, 440, 200), entries(120, 136)), 0);
}

// Labels as in the fan, over the oldest rows.
void TestSideScan::legendInDbFollowsContrast_data()
{
    legendRows();
}

void TestSideScan::legendInDbFollowsContrast()
{
    QFETCH(float, contrast);
    QFETCH(QList<double>, labels);
    Waterfall f(100, 0.0f, 440, 600);
    QVERIFY(f.ok);
    f.w->contrast = contrast;
    const int barH = std::clamp(f.w->height() / 5, 30, 128);
    const int top = int(1900.0 / 2000.0 * f.w->height()) - barH - 6 - QFontMetrics(f.w->font()).height();
    const QString off = legendLabelsOff(grabFrame(f.w.get()), f.w->font(), contrast, labels, top, barH);
    QVERIFY2(off.isEmpty(), qPrintable(off));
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
