/*
 * Gathers georeferenced soundings into square cells, grouped in tiles, and keeps running totals of
 * coverage, compliance and holidays. addPing() settles the zone and, if none was requested, the
 * cell size, then addPoint() updates one cell per sounding and adjusts the totals by the
 * difference. Making a tile may drop the least recently touched ones to respect the byte limit.
 * Holidays lag behind: coverage changes mark tiles stale and refreshHolidays() rescans those.
 * Changed cells wait in each tile's dirty list until takeDirty() hands them over.
 */
#include "CoverageModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace coverage {

namespace {

// TVU a and b of the orders. The minimum soundings per cell stand for the
// bathymetric coverage an order asks for: full coverage (Special, 1a) and
// more than full (Exclusive) want several soundings in every cell, the
// orders that ask for a fraction of the floor one.
constexpr OrderSpec kOrders[kOrderCount] = {
    { "Exclusive", 0.15, 0.0075, 5 },
    { "Special", 0.25, 0.0075, 3 },
    { "1a", 0.5, 0.013, 2 },
    { "1b", 0.5, 0.013, 1 },
    { "2", 1.0, 0.023, 1 },
};

// Shares Cell::flags with kHoliday. Set while the cell is in its tile's dirty list, so it is not
// listed twice.
constexpr quint16 kDirty = 2;

// Rounds towards minus infinity, so -1 with a size of 64 gives -1, not the 0 of truncation;
// otherwise the tiles either side of zero would merge. The clamp keeps huge quotients within
// qint32.
qint32 floorDiv(double v, double size)
{
    const double q = std::floor(v / size);
    return qint32(
        std::clamp(q, double(std::numeric_limits<qint32>::min()), double(std::numeric_limits<qint32>::max())));
}

} // namespace

const OrderSpec& orderSpec(Order o)
{
    return kOrders[std::clamp(int(o), 0, kOrderCount - 1)];
}

// The fixed and the depth-dependent part add as squares: the "1a" row at 20 m gives sqrt(0.25 +
// 0.0676), about 0.56 m.
double allowedTvu(Order o, double depthM)
{
    const OrderSpec& s = orderSpec(o);
    const double bd = s.b * depthM;
    return std::sqrt(s.a * s.a + bd * bd);
}

// Root mean square of the soundings' uncertainties: more soundings do not shrink it, and one poor
// sounding can raise it.
float Cell::tvu95() const
{
    return count ? std::sqrt(sumTvu2 / float(count)) : 0.0f;
}

// Too few soundings fail a cell however small its uncertainty. Holiday is only as current as the
// last refreshHolidays().
CellState cellState(const Cell& c, Order o)
{
    if (!c.covered())
        return (c.flags & kHoliday) ? CellState::Holiday : CellState::Empty;
    if (c.count < orderSpec(o).minSoundings)
        return CellState::NotCompliant;
    return double(c.tvu95()) <= allowedTvu(o, double(c.meanDepth())) ? CellState::Compliant : CellState::NotCompliant;
}

CoverageModel::CoverageModel(qint64 maxBytes)
    : maxBytes_(maxBytes)
{ }

double roundStepAbove(double v)
{
    if (!(v > 0.0) || !std::isfinite(v))
        return 1.0;
    const double decade = std::pow(10.0, std::floor(std::log10(v)));
    for (double s : { 1.0, 2.0, 2.5, 5.0 })
        if (s * decade >= v * 0.999)
            return s * decade;
    return 10.0 * decade;
}

double CoverageModel::cellForRange(double rangeM)
{
    // A fiftieth of the range, rounded: 50 m gives 1 m cells, 120 m gives 2.5 m. Short ranges stop
    // at 0.1 m.
    return std::max(0.1, roundStepAbove(std::max(rangeM, 1.0) / 50.0));
}

void CoverageModel::setCellSize(double metres)
{
    // Zero or less asks for a size chosen from the next ping's range. A real change discards the
    // map, because summed cells cannot be divided onto another grid.
    metres = metres > 0.0 ? std::clamp(metres, 0.05, 100.0) : 0.0;
    if (metres == requestedCell_)
        return;
    requestedCell_ = metres;
    clear();
}

void CoverageModel::setHolidayReach(int cells)
{
    // At most one tile, since the scan looks no further than the adjacent tiles.
    holidayReach_ = std::clamp(cells, 1, kTileCells);
    for (auto& t : tiles_)
        t->holidaysStale = true;
}

// An estimate for the byte limit that counts the dirty list at its fullest, with every cell in it.
qint64 CoverageModel::tileBytes()
{
    const qint64 n = qint64(kTileCells) * kTileCells;
    return qint64(sizeof(Tile)) + n * qint64(sizeof(Cell)) + n * 4 /* image */ + n * 2 /* dirty list */;
}

qint64 CoverageModel::bytes() const
{
    return qint64(tiles_.size()) * tileBytes() + qint64(track_.capacity()) * qint64(sizeof(TrackPoint))
        + qint64(index_.capacity()) * 16;
}

// Forgets the zone and an automatic cell size as well, so the next ping settles both again. The
// requested size and the holiday reach stay.
void CoverageModel::clear()
{
    index_.clear();
    tiles_.clear();
    pings_ = soundings_ = outsideZone_ = dropped_ = cells_ = 0;
    minDepth_ = maxDepth_ = maxTvu_ = 0.0f;
    maxCount_ = 0;
    for (qint64& c : compliant_)
        c = 0;
    holidays_ = 0;
    track_.clear();
    track_.squeeze();
    hasShip_ = false;
    zone_ = 0;
    cell_ = requestedCell_;
}

Tile* CoverageModel::tileFor(qint32 tx, qint32 ty)
{
    const quint64 key = tileKey(tx, ty);
    auto it = index_.find(key);
    if (it != index_.end())
        return it.value();
    // Stops when no tile is left, so one tile is made even under a limit smaller than a tile. Tile
    // pointers obtained before this call may dangle after it.
    while (!tiles_.empty() && bytes() + tileBytes() > maxBytes_)
        dropOldest();
    auto t = std::make_unique<Tile>();
    t->tx = tx;
    t->ty = ty;
    t->cells.reset(new Cell[std::size_t(kTileCells) * kTileCells]);
    t->image = QImage(kTileCells, kTileCells, QImage::Format_ARGB32_Premultiplied);
    t->image.fill(Qt::transparent);
    t->dirty.reserve(256);
    Tile* raw = t.get();
    tiles_.push_back(std::move(t));
    index_.insert(key, raw);
    // Comes after the insert, because the marking finds tiles through the index, this one
    // included.
    markHolidaysStaleAround(*raw);
    return raw;
}

void CoverageModel::dropOldest()
{
    auto oldest = std::min_element(tiles_.begin(), tiles_.end(),
        [](const std::unique_ptr<Tile>& a, const std::unique_ptr<Tile>& b) { return a->lastTouched < b->lastTouched; });
    // Takes the tile's cells out of the running totals. The sounding count, depth range and maxima
    // keep what it contributed.
    Tile& t = **oldest;
    for (int i = 0; i < kTileCells * kTileCells; ++i) {
        const Cell& c = t.cells[std::size_t(i)];
        if (c.covered()) {
            --cells_;
            for (int o = 0; o < kOrderCount; ++o)
                if (cellState(c, Order(o)) == CellState::Compliant)
                    --compliant_[o];
        } else if (c.flags & kHoliday) {
            --holidays_;
        }
    }
    // Gaps in the neighbours may have ended on coverage in this tile.
    markHolidaysStaleAround(t);
    // Must come before the tile is freed by the move below, or by pop_back() when it is the last
    // one, since t refers to it.
    index_.remove(tileKey(t.tx, t.ty));
    *oldest = std::move(tiles_.back());
    tiles_.pop_back();
    ++dropped_;
}

// A run of empty cells can cross a tile edge, so the neighbours need a rescan too.
void CoverageModel::markHolidaysStaleAround(const Tile& t)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            auto it = index_.find(tileKey(t.tx + dx, t.ty + dy));
            if (it != index_.end())
                it.value()->holidaysStale = true;
        }
}

void CoverageModel::addPing(const CoveragePing& ping)
{
    if (ping.zone == 0)
        return;
    if (zone_ == 0)
        zone_ = ping.zone;
    // Eastings of different zones do not share a grid, so these points are counted but not placed.
    if (ping.zone != zone_) {
        outsideZone_ += ping.points.size();
        return;
    }
    // Without a usable range, 50 m is assumed, which gives 1 m cells.
    if (cell_ <= 0.0)
        cell_ = cellForRange(ping.rangeM > 0 ? ping.rangeM : 50.0);
    // Counted before the points are added: tiles this ping touches carry the highest stamp and are
    // the last to be dropped.
    ++pings_;
    for (const CoveragePoint& p : ping.points)
        addPoint(p);
    if (ping.hasShip) {
        ship_ = { ping.shipEastingM, ping.shipNorthingM };
        heading_ = ping.headingDeg;
        // Spacing of track points: one cell, but at least 0.5 m, so a slow ship does not fill the
        // track.
        const double step = std::max(cell_, 0.5);
        if (!hasShip_ || track_.isEmpty() || !std::isfinite(track_.last().eastingM)
            || std::hypot(ship_.eastingM - track_.last().eastingM, ship_.northingM - track_.last().northingM) >= step) {
            if (track_.size() >= kMaxTrackPoints) {
                // Every other point goes: the whole line stays, at half the detail.
                QVector<TrackPoint> thinned;
                thinned.reserve(kMaxTrackPoints);
                // NaN separators stay whatever their index; losing one would join two separate
                // lines.
                for (int i = 0; i < track_.size(); ++i)
                    if (i % 2 == 0 || !std::isfinite(track_[i].eastingM))
                        thinned.append(track_[i]);
                track_.swap(thinned);
            }
            // A jump (the next line, a lost fix) is no part of the track.
            const double jump = track_.isEmpty() || !hasShip_
                ? 0.0
                : std::hypot(ship_.eastingM - lastShip_.eastingM, ship_.northingM - lastShip_.northingM);
            // Measured from the previous ship position rather than the last track point. With 1 m
            // cells the threshold is 50 m, with 4 m cells 100 m; the NaN point breaks the line
            // there.
            if (jump > std::max(50.0, 25.0 * cell_))
                track_.append(
                    TrackPoint { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN() });
            track_.append(ship_);
        }
        lastShip_ = ship_;
        hasShip_ = true;
    }
}

void CoverageModel::addPoint(const CoveragePoint& p)
{
    // A single NaN would stay in the cell's sums for good.
    if (!std::isfinite(p.eastingM) || !std::isfinite(p.northingM) || !std::isfinite(p.depthM)
        || !std::isfinite(p.tvu95M))
        return;
    const double ts = tileSize();
    const qint32 tx = floorDiv(p.eastingM, ts), ty = floorDiv(p.northingM, ts);
    Tile* t = tileFor(tx, ty);
    t->lastTouched = pings_;
    // Rounding at the tile's edge can yield kTileCells, one past the last cell, hence the clamp.
    const int cx = std::clamp(int((p.eastingM - tx * ts) / cell_), 0, kTileCells - 1);
    const int cy = std::clamp(int((p.northingM - ty * ts) / cell_), 0, kTileCells - 1);
    Cell& c = t->at(cx, cy);
    // A full cell ignores further soundings, also in the totals; one more would wrap the count
    // from 65535 to 0.
    if (c.count == std::numeric_limits<quint16>::max())
        return;
    const bool wasCovered = c.covered();
    bool was[kOrderCount];
    // Compliance before the update, per order. The totals below move by the difference, which is
    // -1 when a poor sounding spoils a compliant cell.
    for (int o = 0; o < kOrderCount; ++o)
        was[o] = wasCovered && cellState(c, Order(o)) == CellState::Compliant;
    if (!wasCovered) {
        ++cells_;
        if (c.flags & kHoliday) {
            c.flags &= quint16(~kHoliday);
            --holidays_;
        }
        // Only a cell's first sounding changes coverage, and with it where gaps begin and end.
        markHolidaysStaleAround(*t);
    }
    c.sumDepth += p.depthM;
    c.sumTvu2 += p.tvu95M * p.tvu95M;
    ++c.count;
    for (int o = 0; o < kOrderCount; ++o)
        compliant_[o] += int(cellState(c, Order(o)) == CellState::Compliant) - int(was[o]);
    ++soundings_;
    const float mean = c.meanDepth();
    // The first covered cell seeds the range; the zeros from clear() would otherwise stay as the
    // minimum. The range covers each mean a cell passes through, so it does not shrink when a mean
    // moves back.
    if (cells_ == 1 && !wasCovered) {
        minDepth_ = maxDepth_ = mean;
    } else {
        minDepth_ = std::min(minDepth_, mean);
        maxDepth_ = std::max(maxDepth_, mean);
    }
    maxTvu_ = std::max(maxTvu_, c.tvu95());
    maxCount_ = std::max(maxCount_, int(c.count));
    // The list holds quint16 indices, so a tile must not exceed 65536 cells. When the whole tile
    // is dirty, single cells need no entry.
    if (!(c.flags & kDirty) && !t->allDirty) {
        c.flags |= kDirty;
        t->dirty.append(quint16(cy * kTileCells + cx));
    }
}

const Tile* CoverageModel::tileAt(double e, double n) const
{
    // No cell size yet means no tile size to divide by, and no tiles.
    if (cell_ <= 0.0)
        return nullptr;
    return index_.value(tileKey(floorDiv(e, tileSize()), floorDiv(n, tileSize())), nullptr);
}

Tile* CoverageModel::tileAt(double e, double n)
{
    return const_cast<Tile*>(static_cast<const CoverageModel*>(this)->tileAt(e, n));
}

const Cell* CoverageModel::cellAt(double e, double n) const
{
    const Tile* t = tileAt(e, n);
    if (!t)
        return nullptr;
    // The same arithmetic as addPoint(), so that a position finds the cell its sounding went into.
    const double ts = tileSize();
    const int cx = std::clamp(int((e - t->tx * ts) / cell_), 0, kTileCells - 1);
    const int cy = std::clamp(int((n - t->ty * ts) / cell_), 0, kTileCells - 1);
    return &t->at(cx, cy);
}

CellState CoverageModel::stateAt(double e, double n, Order o) const
{
    const Cell* c = cellAt(e, n);
    return c ? cellState(*c, o) : CellState::Empty;
}

// Rescans only the stale tiles and returns how many there were.
int CoverageModel::refreshHolidays()
{
    int n = 0;
    for (auto& t : tiles_)
        if (t->holidaysStale) {
            refreshHolidays(*t);
            ++n;
        }
    return n;
}

// Scans rows, then columns; a short gap in either direction makes a holiday. With a reach of 3,
// coverage at cells 10 and 14 marks 11 to 13, as 14 - 10 - 1 is 3; coverage at 10 and 15 marks
// nothing.
void CoverageModel::refreshHolidays(Tile& t)
{
    t.holidaysStale = false;
    const int reach = holidayReach_;
    const Tile* west = index_.value(tileKey(t.tx - 1, t.ty), nullptr);
    const Tile* east = index_.value(tileKey(t.tx + 1, t.ty), nullptr);
    const Tile* south = index_.value(tileKey(t.tx, t.ty - 1), nullptr);
    const Tile* north = index_.value(tileKey(t.tx, t.ty + 1), nullptr);
    constexpr int N = kTileCells;
    // Along one line of cells with `reach` cells of the neighbours either
    // side: an empty cell in a run of at most `reach` empty cells with
    // coverage at both ends.
    std::vector<char> line(std::size_t(N + 2 * reach));
    std::vector<int> lastBefore(std::size_t(N + 2 * reach));
    std::vector<char> inGap(std::size_t(N) * N, 0);
    auto scan = [&](auto mark) {
        const int len = N + 2 * reach;
        // Stands for no coverage on this side and makes the gap longer than the reach. Halving
        // both limits keeps the subtraction below within int.
        int last = std::numeric_limits<int>::min() / 2;
        for (int i = 0; i < len; ++i) {
            if (line[std::size_t(i)])
                last = i;
            lastBefore[std::size_t(i)] = last;
        }
        int next = std::numeric_limits<int>::max() / 2;
        // The way back knows the nearest coverage on both sides. Only the tile's own cells are
        // marked, not the borrowed ones.
        for (int i = len - 1; i >= 0; --i) {
            if (line[std::size_t(i)])
                next = i;
            else if (i >= reach && i < reach + N && next - lastBefore[std::size_t(i)] - 1 <= reach)
                mark(i - reach);
        }
    };
    for (int cy = 0; cy < N; ++cy) {
        // The tile's cells start at index reach, after the last cells of the western neighbour and
        // before the first of the eastern. An absent neighbour counts as uncovered.
        for (int i = 0; i < reach; ++i) {
            line[std::size_t(i)] = west && west->at(N - reach + i, cy).covered();
            line[std::size_t(reach + N + i)] = east && east->at(i, cy).covered();
        }
        for (int cx = 0; cx < N; ++cx)
            line[std::size_t(reach + cx)] = t.at(cx, cy).covered();
        scan([&](int cx) { inGap[std::size_t(cy) * N + std::size_t(cx)] = 1; });
    }
    for (int cx = 0; cx < N; ++cx) {
        for (int i = 0; i < reach; ++i) {
            line[std::size_t(i)] = south && south->at(cx, N - reach + i).covered();
            line[std::size_t(reach + N + i)] = north && north->at(cx, i).covered();
        }
        for (int cy = 0; cy < N; ++cy)
            line[std::size_t(reach + cy)] = t.at(cx, cy).covered();
        scan([&](int cy) { inGap[std::size_t(cy) * N + std::size_t(cx)] = 1; });
    }
    // Flags are compared only after both scans, since either one can make a cell a holiday. Only
    // cells that change reach the total and the dirty list.
    for (int cy = 0; cy < N; ++cy)
        for (int cx = 0; cx < N; ++cx) {
            Cell& c = t.at(cx, cy);
            if (c.covered())
                continue;
            const bool now = inGap[std::size_t(cy) * N + std::size_t(cx)] != 0;
            const bool before = (c.flags & kHoliday) != 0;
            if (now == before)
                continue;
            holidays_ += now ? 1 : -1;
            c.flags = quint16(now ? (c.flags | kHoliday) : (c.flags & ~kHoliday));
            if (!(c.flags & kDirty) && !t.allDirty) {
                c.flags |= kDirty;
                t.dirty.append(quint16(cy * N + cx));
            }
        }
}

// Reads running totals without visiting cells; an order out of range gets the nearest one's
// figures.
ComplianceStats CoverageModel::compliance(Order o) const
{
    ComplianceStats s;
    s.covered = cells_;
    s.compliant = compliant_[std::clamp(int(o), 0, kOrderCount - 1)];
    s.holidays = holidays_;
    return s;
}

void CoverageModel::markAllDirty()
{
    for (auto& t : tiles_) {
        t->allDirty = true;
        // The bits must go with the list: a cell left flagged would never be listed again.
        for (quint16 i : t->dirty)
            t->cells[i].flags &= quint16(~kDirty);
        t->dirty.clear();
    }
}

void CoverageModel::takeDirty(Tile& t, QVector<quint16>* cells, bool* all)
{
    *all = t.allDirty;
    t.allDirty = false;
    // Done before the swap, after which t.dirty holds the caller's old list, which is then
    // emptied.
    for (quint16 i : t.dirty)
        t.cells[i].flags &= quint16(~kDirty);
    cells->swap(t.dirty);
    t.dirty.clear();
}

} // namespace coverage
