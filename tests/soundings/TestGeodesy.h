#pragma once
// Reference positions on the WGS 84 ellipsoid, computed here by the classic
// iterative series for the direct problem (on the auxiliary sphere) and by
// the local radii of curvature, so that the soundings are checked against
// arithmetic of the tests' own.

#include <cmath>

namespace testgeodesy {

constexpr double kA = 6378137.0;
constexpr double kF = 1.0 / 298.257223563;
constexpr double kB = kA * (1.0 - kF);
constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;

// The point `distanceM` from (lat, lon) along the geodesic leaving at
// `azimuthDeg` (clockwise from north).
inline void direct(double latDeg, double lonDeg, double azimuthDeg, double distanceM, double* lat2, double* lon2)
{
    const double a1 = azimuthDeg * kRad;
    const double sinA1 = std::sin(a1), cosA1 = std::cos(a1);
    const double tanU1 = (1 - kF) * std::tan(latDeg * kRad);
    const double cosU1 = 1 / std::sqrt(1 + tanU1 * tanU1), sinU1 = tanU1 * cosU1;
    const double sigma1 = std::atan2(tanU1, cosA1);
    const double sinAlpha = cosU1 * sinA1;
    const double cos2Alpha = 1 - sinAlpha * sinAlpha;
    const double u2 = cos2Alpha * (kA * kA - kB * kB) / (kB * kB);
    const double A = 1 + u2 / 16384 * (4096 + u2 * (-768 + u2 * (320 - 175 * u2)));
    const double B = u2 / 1024 * (256 + u2 * (-128 + u2 * (74 - 47 * u2)));
    double sigma = distanceM / (kB * A), sigmaP = 0, cos2SigmaM = 0, sinSigma = 0, cosSigma = 0;
    for (int i = 0; i < 100; ++i) {
        cos2SigmaM = std::cos(2 * sigma1 + sigma);
        sinSigma = std::sin(sigma);
        cosSigma = std::cos(sigma);
        const double dSigma = B * sinSigma
            * (cos2SigmaM
                + B / 4
                    * (cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM)
                        - B / 6 * cos2SigmaM * (-3 + 4 * sinSigma * sinSigma) * (-3 + 4 * cos2SigmaM * cos2SigmaM)));
        sigmaP = sigma;
        sigma = distanceM / (kB * A) + dSigma;
        if (std::fabs(sigma - sigmaP) < 1e-14)
            break;
    }
    cos2SigmaM = std::cos(2 * sigma1 + sigma);
    sinSigma = std::sin(sigma);
    cosSigma = std::cos(sigma);
    const double t = sinU1 * sinSigma - cosU1 * cosSigma * cosA1;
    const double phi2
        = std::atan2(sinU1 * cosSigma + cosU1 * sinSigma * cosA1, (1 - kF) * std::sqrt(sinAlpha * sinAlpha + t * t));
    const double lambda = std::atan2(sinSigma * sinA1, cosU1 * cosSigma - sinU1 * sinSigma * cosA1);
    const double C = kF / 16 * cos2Alpha * (4 + kF * (4 - 3 * cos2Alpha));
    const double L = lambda
        - (1 - C) * kF * sinAlpha
            * (sigma + C * sinSigma * (cos2SigmaM + C * cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM)));
    *lat2 = phi2 / kRad;
    *lon2 = lonDeg + L / kRad;
}

// East and north metres from point 1 to a nearby point 2 (radii of
// curvature at the mean latitude; well below a millimetre within 100 m).
inline void localOffset(double lat1, double lon1, double lat2, double lon2, double* eastM, double* northM)
{
    const double e2 = kF * (2 - kF);
    const double phi = (lat1 + lat2) / 2 * kRad;
    const double w = std::sqrt(1 - e2 * std::sin(phi) * std::sin(phi));
    const double meridian = kA * (1 - e2) / (w * w * w), primeVertical = kA / w;
    *northM = (lat2 - lat1) * kRad * meridian;
    *eastM = std::remainder(lon2 - lon1, 360.0) * kRad * primeVertical * std::cos(phi);
}

// Metres between two nearby points.
inline double separation(double lat1, double lon1, double lat2, double lon2)
{
    double e = 0, n = 0;
    localOffset(lat1, lon1, lat2, lon2, &e, &n);
    return std::hypot(e, n);
}

} // namespace testgeodesy
