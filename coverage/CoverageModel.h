#pragma once
// The plan-view coverage of a survey: soundings binned into square cells of
// a UTM grid, kept in tiles of kTileCells x kTileCells cells made as the
// swaths reach them, with a cap on the memory they take (the tile touched
// longest ago goes first). A cell keeps only sums that add up (count, depth,
// squared uncertainty), so any number of pings costs the same per cell.
// No threads: the window drives it on its own thread, tests directly.

#include <QHash>
#include <QImage>
#include <QPointF>
#include <QVector>
#include <cstdint>
#include <memory>
#include <vector>

namespace coverage {

// Survey orders, strictest first.
enum class Order { Exclusive, Special, Order1a, Order1b, Order2 };
constexpr int kOrderCount = 5;

struct OrderSpec
{
    const char* name;
    double a;         // TVU constant part, metres
    double b;         // TVU depth-dependent factor
    int minSoundings; // soundings a cell needs to count as covered for the order
};
const OrderSpec& orderSpec(Order o);
// Largest 95 % vertical uncertainty the order allows at a depth: sqrt(a² + (b·d)²).
double allowedTvu(Order o, double depthM);

// One sounding as the map needs it.
struct CoveragePoint
{
    double eastingM = 0.0;
    double northingM = 0.0;
    float depthM = 0.0f;
    float tvu95M = 0.0f;
};

// One georeferenced ping.
struct CoveragePing
{
    qint32 pingNumber = 0;
    int zone = 0; // UTM zone of the coordinates, 1..60 north, -1..-60 south
    double rangeM = 0.0;
    bool hasShip = false; // the antenna's position at the transmit
    double shipEastingM = 0.0;
    double shipNorthingM = 0.0;
    double headingDeg = 0.0;
    QVector<CoveragePoint> points;
};

struct Cell
{
    float sumDepth = 0.0f;
    float sumTvu2 = 0.0f;
    quint16 count = 0;
    quint16 flags = 0; // kHoliday

    bool covered() const { return count > 0; }
    float meanDepth() const { return count ? sumDepth / float(count) : 0.0f; }
    // Root mean square of the soundings' 95 % uncertainties.
    float tvu95() const;
};
constexpr quint16 kHoliday = 1;

enum class CellState { Empty, Holiday, Compliant, NotCompliant };
// A covered cell meets an order when it has the order's soundings and their
// uncertainty lies within the order's TVU at the cell's depth.
CellState cellState(const Cell& c, Order o);

struct ComplianceStats
{
    qint64 covered = 0;   // cells with soundings
    qint64 compliant = 0; // of those, meeting the order
    qint64 holidays = 0;  // empty cells inside the coverage
    double share() const { return covered ? double(compliant) / double(covered) : 0.0; }
};

constexpr int kTileCells = 128;

// The smallest 1, 2, 2.5 or 5 times a power of ten not below v (v > 0).
double roundStepAbove(double v);

struct Tile
{
    qint32 tx = 0, ty = 0;         // tile column (east) and row (north)
    std::unique_ptr<Cell[]> cells; // row 0 is the southern edge
    qint64 lastTouched = 0;        // ping counter when a sounding last landed here
    // Cells changed since the window last drew them.
    QVector<quint16> dirty;
    bool allDirty = true;
    bool holidaysStale = true;
    QImage image; // what the window draws, one pixel per cell, row 0 at the top (north)
    Cell& at(int cx, int cy) { return cells[std::size_t(cy) * kTileCells + std::size_t(cx)]; }
    const Cell& at(int cx, int cy) const { return cells[std::size_t(cy) * kTileCells + std::size_t(cx)]; }
};

struct TrackPoint
{
    double eastingM;
    double northingM;
};

class CoverageModel
{
public:
    static constexpr qint64 kDefaultMaxBytes = 400ll * 1024 * 1024;
    static constexpr int kMaxTrackPoints = 200000;

    explicit CoverageModel(qint64 maxBytes = kDefaultMaxBytes);

    // 0 (default): the cell follows the range of the first ping after a
    // start or a clear. A change starts afresh (cells cannot be split).
    void setCellSize(double metres);
    double requestedCellSize() const { return requestedCell_; }
    double cellSize() const { return cell_; }
    // The cell a range asks for: about range / 50, on a 1-2-2.5-5 step.
    static double cellForRange(double rangeM);

    // An empty cell is a holiday when it lies in a gap of at most this many
    // cells between covered ones, along its row or its column.
    void setHolidayReach(int cells);
    int holidayReach() const { return holidayReach_; }

    void addPing(const CoveragePing& ping);
    void clear();

    int zone() const { return zone_; }
    qint64 pings() const { return pings_; }
    qint64 soundings() const { return soundings_; }
    // Soundings of pings in another zone than the map's, not placed.
    qint64 soundingsOutsideZone() const { return outsideZone_; }
    qint64 tilesDropped() const { return dropped_; }
    // The memory the tiles and the track hold.
    qint64 bytes() const;
    qint64 maxBytes() const { return maxBytes_; }
    static qint64 tileBytes();

    const QHash<quint64, Tile*>& tiles() const { return index_; }
    static quint64 tileKey(qint32 tx, qint32 ty) { return (quint64(quint32(tx)) << 32) | quint32(ty); }
    // Tile that holds a point, null when none is kept there.
    const Tile* tileAt(double eastingM, double northingM) const;
    Tile* tileAt(double eastingM, double northingM);
    // Cell at a point, null outside every tile.
    const Cell* cellAt(double eastingM, double northingM) const;
    // Its state for an order (holidays as last refreshed).
    CellState stateAt(double eastingM, double northingM, Order o) const;

    // Marks the holidays of every tile whose neighbourhood got soundings
    // since the last call. Returns the tiles refreshed.
    int refreshHolidays();
    ComplianceStats compliance(Order o) const;

    // Depth and uncertainty seen (cell means), for the colour scales.
    bool hasData() const { return cells_ > 0; }
    float minDepth() const { return minDepth_; }
    float maxDepth() const { return maxDepth_; }
    float maxTvu() const { return maxTvu_; }
    int maxCount() const { return maxCount_; }
    qint64 coveredCells() const { return cells_; }

    // The antenna's track, a point a cell apart; a NaN point separates two
    // stretches (a jump to the next line).
    const QVector<TrackPoint>& track() const { return track_; }
    bool hasShip() const { return hasShip_; }
    TrackPoint ship() const { return ship_; }
    double shipHeading() const { return heading_; }

    // South-west corner of a tile and of a cell, metres.
    double tileSize() const { return cell_ * kTileCells; }
    QPointF tileOrigin(const Tile& t) const { return QPointF(t.tx * tileSize(), t.ty * tileSize()); }

    // Every tile's picture is to be drawn again (a layer, order or scale changed).
    void markAllDirty();
    // Hands over the cells of a tile changed since the last call (all: the
    // whole tile) and forgets them.
    static void takeDirty(Tile& t, QVector<quint16>* cells, bool* all);

private:
    Tile* tileFor(qint32 tx, qint32 ty);
    void dropOldest();
    void markHolidaysStaleAround(const Tile& t);
    void refreshHolidays(Tile& t);
    void addPoint(const CoveragePoint& p);

    qint64 maxBytes_;
    double requestedCell_ = 0.0;
    double cell_ = 0.0;
    int holidayReach_ = 32;
    int zone_ = 0;
    QHash<quint64, Tile*> index_;
    std::vector<std::unique_ptr<Tile>> tiles_;
    qint64 pings_ = 0, soundings_ = 0, outsideZone_ = 0, dropped_ = 0, cells_ = 0;
    float minDepth_ = 0.0f, maxDepth_ = 0.0f, maxTvu_ = 0.0f;
    int maxCount_ = 0;
    qint64 compliant_[kOrderCount] = {};
    qint64 holidays_ = 0;
    QVector<TrackPoint> track_;
    bool hasShip_ = false;
    TrackPoint ship_ { 0.0, 0.0 };
    TrackPoint lastShip_ { 0.0, 0.0 };
    double heading_ = 0.0;
};

} // namespace coverage
