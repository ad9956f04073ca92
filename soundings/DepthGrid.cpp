/*
 * Bins soundings into square map cells and writes the result as a GeoTIFF or BAG with a PNG
 * preview. Each cell keeps fixed-point sums of weight, weight times depth and weight times depth
 * squared, from which its mean depth and 95 % uncertainty are worked out on demand. Since the sums
 * are integers, partial grids of the same cell size and zone can be built apart, saved, read back
 * and merged with the same result as one pass. For output the cells are laid out as a north-up
 * raster, which goes to a grid writer module loaded at run time and to the preview painter.
 */
#include "DepthGrid.h"
#include "FileReplace.h"
#include "GeoModules.h"

#include <QColor>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace soundings {

namespace {

// Marks empty cells in the GeoTIFF.
constexpr float kNoData = -9999.0f;

// Shallow warm, deep cold.
QColor depthColour(double t)
{
    static const int stops[][3] = { { 215, 48, 39 }, { 252, 141, 89 }, { 254, 224, 144 }, { 224, 243, 248 },
        { 145, 191, 219 }, { 69, 117, 180 }, { 49, 54, 149 } };
    constexpr int n = 7;
    t = std::fmin(1.0, std::fmax(0.0, t)) * (n - 1);
    // Stopping at n - 2 lets t = 1 blend fully to the last stop (i = 5, f = 1) instead of reading
    // past the table.
    const int i = std::min(int(t), n - 2);
    const double f = t - i;
    auto mixc = [&](int c) { return int(std::lround(stops[i][c] + f * (stops[i + 1][c] - stops[i][c]))); };
    return QColor(mixc(0), mixc(1), mixc(2));
}

// Largest 1, 2 or 5 times a power of ten that fits into maxM: for 230, p is 100, 500 is too long
// and 200 is returned. maxM must be above zero because of the logarithm.
double niceLength(double maxM)
{
    const double p = std::pow(10.0, std::floor(std::log10(maxM)));
    for (double m : { 5.0, 2.0, 1.0 })
        if (m * p <= maxM)
            return m * p;
    // Reached when rounding in log10 or pow leaves p a hair above maxM.
    return p;
}

QString metres(double v)
{
    return v >= 1000.0 && std::fmod(v, 1000.0) == 0.0 ? QString::number(v / 1000.0) + QStringLiteral(" km")
                                                      : QString::number(v) + QStringLiteral(" m");
}

} // namespace

namespace {

// Has to change together with CellSums::kFractionBits; toFixed() scales by the bits and
// fromFixed() by this number.
constexpr long double kFixedScale = 1099511627776.0L; // 2^kFractionBits
constexpr float kBagNoData = 1000000.0f;

CellSums::Fixed toFixed(double v)
{
    // ldexp multiplies by a power of two without rounding, so nearbyint is the only rounding step.
    return CellSums::Fixed(std::nearbyint(std::ldexp(v, CellSums::kFractionBits)));
}

long double fromFixed(CellSums::Fixed v)
{
    return static_cast<long double>(v) / kFixedScale;
}

// Loaded at the first grid; null when the module cannot be loaded.
SonarWriteGridFn gridWriter(QString* why)
{
    // Declared before fn because the load fills it while fn is being initialised. Both are static:
    // the load is tried once, and after a failure each later call reports the same reason.
    static QString failure;
    static const SonarWriteGridFn fn
        = reinterpret_cast<SonarWriteGridFn>(moduleEntry(SONAR_GRID_WRITER_MODULE, SONAR_GRID_WRITER_ENTRY, &failure));
    if (!fn && why)
        *why = failure;
    return fn;
}

// A band as written: empty cells as noData, depth times depthSign.
QVector<float> bandValues(const QVector<float>& src, float noData, float sign)
{
    QVector<float> values(src.size());
    // The sign is applied to real depths only, so the marker for empty cells keeps its value when
    // depths are negated.
    for (int i = 0; i < src.size(); ++i)
        values[i] = std::isnan(src[i]) ? noData : sign * src[i];
    return values;
}

} // namespace

void CellSums::add(double z, double tvu95M)
{
    // Each sounding's terms are rounded once, from its own values alone, so
    // the integer sums do not depend on the order they are added in.
    const double sigma = std::max(tvu95M / 1.96, 0.001);
    // Dividing by 1.96 turns the 95 % figure into one sigma. An uncertainty of 0.196 m gives sigma
    // 0.1 and weight 100, so a depth of 20 m adds 100, 2000 and 40000 to the three sums. The 1 mm
    // floor on sigma caps the weight at 1,000,000.
    const double weight = 1.0 / (sigma * sigma);
    // An empty cell has no extremes to compare with, so the first sounding sets both.
    if (count == 0) {
        shallowest = deepest = z;
    } else {
        shallowest = std::min(shallowest, z);
        deepest = std::max(deepest, z);
    }
    ++count;
    w += toFixed(weight);
    wz += toFixed(weight * z);
    wzz += toFixed(weight * z * z);
}

// Gives exactly the cell that adding both sets of soundings one by one would give, since integer
// sums do not depend on grouping. An empty cell on either side is handled apart to keep its unset
// extremes out of the result.
void CellSums::merge(const CellSums& o)
{
    if (o.count == 0)
        return;
    if (count == 0) {
        shallowest = o.shallowest;
        deepest = o.deepest;
    } else {
        shallowest = std::min(shallowest, o.shallowest);
        deepest = std::max(deepest, o.deepest);
    }
    count += o.count;
    w += o.w;
    wz += o.wz;
    wzz += o.wzz;
}

double CellSums::weight() const
{
    return double(fromFixed(w));
}

double CellSums::depth() const
{
    // Both sums carry the same scale, which cancels in the division, so fromFixed() is not needed.
    // A cell without weight yields NaN, which the raster and the writers treat as empty.
    return w > 0 ? double(static_cast<long double>(wz) / static_cast<long double>(w))
                 : std::numeric_limits<double>::quiet_NaN();
}

double CellSums::tvu95() const
{
    if (w <= 0)
        return std::numeric_limits<double>::quiet_NaN();
    // The greater of the uncertainty of the weighted mean and the weighted
    // spread of the soundings about it: soundings that disagree (a slope, a
    // line against another) widen the cell, many that agree narrow it.
    const long double W = static_cast<long double>(w);
    // Two soundings of weight 100 at 20.0 and 20.4 m have mean 20.2 and spread 0.04, against 1/200
    // = 0.005 for the mean, so the result is 1.96 * 0.2 = 0.392 m. Had they agreed, it would be
    // 1.96 * sqrt(0.005), about 0.139 m.
    const long double mean = static_cast<long double>(wz) / W;
    // Rounding can push the difference slightly below zero when all depths agree, and the square
    // root would then be NaN.
    const long double spread = std::max(0.0L, static_cast<long double>(wzz) / W - mean * mean);
    // Here the scale does not cancel, so the weight sum must be converted back first.
    const long double ofMean = 1.0L / fromFixed(w);
    return double(1.96L * std::sqrt(std::max(ofMean, spread)));
}

// A cell size that is zero, negative or NaN becomes 1 m, since add() and cellAt() divide by it.
DepthGrid::DepthGrid(double cellM, int zone)
    : cell_(cellM > 0 ? cellM : 1.0)
    , zone_(zone)
{ }

void DepthGrid::extend(qint64 ix, qint64 iy)
{
    // maxX_ below minX_ stands for bounds that are not set yet; the first cell then defines all
    // four.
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

// Soundings outside the limits are dropped silently and not counted. At the extremes, weight 1e6
// and depth 1e5 m, one sounding adds 1e16 to the squared sum, about 1.1e28 once scaled by 2^40,
// which leaves a signed 128-bit integer room for some 1.5e10 of them. The upper limit on tvu95M
// keeps the scaled weight near a million at least, so it never rounds to zero.
void DepthGrid::add(double e, double n, double d, double tvu95M)
{
    // Bounds keep every sum far inside its integer.
    if (!std::isfinite(e) || !std::isfinite(n) || !std::isfinite(d) || !std::isfinite(tvu95M) || tvu95M <= 0.0
        || std::fabs(d) > 100000.0 || tvu95M > 2000.0 || std::fabs(e) > 1e8 || std::fabs(n) > 1e8)
        return;
    // floor, not truncation: with 1 m cells -0.5 belongs to cell -1, while a plain cast would put
    // it into cell 0 together with +0.5.
    const qint64 ix = qint64(std::floor(e / cell_));
    const qint64 iy = qint64(std::floor(n / cell_));
    cells_[key(ix, iy)].add(d, tvu95M);
    ++count_;
    extend(ix, iy);
}

// Cell indices mean the same place only with equal cell size and zone. Otherwise false is returned
// before anything is changed.
bool DepthGrid::merge(const DepthGrid& o)
{
    if (o.cell_ != cell_ || o.zone_ != zone_)
        return false;
    for (const auto& kv : o.cells_) {
        cells_[kv.first].merge(kv.second);
        // The key holds ix in its upper and iy in its lower 32 bits. The shift keeps the sign of
        // ix; iy has to pass through qint32 to regain its own, or -1 would come back as
        // 4294967295.
        extend(kv.first >> 32, qint64(qint32(kv.first & 0xffffffff)));
    }
    count_ += o.count_;
    return true;
}

// The pointer refers to the grid's own storage and must not outlive it; null means no sounding
// fell into that cell.
const CellSums* DepthGrid::cellAt(double e, double n) const
{
    const auto it = cells_.find(key(qint64(std::floor(e / cell_)), qint64(std::floor(n / cell_))));
    return it == cells_.end() ? nullptr : &it->second;
}

double DepthGrid::meanAt(double e, double n) const
{
    const CellSums* c = cellAt(e, n);
    return c ? c->depth() : std::numeric_limits<double>::quiet_NaN();
}

// Row 0 is the northernmost row, and cells without soundings stay NaN. With 2 m cells, columns
// 10..12 and a top index of 5, west is 20, north is 12 and a cell with iy = 4 lands in row 1.
DepthGrid::Raster DepthGrid::raster() const
{
    Raster r;
    if (cells_.empty())
        return r;
    r.columns = int(maxX_ - minX_ + 1);
    r.rows = int(maxY_ - minY_ + 1);
    r.west = double(minX_) * cell_;
    // An index names the southern edge of its cell, so the raster's northern edge lies one cell
    // further up.
    r.north = double(maxY_ + 1) * cell_;
    r.depth.fill(std::numeric_limits<float>::quiet_NaN(), r.columns * r.rows);
    r.tvu95 = r.depth;
    for (const auto& kv : cells_) {
        const qint64 ix = kv.first >> 32;
        const qint64 iy = qint64(qint32(kv.first & 0xffffffff));
        const int col = int(ix - minX_), row = int(maxY_ - iy);
        r.depth[row * r.columns + col] = float(kv.second.depth());
        r.tvu95[row * r.columns + col] = float(kv.second.tvu95());
    }
    return r;
}

namespace {

constexpr char kSumsMagic[8] = { 'S', 'O', 'N', 'A', 'R', 'G', 'R', 'D' };
// readSums() accepts this number alone, so it must be raised whenever the layout written by
// writeSums() changes.
constexpr quint32 kSumsVersion = 1;

void putFixed(QDataStream& s, CellSums::Fixed v)
{
    // QDataStream has no 128-bit type, so the value goes out as its low 64 bits followed by the
    // signed high half. For -1 both halves have all bits set, and getFixed() joins them to -1
    // again.
    s << quint64(static_cast<unsigned __int128>(v) & 0xffffffffffffffffULL) << qint64(v >> 64);
}

CellSums::Fixed getFixed(QDataStream& s)
{
    quint64 lo = 0;
    qint64 hi = 0;
    s >> lo >> hi;
    // Joined as unsigned numbers to avoid shifting a negative value to the left.
    return static_cast<CellSums::Fixed>((static_cast<unsigned __int128>(static_cast<quint64>(hi)) << 64) | lo);
}

} // namespace

bool DepthGrid::writeSums(const QString& path, QString* error) const
{
    // QSaveFile replaces the target only in commit(), so an earlier file at path survives a failed
    // write.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    // Cells in key order: the same sums give the same bytes.
    std::vector<qint64> keys;
    keys.reserve(cells_.size());
    for (const auto& kv : cells_)
        keys.push_back(kv.first);
    std::sort(keys.begin(), keys.end());
    QDataStream s(&f);
    s.setByteOrder(QDataStream::LittleEndian);
    s.setFloatingPointPrecision(QDataStream::DoublePrecision);
    s.writeRawData(kSumsMagic, sizeof kSumsMagic);
    // With the magic the header takes 40 bytes: 8, then 4 each for version and zone, then 8 each
    // for cell size, sounding count and cell count.
    s << kSumsVersion << qint32(zone_) << cell_ << count_ << qint64(keys.size());
    for (qint64 k : keys) {
        const CellSums& c = cells_.at(k);
        // Order and widths must match the reading loop in readSums() and its kCellBytes.
        s << qint64(k >> 32) << qint64(qint32(k & 0xffffffff)) << c.count;
        putFixed(s, c.w);
        putFixed(s, c.wz);
        putFixed(s, c.wzz);
        s << c.shallowest << c.deepest;
    }
    if (s.status() != QDataStream::Ok || !f.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

// Everything is read into a local grid that is moved to out at the very end, so out is unchanged
// when false is returned.
bool DepthGrid::readSums(const QString& path, DepthGrid* out, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return false;
    }
    QDataStream s(&f);
    s.setByteOrder(QDataStream::LittleEndian);
    s.setFloatingPointPrecision(QDataStream::DoublePrecision);
    char magic[sizeof kSumsMagic] = {};
    quint32 version = 0;
    qint32 zone = 0;
    double cell = 0.0;
    qint64 soundings = 0, cells = 0;
    const bool headOk
        = s.readRawData(magic, sizeof magic) == int(sizeof magic) && std::memcmp(magic, kSumsMagic, sizeof magic) == 0;
    // Reading past the end does not stop the stream; it sets the status, which is tested below
    // with the values.
    s >> version >> zone >> cell >> soundings >> cells;
    // 24 + 48 + 16 = 88 bytes a cell, so a file with two cells is 40 + 176 = 216 bytes long.
    // Comparing the remaining size with this refuses a cut-off file, or one with extra bytes,
    // before the cells are read.
    constexpr qint64 kCellBytes = 3 * 8 + 3 * 16 + 2 * 8;
    if (!headOk || version != kSumsVersion || s.status() != QDataStream::Ok || !(cell > 0.0) || zone == 0
        || std::abs(zone) > 60 || cells < 0 || soundings < 0 || cells * kCellBytes != f.size() - f.pos()) {
        *error = QStringLiteral("%1 holds no partial grid of this version").arg(path);
        return false;
    }
    DepthGrid g(cell, zone);
    for (qint64 i = 0; i < cells; ++i) {
        qint64 ix = 0, iy = 0;
        CellSums c;
        s >> ix >> iy >> c.count;
        c.w = getFixed(s);
        c.wz = getFixed(s);
        c.wzz = getFixed(s);
        s >> c.shallowest >> c.deepest;
        // The indices must fit 32 bits each because the key packs both into one 64-bit number. A
        // cell without count or weight would have no depth, and writeSums() has none to write.
        if (c.count <= 0 || c.w <= 0 || ix < INT32_MIN || ix > INT32_MAX || iy < INT32_MIN || iy > INT32_MAX) {
            *error = QStringLiteral("%1: damaged cell %2").arg(path).arg(i);
            return false;
        }
        g.cells_[key(ix, iy)] = c;
        g.extend(ix, iy);
    }
    g.count_ = soundings;
    *out = std::move(g);
    return true;
}

bool DepthGrid::checkWritable(const Raster& r, QString* error) const
{
    if (cells_.empty()) {
        *error = QStringLiteral("no soundings to grid");
        return false;
    }
    // A runaway extent (a position jump) must not ask for gigabytes.
    if (qint64(r.columns) * r.rows > 200000000) {
        *error = QStringLiteral("the grid would have %1 x %2 cells; choose larger cells").arg(r.columns).arg(r.rows);
        return false;
    }
    return true;
}

QString DepthGrid::title() const
{
    // The sign of the zone carries the hemisphere: -33 is shown as 33S.
    return QStringLiteral("Depth, %1 m cells, UTM %2%3, %4 soundings")
        .arg(cell_)
        .arg(std::abs(zone_))
        .arg(zone_ < 0 ? QLatin1Char('S') : QLatin1Char('N'))
        .arg(count_);
}

// A name ending in .bag, in either case, selects BAG; everything else becomes a GeoTIFF. The
// preview comes last, so false can also mean that the grid file is in place and only its picture
// failed.
bool DepthGrid::write(const QString& path, QString* error) const
{
    const bool bag = path.endsWith(QLatin1String(".bag"), Qt::CaseInsensitive);
    if (!(bag ? writeBag(path, error) : writeGeoTiff(path, error)))
        return false;
    return writePreview(previewPathFor(path), title(), error);
}

// Shared by both formats, which differ only in the LayerFormat they pass. The structure handed to
// the module holds bare pointers into tmpName, options, depth, tvu and f, so all of these must
// stay alive and unchanged until writeGrid() returns.
bool DepthGrid::writeLayers(const QString& path, const LayerFormat& f, QString* error) const
{
    const Raster r = raster();
    if (!checkWritable(r, error))
        return false;
    QString why;
    const SonarWriteGridFn writeGrid = gridWriter(&why);
    if (!writeGrid) {
        *error = QStringLiteral("cannot load the grid writer: %1").arg(why);
        return false;
    }
    // The grid is written under a temporary name and renamed only after success, so a failed write
    // does not touch an earlier file at path.
    const QString tmp = temporaryBeside(path);
    const QByteArray tmpName = QFile::encodeName(tmp);
    std::vector<const char*> options;
    for (const QByteArray& o : f.options)
        options.push_back(o.constData());
    // GDAL option lists end with a null pointer.
    options.push_back(nullptr);
    const QVector<float> depth = bandValues(r.depth, f.noData, f.depthSign);
    const QVector<float> tvu = bandValues(r.tvu95, f.noData, 1.0f);
    SonarGridLayers layers {};
    layers.path = tmpName.constData();
    layers.driver = f.driver;
    layers.options = options.data();
    layers.columns = r.columns;
    layers.rows = r.rows;
    // GDAL's affine order: west edge, cell width, no rotation, north edge, no rotation, cell
    // height. The height is negative because rows run southwards: with north 12 and 2 m cells, row
    // 1 begins at 10.
    const double transform[6] = { r.west, cell_, 0.0, r.north, 0.0, -cell_ };
    std::memcpy(layers.transform, transform, sizeof transform);
    layers.zone = zone_;
    layers.bands[0] = depth.constData();
    layers.bands[1] = tvu.constData();
    layers.bandNames[0] = f.depthName;
    layers.bandNames[1] = f.tvuName;
    layers.noData = f.noData;
    char message[512];
    switch (writeGrid(&layers, message, int(sizeof message))) {
    case kGridWritten:
        return renameOver(tmp, path, error);
    case kGridNoDriver:
        *error = QStringLiteral("GDAL has no %1 driver").arg(QLatin1String(f.driver));
        return false;
    case kGridNotCreated:
        *error = QStringLiteral("cannot create %1: %2").arg(path, QString::fromUtf8(message));
        return false;
    default:
        *error = QStringLiteral("cannot write %1: %2").arg(path, QString::fromUtf8(message));
        // A write that broke off may leave a partial temporary file.
        QFile::remove(tmp);
        return false;
    }
}

bool DepthGrid::writeGeoTiff(const QString& tifPath, QString* error) const
{
    return writeLayers(tifPath,
        { "GTiff", { QByteArrayLiteral("COMPRESS=DEFLATE") }, kNoData, 1.0f, "depth", "uncertainty95" }, error);
}

bool DepthGrid::writeBag(const QString& bagPath, QString* error) const
{
    // The format's metadata from GDAL's template: what the grid is, how it
    // was made, what its uncertainty means and the vertical reference.
    const QByteArray abstract = title().toUtf8()
        + ". Cells combine their soundings weighted by the inverse of their variance; the uncertainty layer "
          "is at 95 % confidence: the greater of the uncertainty of the weighted mean and the weighted spread "
          "of the soundings about it.";
    const QList<QByteArray> options { "VAR_ABSTRACT=" + abstract,
        QByteArrayLiteral("VAR_PROCESS_STEP_DESCRIPTION="
                          "Multibeam soundings georeferenced with installation offsets, attitude and sound-velocity "
                          "profile, gridded by uncertainty-weighted mean"),
        QByteArrayLiteral("VAR_VERTICAL_UNCERT_CODE=productUncert"),
        QByteArrayLiteral("VAR_VERT_WKT=VERT_CS[\"Waterline\",VERT_DATUM[\"Instantaneous water level\",2005],"
                          "UNIT[\"metre\",1],AXIS[\"Gravity-related height\",UP]]"),
        QByteArrayLiteral("VAR_RESTRICTION_OTHER_CONSTRAINTS=none") };
    // The sign of -1 turns depths into elevations, positive upwards: 20 m of depth is stored as
    // -20, while empty cells keep the positive marker.
    return writeLayers(bagPath, { "BAG", options, kBagNoData, -1.0f, "elevation", "uncertainty" }, error);
}

DepthGrid::PreviewLayout DepthGrid::previewLayout(int columns, int rows)
{
    // Cells shown as blocks of whole pixels, the map some 800 pixels across;
    // very large grids are sampled down.
    PreviewLayout l;
    // A grid of 100 x 50 cells gets stride 1 and scale 8, a map of 800 x 400 pixels. One of 4000 x
    // 1000 gets stride 3, so 1334 x 334 samples at one pixel each. The divisions round up so that
    // a last, incomplete stride is still shown.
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
    // completeBaseName() drops the last suffix only, so line.2.tif becomes line.2.png.
    return fi.dir().filePath(fi.completeBaseName() + QStringLiteral(".png"));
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
    // The minimum of 320 x 240 leaves room for title, labels and colour scale around a tiny map.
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
    // Picks the nearest cell by rank without interpolating: of 101 sorted depths, 0.01 takes index
    // 1 and 0.99 index 99.
    auto percentile = [&sorted](double q) { return sorted[size_t(std::lround(q * double(sorted.size() - 1)))]; };
    const float lo = percentile(0.01), hi = percentile(0.99);
    // On a flat floor lo equals hi, and a span of 1 avoids dividing by zero; all cells then get
    // the shallow end colour.
    const double span = hi > lo ? hi - lo : 1.0;
    // Indices past the last row or column are held at the edge, so the shading below can ask for a
    // neighbour of the outermost samples.
    auto at = [&](int c, int w) { return r.depth[std::min(w, r.rows - 1) * r.columns + std::min(c, r.columns - 1)]; };

    QImage map(mapW, mapH, QImage::Format_RGB32);
    map.fill(QColor(235, 235, 235));
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            // A stride above 1 shows the north-western cell of each block, not an average.
            const float v = at(x * stride, y * stride);
            if (std::isnan(v))
                continue;
            // Light from the north-west shows the relief: a floor that
            // deepens to the east or to the south turns away from it.
            const float ve = at((x + 1) * stride, y * stride), vs = at(x * stride, (y + 1) * stride);
            // Divided by the distance between samples, the difference is a slope, which keeps the
            // shading independent of cell size and stride. An empty neighbour counts as level
            // ground.
            const double deeperEast = std::isnan(ve) ? 0.0 : (ve - v) / (cell_ * stride);
            const double deeperSouth = std::isnan(vs) ? 0.0 : (vs - v) / (cell_ * stride);
            // Level ground keeps its colour at 1.0; a floor falling 0.1 m per metre to the east
            // gets 0.8. The limits keep steep slopes from turning black or washing out.
            const double shade = std::fmin(1.15, std::fmax(0.7, 1.0 - 2.0 * (deeperEast + deeperSouth)));
            QColor c = depthColour((v - lo) / span);
            // The factor can reach 1.15, which would take a red of 252 to 289, beyond the range of
            // a channel.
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
    // Counted from the pixels drawn, so it names the map's edge even when the last stride reaches
    // past the raster: 4000 columns at stride 3 are drawn as 4002.
    p.drawText(QRect(left + mapW - 240, top + mapH + 4, 240, 18), Qt::AlignRight,
        QStringLiteral("E %1").arg(r.west + mapW * metresPerPixel, 0, 'f', 0));
    p.save();
    // After the turn x runs up the left side of the map from its bottom, so the label at 0 is the
    // southern edge and the one ending at mapH the northern.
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
    // Twelve steps meet each of the seven colour stops exactly (k = 2 is the second), so the bar
    // matches the map's colours.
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
        // Spans below 10 m get a second decimal, or neighbouring marks could read the same.
        p.drawText(QRectF(barX + 30, y - 9, 110, 18), Qt::AlignLeft | Qt::AlignVCenter,
            mark + QStringLiteral("%1 m").arg(lo + span * k / 4.0, 0, 'f', span < 10 ? 2 : 1));
    }
    p.drawText(QRectF(barX - 10, top + barH + 6, 120, 18), Qt::AlignLeft, QStringLiteral("depth"));
    // Painting has to end before the image is saved.
    p.end();

    const QString tmp = temporaryBeside(pngPath);
    // The format is named outright, so it does not depend on how the temporary name ends.
    if (!img.save(tmp, "PNG")) {
        *error = QStringLiteral("cannot write %1").arg(pngPath);
        QFile::remove(tmp);
        return false;
    }
    return renameOver(tmp, pngPath, error);
}

} // namespace soundings
