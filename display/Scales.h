#pragma once
// Round steps for the scales of the displays: 1, 2 or 5 times a power of ten.

#include <QString>
#include <cmath>
#include <vector>

namespace scales {

// The smallest round step that divides span into at most maxTicks steps.
inline double niceStep(double span, int maxTicks)
{
    if (!(span > 0) || maxTicks < 1)
        return 1.0;
    const double raw = span / maxTicks;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : { 1.0, 2.0, 2.5, 5.0, 10.0 })
        if (m * p >= raw * (1 - 1e-9))
            return m * p;
    return 10.0 * p;
}

// A scale value without trailing zeros: 5, 2.5, 0.5.
inline QString label(double v)
{
    const double r = std::round(v * 100.0) / 100.0;
    return QString::number(r == 0 ? 0.0 : r, 'g', 6);
}

// Echo level of the fan image and the waterfall. The library writes level
// bytes on a fixed scale: 255 at 30 dB below the beam power of a plane wave
// at full scale on every element, 0 at 24 / contrast dB further down (the
// contrast factor of the ping's parameters; outside 0.01..10 the library
// takes 0.4).
inline constexpr double kLevelTopDb = -30.0;

inline double levelSpanDb(double contrast)
{
    const bool valid = contrast >= 0.01 && contrast <= 10.0;
    return 24.0 / (valid ? contrast : 0.4);
}

// Round dB values for a level legend, top first, and where each sits
// (0 at level 255, 1 at level 0).
struct LevelTick
{
    double db;
    double fromTop;
};
inline std::vector<LevelTick> levelTicks(double contrast)
{
    const double span = levelSpanDb(contrast), step = niceStep(span, 4);
    std::vector<LevelTick> ticks;
    for (double db = std::floor(kLevelTopDb / step + 1e-9) * step; db >= kLevelTopDb - span * (1 + 1e-6); db -= step)
        ticks.push_back({ db, (kLevelTopDb - db) / span });
    return ticks;
}

} // namespace scales
