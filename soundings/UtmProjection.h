#pragma once
// Latitude/longitude (WGS 84) to UTM and back through PROJ (in its module,
// GeoModules.h). One object per thread: PROJ objects must not be shared
// between threads.

#include <QString>

struct SonarProjApi;

namespace soundings {

class UtmProjection
{
public:
    // zone 1..60 north, -1..-60 south.
    explicit UtmProjection(int zone);
    ~UtmProjection();
    UtmProjection(const UtmProjection&) = delete;
    UtmProjection& operator=(const UtmProjection&) = delete;

    bool isValid() const { return utm_ != nullptr; }
    int zone() const { return zone_; }
    // "51N", "33S".
    QString zoneName() const;
    // EPSG code of the projected system (326zz north, 327zz south).
    int epsg() const;

    bool forward(double latDeg, double lonDeg, double* eastingM, double* northingM) const;
    bool inverse(double eastingM, double northingM, double* latDeg, double* lonDeg) const;

private:
    int zone_ = 0;
    const SonarProjApi* api_ = nullptr;
    void* utm_ = nullptr;
};

} // namespace soundings
