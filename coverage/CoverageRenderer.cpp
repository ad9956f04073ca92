/*
 * Turns the sums kept in coverage cells into pixel colours, one pixel per cell in each tile's
 * image. Setters only record a changed layer or order and raise a flag; update() then picks the
 * colour scale, marks every tile dirty if the flag or the scale demands it, and paints what each
 * tile reports as changed. scale_ is replaced only in update(), so colourOf() and scale() go by
 * the last update until the next one.
 */
#include "CoverageRenderer.h"

#include <algorithm>
#include <cmath>

namespace coverage {

namespace {

// Anchors run in ascending order of at, from 0 to 1; ramp() relies on this and divides by the gap
// between neighbours, so no two may share a position.
struct Anchor
{
    double at;
    int r, g, b;
};

// Shallow warm to deep blue, no magenta (the holidays' colour).
constexpr Anchor kDepthRamp[] = {
    { 0.0, 200, 30, 30 },
    { 0.2, 240, 150, 40 },
    { 0.4, 235, 225, 60 },
    { 0.6, 70, 190, 90 },
    { 0.8, 40, 150, 210 },
    { 1.0, 25, 40, 150 },
};
// Small uncertainty dark blue to large yellow.
constexpr Anchor kTvuRamp[] = {
    { 0.0, 40, 30, 110 },
    { 0.35, 35, 120, 160 },
    { 0.7, 60, 190, 110 },
    { 1.0, 250, 230, 40 },
};
// Few soundings pale, many dark green-blue.
constexpr Anchor kDensityRamp[] = {
    { 0.0, 235, 240, 200 },
    { 0.5, 90, 180, 160 },
    { 1.0, 20, 70, 110 },
};

// Finds the first anchor at or above t and blends linearly from the one before it. With
// kDepthRamp, t = 0.1 lies halfway between the first two anchors and gives (220, 90, 35). Values
// outside 0..1 take the end colours, and a NaN or infinite t counts as 0.
template <std::size_t N> QRgb ramp(const Anchor (&a)[N], double t)
{
    t = std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0);
    std::size_t i = 1;
    while (i < N - 1 && a[i].at < t)
        ++i;
    const Anchor& lo = a[i - 1];
    const Anchor& hi = a[i];
    const double f = (t - lo.at) / (hi.at - lo.at);
    auto mix = [f](int x, int y) { return int(std::lround(x + (y - x) * f)); };
    return qRgb(mix(lo.r, hi.r), mix(lo.g, hi.g), mix(lo.b, hi.b));
}

// A round step of about a fifth of the span.
double roundStep(double span)
{
    return roundStepAbove(span / 5.0);
}

} // namespace

void CoverageRenderer::setLayer(Layer l)
{
    if (l != layer_) {
        layer_ = l;
        invalidated_ = true;
    }
}

void CoverageRenderer::setOrder(Order o)
{
    if (o != order_) {
        order_ = o;
        invalidated_ = true;
    }
}

ColourScale CoverageRenderer::scaleFor(const CoverageModel& m) const
{
    if (!m.hasData())
        return scale_;
    switch (layer_) {
    case Layer::Depth: {
        const double lo = m.minDepth(), hi = m.maxDepth();
        // Mean depths of 12 to 47 m give 35 / 5 = 7, hence a step of 10 and a scale of 10 to 50 m.
        // A present scale that holds the data is kept up to 100 m wide, 2.5 times that.
        const double step = roundStep(std::max(hi - lo, 1.0));
        ColourScale s { std::floor(lo / step) * step, std::ceil(hi / step) * step };
        // Floor and ceiling meet when all depths are equal and on a step; colourOf() would then
        // divide by a zero span.
        if (s.high <= s.low)
            s.high = s.low + step;
        // Keep the present scale while the data stay inside it: repainting
        // every tile is for a change of scale, not for every ping.
        if (scale_.low <= lo && scale_.high >= hi && scale_.high - scale_.low <= 2.5 * (s.high - s.low))
            return scale_;
        return s;
    }
    case Layer::Uncertainty: {
        // Up to twice the order's TVU at the deepest cell, so the order's
        // limit falls in the middle of the ramp.
        const double hi = 2.0 * allowedTvu(order_, m.maxDepth());
        const double step = roundStep(hi);
        return { 0.0, std::max(step, std::ceil(hi / step) * step) };
    }
    case Layer::Density: {
        // Doubling from 8 makes repaints rare as counts grow: a largest count of 20 gives 0 to 32.
        double hi = 8.0;
        while (hi < m.maxCount() && hi < 65536.0)
            hi *= 2.0;
        return { 0.0, hi };
    }
    case Layer::Compliance:
        return { 0.0, 1.0 };
    }
    return scale_;
}

QRgb CoverageRenderer::rampColour(double t) const
{
    switch (layer_) {
    case Layer::Depth:
        return ramp(kDepthRamp, t);
    case Layer::Uncertainty:
        return ramp(kTvuRamp, t);
    case Layer::Density:
        return ramp(kDensityRamp, t);
    case Layer::Compliance:
        return t < 0.5 ? kNotCompliantColour : kCompliantColour;
    }
    return 0;
}

QRgb CoverageRenderer::colourOf(const Cell& c) const
{
    // Empty cells are settled before the layer is looked at; 0 is fully transparent.
    if (!c.covered())
        return (c.flags & kHoliday) ? kHolidayColour : 0u;
    const double span = scale_.high - scale_.low;
    switch (layer_) {
    case Layer::Depth:
        return ramp(kDepthRamp, (double(c.meanDepth()) - scale_.low) / span);
    case Layer::Uncertainty:
        return ramp(kTvuRamp, (double(c.tvu95()) - scale_.low) / span);
    case Layer::Density:
        return ramp(kDensityRamp, (double(c.count) - scale_.low) / span);
    case Layer::Compliance:
        return cellState(c, order_) == CellState::Compliant ? kCompliantColour : kNotCompliantColour;
    }
    return 0;
}

void CoverageRenderer::paintCell(Tile& t, int index) const
{
    const int cx = index % kTileCells, cy = index / kTileCells;
    auto* row = reinterpret_cast<QRgb*>(t.image.scanLine(kTileCells - 1 - cy));
    row[cx] = colourOf(t.cells[std::size_t(index)]);
}

int CoverageRenderer::update(CoverageModel& model)
{
    // The scale must be settled before any tile is painted, since a new one changes the colour of
    // cells that got no soundings.
    const ColourScale s = scaleFor(model);
    if (s != scale_) {
        scale_ = s;
        invalidated_ = true;
    }
    if (invalidated_) {
        model.markAllDirty();
        invalidated_ = false;
    }
    int painted = 0;
    QVector<quint16> cells;
    for (Tile* t : model.tiles()) {
        bool all = false;
        CoverageModel::takeDirty(*t, &cells, &all);
        if (all) {
            for (int i = 0; i < kTileCells * kTileCells; ++i)
                paintCell(*t, i);
        } else {
            if (cells.isEmpty())
                continue;
            for (quint16 i : cells)
                paintCell(*t, i);
        }
        ++painted;
    }
    return painted;
}

} // namespace coverage
