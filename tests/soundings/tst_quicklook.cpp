// The grid's PNG quick-look read back pixel by pixel: relief lit from the
// north-west, colours spread over the floor rather than over strays.
#include <QtTest>

#include <QImage>
#include <cmath>

#include "DepthGrid.h"
#include "TestSupport.h"

using soundings::DepthGrid;

namespace {

constexpr int kZone = 51;

// Fills a grid of 1 m cells, `columns` x `rows`, with depth(c, r), row 0 the
// northernmost.
template <typename F> DepthGrid makeGrid(int columns, int rows, F depth)
{
    DepthGrid g(1.0, kZone);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            g.add(400000.0 + c + 0.5, 3000000.0 + rows - r - 0.5, depth(c, r), 0.2);
    return g;
}

QImage preview(const DepthGrid& g, const testsupport::IsolatedWorkDir& dir)
{
    QString error;
    const QString path = dir.file("look.png");
    if (!g.writePreview(path, QStringLiteral("test"), &error))
        qWarning("%s", qPrintable(error));
    return QImage(path);
}

// The colour in the middle of cell (c, r) of the map.
QRgb cellPixel(const QImage& img, int columns, int rows, int c, int r)
{
    const DepthGrid::PreviewLayout l = DepthGrid::previewLayout(columns, rows);
    const QPoint p
        = l.map.topLeft() + QPoint(c / l.stride * l.scale + l.scale / 2, r / l.stride * l.scale + l.scale / 2);
    return img.pixel(p);
}

int brightness(QRgb c)
{
    return qRed(c) + qGreen(c) + qBlue(c);
}

QString rgb(QRgb c)
{
    return QString("(%1,%2,%3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

} // namespace

class TstQuickLook : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A mound: the flank facing the north-west is lit, the one facing the
    // south-east is in shade, the flat floor between the two.
    void reliefLitFromTheNorthWest()
    {
        testsupport::IsolatedWorkDir dir;
        const int n = 80, mid = 40;
        const DepthGrid g = makeGrid(n, n, [&](int c, int r) {
            const double d2 = double((c - mid) * (c - mid) + (r - mid) * (r - mid));
            return 25.0 - 3.0 * std::exp(-d2 / (2 * 10.0 * 10.0));
        });
        const QImage img = preview(g, dir);
        QVERIFY(!img.isNull());
        const int k = 8; // along the diagonals, where the mound is steepest
        const QRgb northWest = cellPixel(img, n, n, mid - k, mid - k);
        const QRgb southEast = cellPixel(img, n, n, mid + k, mid + k);
        const QRgb northEast = cellPixel(img, n, n, mid + k, mid - k);
        const QRgb southWest = cellPixel(img, n, n, mid - k, mid + k);
        const QString got
            = QString("NW %1 SE %2 NE %3 SW %4").arg(rgb(northWest), rgb(southEast), rgb(northEast), rgb(southWest));
        QVERIFY2(brightness(northWest) > brightness(southEast) + 60, qPrintable(got));
        // Across the light both flanks of the same depth look alike.
        QVERIFY2(std::abs(brightness(northEast) - brightness(southWest)) < 10, qPrintable(got));
    }

    // A floor of 22 and 27 m with a few strays at 18.9 and 29.1 m: the
    // colours span the floor, the strays take the end colours.
    void colourRangeIgnoresStrays()
    {
        testsupport::IsolatedWorkDir dir;
        const int n = 100;
        const DepthGrid g = makeGrid(n, n, [](int c, int r) {
            if (r == 0 && c < 10)
                return 18.9;
            if (r == n - 1 && c >= n - 10)
                return 29.1;
            if (c >= 40 && c < 60 && r >= 40 && r < 60)
                return 24.5;
            return c < n / 2 ? 22.0 : 27.0;
        });
        const QImage img = preview(g, dir);
        QVERIFY(!img.isNull());
        // The scale's shallow end, its middle and its deep end.
        const QRgb shallow = qRgb(215, 48, 39), middle = qRgb(224, 243, 248), deep = qRgb(49, 54, 149);
        const QRgb at22 = cellPixel(img, n, n, 20, 20), at24 = cellPixel(img, n, n, 50, 50),
                   at27 = cellPixel(img, n, n, 80, 80);
        const QString got = QString("22 m %1, 24.5 m %2, 27 m %3").arg(rgb(at22), rgb(at24), rgb(at27));
        QVERIFY2(at22 == shallow && at24 == middle && at27 == deep, qPrintable(got));
    }
};

QTEST_MAIN(TstQuickLook)
#include "tst_quicklook.moc"
