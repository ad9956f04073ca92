#pragma once
// Mean depth per square cell of a UTM grid, written as a GeoTIFF with its
// projection (GDAL) and a PNG quick-look beside it: the depths in colour, a
// colour scale and a metre scale bar, for a surveyor without GIS software.

#include <QRect>
#include <QString>
#include <QVector>
#include <unordered_map>

namespace soundings {

class DepthGrid
{
public:
    // zone 1..60 north, -1..-60 south; cell edges at whole multiples of cellM.
    DepthGrid(double cellM, int zone);

    void add(double eastingM, double northingM, double depthM);
    bool isEmpty() const { return cells_.empty(); }
    int zone() const { return zone_; }

    struct Raster
    {
        double west = 0.0, north = 0.0; // outer corner of cell (0, 0)
        int columns = 0, rows = 0;
        QVector<float> depth; // row-major from the north-west, NaN where empty
    };
    Raster raster() const;

    // Writes the GeoTIFF (Float32, no-data -9999) and "<name>.png" beside it
    // (same name, .png instead of the extension). False with a message.
    bool write(const QString& tifPath, QString* error) const;
    // The quick-look alone.
    bool writePreview(const QString& pngPath, const QString& title, QString* error) const;

    static QString previewPathFor(const QString& tifPath);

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
    struct Cell
    {
        double sum = 0.0;
        qint32 count = 0;
    };
    static qint64 key(qint64 ix, qint64 iy) { return (ix << 32) ^ (iy & 0xffffffff); }
    double cell_;
    int zone_;
    qint64 count_ = 0;
    qint64 minX_ = 0, maxX_ = -1, minY_ = 0, maxY_ = -1;
    std::unordered_map<qint64, Cell> cells_;
};

} // namespace soundings
