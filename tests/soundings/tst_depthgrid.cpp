// The depth grid's cells: the inverse-variance combination of their
// soundings and its uncertainty, the same cell to the last bit whatever the
// order or partition of the soundings, partial grids saved and merged, and
// the GeoTIFF and BAG read back through GDAL.
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gdal.h>

#include "DepthGrid.h"
#include "TestSupport.h"

using soundings::DepthGrid;

namespace {

constexpr int kZone = 51;
constexpr double kWest = 451000.0, kSouth = 3374000.0;

struct Point
{
    double e, n, z, tvu;
};

// Soundings over a 20 x 12 m patch of sloping floor, uncertainty growing
// across the swath, with a few cells of one sounding.
std::vector<Point> patch(int count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Point> pts;
    for (int i = 0; i < count; ++i) {
        const double x = 20.0 * u(rng), y = 12.0 * u(rng);
        pts.push_back(
            { kWest + x, kSouth + y, 30.0 + 0.1 * x + 0.05 * (u(rng) - 0.5), 0.1 + 0.02 * x + 0.05 * u(rng) });
    }
    pts.push_back({ kWest + 40.5, kSouth + 3.5, 33.25, 0.3 }); // alone in its cell
    return pts;
}

DepthGrid gridOf(const std::vector<Point>& pts, double cell = 2.0)
{
    DepthGrid g(cell, kZone);
    for (const Point& p : pts)
        g.add(p.e, p.n, p.z, p.tvu);
    return g;
}

QByteArray sumsBytes(const DepthGrid& g, const testsupport::IsolatedWorkDir& dir, const QString& name)
{
    QString error;
    if (!g.writeSums(dir.file(name), &error))
        return "cannot write: " + error.toUtf8();
    QFile f(dir.file(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool sameRaster(const DepthGrid::Raster& a, const DepthGrid::Raster& b)
{
    auto bits
        = [](const QVector<float>& v) { return QByteArray(reinterpret_cast<const char*>(v.data()), v.size() * 4); };
    return a.columns == b.columns && a.rows == b.rows && a.west == b.west && a.north == b.north
        && bits(a.depth) == bits(b.depth) && bits(a.tvu95) == bits(b.tvu95);
}

struct Band
{
    std::vector<float> values;
    double noData = 0.0;
    int hasNoData = 0;
};

struct ReadBack
{
    bool opened = false;
    QString driver, wkt, metadata;
    double transform[6] = {};
    int columns = 0, rows = 0;
    std::vector<Band> bands;
};

ReadBack readBack(const QString& path)
{
    ReadBack r;
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(QFile::encodeName(path).constData(), GA_ReadOnly);
    if (!ds)
        return r;
    r.opened = true;
    r.driver = QString::fromUtf8(GDALGetDriverShortName(GDALGetDatasetDriver(ds)));
    if (char** xml = GDALGetMetadata(ds, "xml:BAG"))
        r.metadata = QString::fromUtf8(xml[0]);
    r.wkt = QString::fromUtf8(GDALGetProjectionRef(ds));
    GDALGetGeoTransform(ds, r.transform);
    r.columns = GDALGetRasterXSize(ds);
    r.rows = GDALGetRasterYSize(ds);
    for (int b = 1; b <= GDALGetRasterCount(ds); ++b) {
        Band band;
        GDALRasterBandH h = GDALGetRasterBand(ds, b);
        band.noData = GDALGetRasterNoDataValue(h, &band.hasNoData);
        band.values.resize(size_t(r.columns) * r.rows);
        if (GDALRasterIO(h, GF_Read, 0, 0, r.columns, r.rows, band.values.data(), r.columns, r.rows, GDT_Float32, 0, 0)
            != CE_None)
            band.values.clear();
        r.bands.push_back(std::move(band));
    }
    GDALClose(ds);
    return r;
}

} // namespace

class TstDepthGrid : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each cell is the inverse-variance mean of its soundings; its
    // uncertainty the greater of that mean's and the soundings' weighted spread.
    void cellIsTheWeightedCombination()
    {
        const std::vector<Point> pts = patch(2000, 7);
        const DepthGrid g = gridOf(pts);
        QCOMPARE(g.soundingCount(), qint64(pts.size()));
        int checked = 0;
        for (double e = kWest + 1.0; e < kWest + 42.0; e += 2.0) {
            for (double n = kSouth + 1.0; n < kSouth + 12.0; n += 2.0) {
                double sw = 0, swz = 0, swzz = 0;
                int count = 0;
                for (const Point& p : pts) {
                    if (std::floor(p.e / 2.0) != std::floor(e / 2.0) || std::floor(p.n / 2.0) != std::floor(n / 2.0))
                        continue;
                    const double s = p.tvu / 1.96, w = 1.0 / (s * s);
                    sw += w;
                    swz += w * p.z;
                    swzz += w * p.z * p.z;
                    ++count;
                }
                const soundings::CellSums* c = g.cellAt(e, n);
                if (count == 0) {
                    QVERIFY(!c);
                    QVERIFY(std::isnan(g.meanAt(e, n)));
                    continue;
                }
                QVERIFY(c);
                QCOMPARE(c->count, qint64(count));
                const double mean = swz / sw;
                const double spread = std::max(0.0, swzz / sw - mean * mean);
                const double tvu = 1.96 * std::sqrt(std::max(1.0 / sw, spread));
                QVERIFY2(std::fabs(c->depth() - mean) < 1e-9, qPrintable(QString("%1 %2").arg(c->depth()).arg(mean)));
                QVERIFY2(std::fabs(c->tvu95() - tvu) < 1e-6, qPrintable(QString("%1 %2").arg(c->tvu95()).arg(tvu)));
                QVERIFY(std::fabs(c->weight() - sw) < 1e-6 * sw);
                ++checked;
            }
        }
        QVERIFY(checked > 40);
        // A cell of one sounding carries that sounding's depth and uncertainty.
        const soundings::CellSums* one = g.cellAt(kWest + 40.5, kSouth + 3.5);
        QVERIFY(one && one->count == 1);
        QVERIFY(std::fabs(one->depth() - 33.25) < 1e-9);
        QVERIFY(std::fabs(one->tvu95() - 0.3) < 1e-6);
    }

    // A more certain sounding pulls the cell towards itself.
    void weightsFollowTheUncertainty()
    {
        DepthGrid g(1.0, kZone);
        g.add(kWest + 0.2, kSouth + 0.2, 10.0, 0.1);
        g.add(kWest + 0.7, kSouth + 0.7, 11.0, 0.3);
        // Weights 9 : 1.
        QVERIFY(std::fabs(g.meanAt(kWest + 0.5, kSouth + 0.5) - 10.1) < 1e-9);
        // Unusable uncertainties leave the sounding out.
        g.add(kWest + 0.5, kSouth + 0.5, 50.0, 0.0);
        g.add(kWest + 0.5, kSouth + 0.5, 50.0, std::nan(""));
        QCOMPARE(g.soundingCount(), qint64(2));
    }

    // Any order, any partition, merged from saved partial grids: the same
    // sums, the same bytes, the same raster to the last bit.
    void mergeIsIndependentOfPartition()
    {
        testsupport::IsolatedWorkDir dir;
        std::vector<Point> pts = patch(5000, 11);
        const DepthGrid onePass = gridOf(pts);
        const QByteArray reference = sumsBytes(onePass, dir, "one.sums");

        // Partition A: four interleaved parts, each saved and read back.
        DepthGrid a(2.0, kZone);
        for (int part = 0; part < 4; ++part) {
            DepthGrid p(2.0, kZone);
            for (size_t i = part; i < pts.size(); i += 4)
                p.add(pts[i].e, pts[i].n, pts[i].z, pts[i].tvu);
            const QString name = dir.file(QString("a%1.sums").arg(part));
            QString error;
            QVERIFY2(p.writeSums(name, &error), qPrintable(error));
            DepthGrid back(1.0, 1);
            QVERIFY2(DepthGrid::readSums(name, &back, &error), qPrintable(error));
            QVERIFY(a.merge(back));
        }
        // Partition B: shuffled, three uneven runs merged in reverse.
        std::mt19937 rng(3);
        std::shuffle(pts.begin(), pts.end(), rng);
        std::vector<DepthGrid> runs;
        const size_t cuts[] = { 0, 17, 3100, pts.size() };
        for (int k = 0; k < 3; ++k) {
            runs.emplace_back(2.0, kZone);
            for (size_t i = cuts[k]; i < cuts[k + 1]; ++i)
                runs.back().add(pts[i].e, pts[i].n, pts[i].z, pts[i].tvu);
        }
        DepthGrid b(2.0, kZone);
        for (int k = 2; k >= 0; --k)
            QVERIFY(b.merge(runs[k]));

        QCOMPARE(a.soundingCount(), onePass.soundingCount());
        QCOMPARE(b.soundingCount(), onePass.soundingCount());
        QVERIFY(sumsBytes(a, dir, "a.sums") == reference);
        QVERIFY(sumsBytes(b, dir, "b.sums") == reference);
        QVERIFY(sameRaster(a.raster(), onePass.raster()));
        QVERIFY(sameRaster(b.raster(), onePass.raster()));
    }

    void mergeRefusesAnotherGrid_data()
    {
        QTest::addColumn<double>("cell");
        QTest::addColumn<int>("zone");
        QTest::newRow("other cell size") << 1.0 << kZone;
        QTest::newRow("other zone") << 2.0 << 50;
    }
    void mergeRefusesAnotherGrid()
    {
        QFETCH(double, cell);
        QFETCH(int, zone);
        DepthGrid g = gridOf(patch(50, 1));
        DepthGrid other(cell, zone);
        other.add(kWest, kSouth, 5.0, 0.2);
        QVERIFY(!g.merge(other));
        QCOMPARE(g.soundingCount(), qint64(51));
    }

    // A partial grid cut short or of another kind is refused, not half read.
    void damagedSumsAreRefused_data()
    {
        QTest::addColumn<int>("keep"); // bytes kept, -1: garbage
        QTest::newRow("cut in a cell") << 200;
        QTest::newRow("cut in the header") << 20;
        QTest::newRow("not a partial grid") << -1;
    }
    void damagedSumsAreRefused()
    {
        QFETCH(int, keep);
        testsupport::IsolatedWorkDir dir;
        QByteArray bytes = sumsBytes(gridOf(patch(300, 5)), dir, "g.sums");
        bytes = keep < 0 ? QByteArray(4000, 'x') : bytes.left(keep);
        QFile f(dir.file("bad.sums"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        DepthGrid g(2.0, kZone);
        QString error;
        QVERIFY(!DepthGrid::readSums(dir.file("bad.sums"), &g, &error));
        QVERIFY2(error.contains("bad.sums"), qPrintable(error));
    }

    // Both files read back through GDAL: two layers, the UTM system, the
    // no-data value, the cells' values (negated depth in the BAG).
    void writtenFilesReadBack_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("driver");
        QTest::addColumn<double>("noData");
        QTest::addColumn<double>("depthSign");
        QTest::newRow("GeoTIFF") << "grid.tif"
                                 << "GTiff" << -9999.0 << 1.0;
        QTest::newRow("BAG") << "grid.bag"
                             << "BAG" << 1000000.0 << -1.0;
    }
    void writtenFilesReadBack()
    {
        QFETCH(QString, name);
        QFETCH(QString, driver);
        QFETCH(double, noData);
        QFETCH(double, depthSign);
        testsupport::IsolatedWorkDir dir;
        const DepthGrid g = gridOf(patch(1500, 9));
        QString error;
        QVERIFY2(g.write(dir.file(name), &error), qPrintable(error));
        QVERIFY(QFile::exists(dir.file("grid.png")));
        QVERIFY2(QDir(dir.path()).entryList(QDir::Files).filter(".part-").isEmpty(), "a temporary file was left");

        const ReadBack r = readBack(dir.file(name));
        QVERIFY(r.opened);
        QCOMPARE(r.driver, driver);
        QVERIFY2(r.wkt.contains("UTM zone 51N"), qPrintable(r.wkt));
        QCOMPARE(r.transform[1], 2.0);
        QCOMPARE(r.transform[5], -2.0);
        const DepthGrid::Raster raster = g.raster();
        QCOMPARE(r.columns, raster.columns);
        QCOMPARE(r.rows, raster.rows);
        QCOMPARE(r.transform[0], raster.west);
        QCOMPARE(r.transform[3], raster.north);
        QCOMPARE(int(r.bands.size()), 2);
        int empty = 0;
        for (const Band& band : r.bands) {
            QVERIFY(band.hasNoData);
            QCOMPARE(band.noData, noData);
            QCOMPARE(int(band.values.size()), raster.columns * raster.rows);
        }
        for (int i = 0; i < raster.columns * raster.rows; ++i) {
            if (std::isnan(raster.depth[i])) {
                QCOMPARE(double(r.bands[0].values[i]), noData);
                QCOMPARE(double(r.bands[1].values[i]), noData);
                ++empty;
                continue;
            }
            QCOMPARE(r.bands[0].values[i], float(depthSign) * raster.depth[i]);
            QCOMPARE(r.bands[1].values[i], raster.tvu95[i]);
        }
        QVERIFY(empty > 0); // the lone sounding's cell lies beyond a gap
        if (driver == "BAG") {
            // What a BAG reader takes from the metadata: what the uncertainty
            // is, how the cells were made, the grid's size and resolution.
            for (const char* text : { "productUncert", "inverse of their variance", "95 %", "Waterline",
                     "<gco:Integer>2</gco:Integer>", "uom=\"m\">2</gco:Measure>" })
                QVERIFY2(r.metadata.contains(QLatin1String(text)), text);
        }
        // A cell read back by its position is the weighted mean there.
        const int col = int((kWest + 5.0 - r.transform[0]) / 2.0), row = int((r.transform[3] - (kSouth + 5.0)) / 2.0);
        QCOMPARE(double(r.bands[0].values[row * r.columns + col]),
            depthSign * double(float(g.meanAt(kWest + 5.0, kSouth + 5.0))));
    }
};

QTEST_MAIN(TstDepthGrid)
#include "tst_depthgrid.moc"
