#pragma once
// Round steps for the scales of the displays: 1, 2 or 5 times a power of ten.

#include <QString>
#include <cmath>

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

} // namespace scales
