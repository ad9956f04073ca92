#pragma once
// The colours of the coverage layers, painted into each tile's picture (one
// pixel per cell). Only the cells a ping changed are painted again; a new
// layer, order or colour scale repaints every tile once.

#include <QRgb>
#include <QVector>

#include "CoverageModel.h"

namespace coverage {

enum class Layer { Depth, Uncertainty, Density, Compliance };
constexpr int kLayerCount = 4;

// The colours of the compliance layer; holidays stand out in every layer.
constexpr QRgb kCompliantColour = 0xff1fa83a;
constexpr QRgb kNotCompliantColour = 0xffe0262b;
constexpr QRgb kHolidayColour = 0xffff33cc;

struct ColourScale
{
    double low = 0.0;
    double high = 1.0;
    bool operator==(const ColourScale& o) const { return low == o.low && high == o.high; }
    bool operator!=(const ColourScale& o) const { return !(*this == o); }
};

class CoverageRenderer
{
public:
    void setLayer(Layer l);
    Layer layer() const { return layer_; }
    void setOrder(Order o);
    Order order() const { return order_; }

    // Brings every tile's picture up to date; returns the tiles painted.
    int update(CoverageModel& model);
    // Every tile is painted whole at the next update.
    void invalidate() { invalidated_ = true; }

    // The scale of the current layer (depth and uncertainty in metres,
    // density in soundings per cell); grows in round steps as the data do.
    ColourScale scale() const { return scale_; }
    QRgb colourOf(const Cell& c) const;
    // Colour of a fraction 0..1 along the current layer's scale.
    QRgb rampColour(double t) const;

private:
    ColourScale scaleFor(const CoverageModel& m) const;
    void paintCell(Tile& t, int index) const;

    Layer layer_ = Layer::Depth;
    Order order_ = Order::Special;
    ColourScale scale_;
    bool invalidated_ = true;
};

} // namespace coverage
