#pragma once
// Depth and uncertainty per square cell of a UTM grid. Each cell combines
// its soundings weighted by the inverse of their variance; the sums behind
// it are kept in fixed point, so adding soundings or merging partial grids
// in any order or partition gives the same cell to the last bit. Written as
// a GeoTIFF or a BAG (GDAL) with a PNG quick-look beside it: the depths in
// colour, a colour scale and a metre scale bar, for a surveyor without GIS
// software. Partial grids are saved and merged as sums.

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>
#include <QVector>
#include <unordered_map>

namespace soundings {

// Fixed-point sums of one cell: integers add associatively, doubles do not.
struct CellSums
{
    __extension__ typedef __int128 Fixed; // units of 2^-kFractionBits
    static constexpr int kFractionBits = 40;

    qint64 count = 0;
    Fixed w = 0;   // sum of 1 / sigma^2
    Fixed wz = 0;  // sum of depth / sigma^2
    Fixed wzz = 0; // sum of depth^2 / sigma^2
    double shallowest = 0.0, deepest = 0.0;

    void add(double depthM, double tvu95M);
    void merge(const CellSums& other);
    double depth() const;  // weighted mean
    double tvu95() const;  // 95 % uncertainty of the cell (see the note on the soundings)
    double weight() const; // sum of 1 / sigma^2
};

class DepthGrid
{
public:
    // zone 1..60 north, -1..-60 south; cell edges at whole multiples of cellM.
    DepthGrid(double cellM, int zone);

    // A sounding and its 95 % vertical uncertainty; non-finite ones are left out.
    void add(double eastingM, double northingM, double depthM, double tvu95M);
    // Adds another grid's sums; false (and nothing added) when its cell size or zone differs.
    bool merge(const DepthGrid& other);
    bool isEmpty() const { return cells_.empty(); }
    double cellSize() const { return cell_; }
    int zone() const { return zone_; }
    qint64 soundingCount() const { return count_; }

    struct Raster
    {
        double west = 0.0, north = 0.0; // outer corner of cell (0, 0)
        int columns = 0, rows = 0;
        QVector<float> depth; // row-major from the north-west, NaN where empty
        QVector<float> tvu95; // the same cells' 95 % uncertainty
    };
    Raster raster() const;

    // Weighted depth of the cell holding a point, NaN when empty.
    double meanAt(double eastingM, double northingM) const;
    // The sums of the cell holding a point, null when empty.
    const CellSums* cellAt(double eastingM, double northingM) const;

    // Writes the grid by the name's extension: ".bag" a BAG, otherwise a
    // GeoTIFF; and "<name>.png" beside it (same name, .png instead of the
    // extension). False with a message.
    bool write(const QString& path, QString* error) const;
    // GeoTIFF: band 1 depth (positive down), band 2 its 95 % uncertainty,
    // Float32, no-data -9999, UTM.
    bool writeGeoTiff(const QString& tifPath, QString* error) const;
    // BAG: elevation (positive up, the negated depth) and uncertainty (95 %),
    // no-data 1000000, UTM, the metadata of the format.
    bool writeBag(const QString& bagPath, QString* error) const;

    // The sums as they stand, to be merged later (same bytes for the same
    // sums). Written to a temporary name and renamed, so a reader never sees
    // part of one.
    bool writeSums(const QString& path, QString* error) const;
    static bool readSums(const QString& path, DepthGrid* out, QString* error);
    // The quick-look alone.
    bool writePreview(const QString& pngPath, const QString& title, QString* error) const;

    static QString previewPathFor(const QString& tifPath);
    // "Depth, 1 m cells, UTM 51N, 1234 soundings"
    QString title() const;

    // Where the map lies in the quick-look of a raster of this size: cell
    // (c, r) covers the pixels from map.topLeft() + scale * (c, r) / stride.
    struct PreviewLayout
    {
        QRect map;
        int stride = 1; // cells per shown cell
        int scale = 1;  // pixels per shown cell
    };
    static PreviewLayout previewLayout(int columns, int rows);

private:
    using Cell = CellSums;
    struct LayerFormat
    {
        const char* driver;
        QList<QByteArray> options; // "NAME=VALUE"
        float noData;
        float depthSign;
        const char* depthName;
        const char* tvuName;
    };
    bool writeLayers(const QString& path, const LayerFormat& format, QString* error) const;
    bool checkWritable(const Raster& r, QString* error) const;
    void extend(qint64 ix, qint64 iy);
    static qint64 key(qint64 ix, qint64 iy) { return (ix << 32) ^ (iy & 0xffffffff); }
    double cell_;
    int zone_;
    qint64 count_ = 0;
    qint64 minX_ = 0, maxX_ = -1, minY_ = 0, maxY_ = -1;
    std::unordered_map<qint64, Cell> cells_;
};

} // namespace soundings
