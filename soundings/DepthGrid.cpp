#include "DepthGrid.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_srs_api.h>

namespace soundings {

namespace {

constexpr float kNoData = -9999.0f;

// Shallow warm, deep cold.
QColor depthColour(double t)
{
    static const int stops[][3] = { { 215, 48, 39 }, { 252, 141, 89 }, { 254, 224, 144 }, { 224, 243, 248 },
        { 145, 191, 219 }, { 69, 117, 180 }, { 49, 54, 149 } };
    constexpr int n = 7;
    t = std::fmin(1.0, std::fmax(0.0, t)) * (n - 1);
    const int i = std::min(int(t), n - 2);
    const double f = t - i;
    auto mixc = [&](int c) { return int(std::lround(stops[i][c] + f * (stops[i + 1][c] - stops[i][c]))); };
    return QColor(mixc(0), mixc(1), mixc(2));
}

double niceLength(double maxM)
{
    const double p = std::pow(10.0, std::floor(std::log10(maxM)));
    for (double m : { 5.0, 2.0, 1.0 })
        if (m * p <= maxM)
            return m * p;
    return p;
}

QString metres(double v)
{
    return v >= 1000.0 && std::fmod(v, 1000.0) == 0.0 ? QString::number(v / 1000.0) + QStringLiteral(" km")
                                                      : QString::number(v) + QStringLiteral(" m");
}

} // namespace

DepthGrid::DepthGrid(double cellM, int zone)
    : cell_(cellM > 0 ? cellM : 1.0)
    , zone_(zone)
{ }

void DepthGrid::add(double e, double n, double d)
{
    if (!std::isfinite(e) || !std::isfinite(n) || !std::isfinite(d))
        return;
    const qint64 ix = qint64(std::floor(e / cell_));
    const qint64 iy = qint64(std::floor(n / cell_));
    Cell& c = cells_[key(ix, iy)];
    c.sum += d;
    ++c.count;
    ++count_;
    if (maxX_ < minX_) {
        minX_ = maxX_ = ix;
        minY_ = maxY_ = iy;
    } else {
        minX_ = std::min(minX_, ix);
        maxX_ = std::max(maxX_, ix);
        minY_ = std::min(minY_, iy);
        maxY_ = std::max(maxY_, iy);
    }
}

DepthGrid::Raster DepthGrid::raster() const
{
    Raster r;
    if (cells_.empty())
        return r;
    r.columns = int(maxX_ - minX_ + 1);
    r.rows = int(maxY_ - minY_ + 1);
    r.west = double(minX_) * cell_;
    r.north = double(maxY_ + 1) * cell_;
    r.depth.fill(std::numeric_limits<float>::quiet_NaN(), r.columns * r.rows);
    for (const auto& kv : cells_) {
        const qint64 ix = kv.first >> 32;
        const qint64 iy = qint64(qint32(kv.first & 0xffffffff));
        const int col = int(ix - minX_), row = int(maxY_ - iy);
        r.depth[row * r.columns + col] = float(kv.second.sum / kv.second.count);
    }
    return r;
}

DepthGrid::PreviewLayout DepthGrid::previewLayout(int columns, int rows)
{
    // Cells shown as blocks of whole pixels, the map some 800 pixels across;
    // very large grids are sampled down.
    PreviewLayout l;
    const int longest = std::max(columns, rows);
    l.stride = std::max(1, (longest + 1599) / 1600);
    const int cols = (columns + l.stride - 1) / l.stride, shownRows = (rows + l.stride - 1) / l.stride;
    l.scale = std::max(1, 800 / std::max(cols, shownRows));
    l.map = QRect(90, 56, cols * l.scale, shownRows * l.scale);
    return l;
}

QString DepthGrid::previewPathFor(const QString& tifPath)
{
    const QFileInfo fi(tifPath);
    return fi.dir().filePath(fi.completeBaseName() + QStringLiteral(".png"));
}

bool DepthGrid::write(const QString& tifPath, QString* error) const
{
    if (cells_.empty()) {
        *error = QStringLiteral("no soundings to grid");
        return false;
    }
    const Raster r = raster();
    // A runaway extent (a position jump) must not ask for gigabytes.
    if (qint64(r.columns) * r.rows > 200000000) {
        *error = QStringLiteral("the grid would have %1 x %2 cells; choose larger cells").arg(r.columns).arg(r.rows);
        return false;
    }
    static std::once_flag registered;
    std::call_once(registered, [] { GDALAllRegister(); });
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    if (!driver) {
        *error = QStringLiteral("GDAL has no GeoTIFF driver");
        return false;
    }
    char** options = CSLSetNameValue(nullptr, "COMPRESS", "DEFLATE");
    const QByteArray path = QFile::encodeName(tifPath);
    GDALDatasetH ds = GDALCreate(driver, path.constData(), r.columns, r.rows, 1, GDT_Float32, options);
    CSLDestroy(options);
    if (!ds) {
        *error = QStringLiteral("cannot create %1: %2").arg(tifPath, QString::fromUtf8(CPLGetLastErrorMsg()));
        return false;
    }
    double transform[6] = { r.west, cell_, 0.0, r.north, 0.0, -cell_ };
    GDALSetGeoTransform(ds, transform);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    if (OSRImportFromEPSG(srs, (zone_ < 0 ? 32700 : 32600) + std::abs(zone_)) != OGRERR_NONE) {
        // Without the EPSG database the definition is built from its parts.
        OSRSetWellKnownGeogCS(srs, "WGS84");
        OSRSetUTM(srs, std::abs(zone_), zone_ > 0);
    }
    char* wkt = nullptr;
    OSRExportToWkt(srs, &wkt);
    GDALSetProjection(ds, wkt);
    CPLFree(wkt);
    OSRDestroySpatialReference(srs);
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    GDALSetRasterNoDataValue(band, kNoData);
    QVector<float> values = r.depth;
    for (float& v : values)
        if (std::isnan(v))
            v = kNoData;
    const CPLErr io
        = GDALRasterIO(band, GF_Write, 0, 0, r.columns, r.rows, values.data(), r.columns, r.rows, GDT_Float32, 0, 0);
    GDALClose(ds);
    if (io != CE_None) {
        *error = QStringLiteral("cannot write %1: %2").arg(tifPath, QString::fromUtf8(CPLGetLastErrorMsg()));
        return false;
    }
    const QString title = QStringLiteral("Mean depth, %1 m cells, UTM %2%3, %4 soundings")
                              .arg(cell_)
                              .arg(std::abs(zone_))
                              .arg(zone_ < 0 ? QLatin1Char('S') : QLatin1Char('N'))
                              .arg(count_);
    return writePreview(previewPathFor(tifPath), title, error);
}

bool DepthGrid::writePreview(const QString& pngPath, const QString& title, QString* error) const
{
    const Raster r = raster();
    if (r.columns == 0) {
        *error = QStringLiteral("no soundings to grid");
        return false;
    }
    const PreviewLayout layout = previewLayout(r.columns, r.rows);
    const int stride = layout.stride, scale = layout.scale;
    const int cols = (r.columns + stride - 1) / stride, rows = (r.rows + stride - 1) / stride;
    const int mapW = layout.map.width(), mapH = layout.map.height();
    const int left = layout.map.left(), top = layout.map.top(), right = 150, bottom = 96;
    QImage img(left + std::max(mapW, 320) + right, top + std::max(mapH, 240) + bottom, QImage::Format_RGB32);
    img.fill(Qt::white);

    // The colours span the 1st to the 99th percentile of the cells, so a few
    // stray soundings do not wash out the floor; beyond it the end colours.
    std::vector<float> sorted;
    sorted.reserve(r.depth.size());
    for (float v : r.depth)
        if (!std::isnan(v))
            sorted.push_back(v);
    std::sort(sorted.begin(), sorted.end());
    auto percentile = [&sorted](double q) { return sorted[size_t(std::lround(q * double(sorted.size() - 1)))]; };
    const float lo = percentile(0.01), hi = percentile(0.99);
    const double span = hi > lo ? hi - lo : 1.0;
    auto at = [&](int c, int w) { return r.depth[std::min(w, r.rows - 1) * r.columns + std::min(c, r.columns - 1)]; };

    QImage map(mapW, mapH, QImage::Format_RGB32);
    map.fill(QColor(235, 235, 235));
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const float v = at(x * stride, y * stride);
            if (std::isnan(v))
                continue;
            // Light from the north-west shows the relief: a floor that
            // deepens to the east or to the south turns away from it.
            const float ve = at((x + 1) * stride, y * stride), vs = at(x * stride, (y + 1) * stride);
            const double deeperEast = std::isnan(ve) ? 0.0 : (ve - v) / (cell_ * stride);
            const double deeperSouth = std::isnan(vs) ? 0.0 : (vs - v) / (cell_ * stride);
            const double shade = std::fmin(1.15, std::fmax(0.7, 1.0 - 2.0 * (deeperEast + deeperSouth)));
            QColor c = depthColour((v - lo) / span);
            c.setRgb(std::min(255, int(c.red() * shade)), std::min(255, int(c.green() * shade)),
                std::min(255, int(c.blue() * shade)));
            for (int j = 0; j < scale; ++j) {
                QRgb* line = reinterpret_cast<QRgb*>(map.scanLine(y * scale + j));
                for (int i = 0; i < scale; ++i)
                    line[x * scale + i] = c.rgb();
            }
        }
    }

    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = p.font();
    font.setPixelSize(13);
    p.setFont(font);
    p.drawImage(left, top, map);
    p.setPen(QPen(Qt::black, 1));
    p.drawRect(left, top, mapW, mapH);

    QFont bold = font;
    bold.setPixelSize(15);
    bold.setBold(true);
    p.setFont(bold);
    p.drawText(QRect(0, 8, img.width(), 24), Qt::AlignHCenter, title);
    p.setFont(font);

    // Corner coordinates.
    const double metresPerPixel = cell_ * stride / scale;
    p.drawText(QRect(left, top + mapH + 4, 240, 18), Qt::AlignLeft, QStringLiteral("E %1").arg(r.west, 0, 'f', 0));
    p.drawText(QRect(left + mapW - 240, top + mapH + 4, 240, 18), Qt::AlignRight,
        QStringLiteral("E %1").arg(r.west + mapW * metresPerPixel, 0, 'f', 0));
    p.save();
    p.translate(left - 8, top + mapH);
    p.rotate(-90);
    p.drawText(
        QRect(0, -18, 240, 18), Qt::AlignLeft, QStringLiteral("N %1").arg(r.north - mapH * metresPerPixel, 0, 'f', 0));
    p.drawText(QRect(mapH - 240, -18, 240, 18), Qt::AlignRight, QStringLiteral("N %1").arg(r.north, 0, 'f', 0));
    p.restore();

    // North arrow.
    const QPointF tip(left + mapW - 22, top + 12);
    const QPolygonF arrow({ tip, tip + QPointF(-8, 24), tip + QPointF(0, 18), tip + QPointF(8, 24) });
    p.setBrush(Qt::black);
    p.drawPolygon(arrow);
    p.drawText(QRectF(tip.x() - 10, tip.y() + 24, 20, 16), Qt::AlignHCenter, QStringLiteral("N"));

    // Scale bar: about a quarter of the map, four alternating segments.
    const double barM = niceLength(std::max(1.0, mapW * metresPerPixel / 4.0));
    const double barPx = barM / metresPerPixel;
    const int barY = top + mapH + 40;
    for (int k = 0; k < 4; ++k) {
        p.setBrush(k % 2 ? Qt::white : Qt::black);
        p.drawRect(QRectF(left + k * barPx / 4, barY, barPx / 4, 8));
    }
    p.drawText(QRectF(left - 20, barY + 10, 40, 18), Qt::AlignHCenter, QStringLiteral("0"));
    p.drawText(QRectF(left + barPx - 50, barY + 10, 100, 18), Qt::AlignHCenter, metres(barM));

    // Colour scale, shallow at the top.
    const int barX = left + std::max(mapW, 320) + 30, barH = std::min(std::max(mapH, 240), 400);
    QLinearGradient g(0, top, 0, top + barH);
    for (int k = 0; k <= 12; ++k)
        g.setColorAt(k / 12.0, depthColour(k / 12.0));
    p.setBrush(g);
    p.drawRect(barX, top, 22, barH);
    for (int k = 0; k <= 4; ++k) {
        const double y = top + barH * k / 4.0;
        p.drawLine(QPointF(barX + 22, y), QPointF(barX + 27, y));
        // The ends hold the cells beyond them too.
        const bool beyond = (k == 0 && sorted.front() < lo) || (k == 4 && sorted.back() > hi);
        const QString mark = !beyond ? QString() : k == 0 ? QStringLiteral("\u2264 ") : QStringLiteral("\u2265 ");
        p.drawText(QRectF(barX + 30, y - 9, 110, 18), Qt::AlignLeft | Qt::AlignVCenter,
            mark + QStringLiteral("%1 m").arg(lo + span * k / 4.0, 0, 'f', span < 10 ? 2 : 1));
    }
    p.drawText(QRectF(barX - 10, top + barH + 6, 120, 18), Qt::AlignLeft, QStringLiteral("depth"));
    p.end();

    if (!img.save(pngPath, "PNG")) {
        *error = QStringLiteral("cannot write %1").arg(pngPath);
        return false;
    }
    return true;
}

} // namespace soundings
