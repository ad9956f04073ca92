/*
 * Converts between geographic and UTM coordinates through a projection handle that the constructor
 * obtains and the destructor gives back. Without a handle, both conversions return false.
 */
#include "UtmProjection.h"

#include <cmath>
#include <cstdlib>

#include "GeoModules.h"

namespace soundings {

UtmProjection::UtmProjection(int zone)
    : zone_(zone)
{
    // Zone 0 or one beyond 60 leaves utm_ null, which isValid() reports.
    if (zone == 0 || std::abs(zone) > 60)
        return;
    api_ = projApi();
    if (api_)
        utm_ = api_->createUtm(std::abs(zone), zone < 0 ? 1 : 0);
}

UtmProjection::~UtmProjection()
{
    if (utm_)
        api_->destroyUtm(utm_);
}

QString UtmProjection::zoneName() const
{
    return QString::number(std::abs(zone_)) + (zone_ < 0 ? QLatin1Char('S') : QLatin1Char('N'));
}

int UtmProjection::epsg() const
{
    // Zone 51 gives 32651, zone -33 gives 32733.
    return (zone_ < 0 ? 32700 : 32600) + std::abs(zone_);
}

bool UtmProjection::forward(double lat, double lon, double* e, double* n) const
{
    if (!utm_ || !std::isfinite(lat) || !std::isfinite(lon))
        return false;
    return api_->forward(utm_, lat, lon, e, n) != 0;
}

bool UtmProjection::inverse(double e, double n, double* lat, double* lon) const
{
    if (!utm_ || !std::isfinite(e) || !std::isfinite(n))
        return false;
    return api_->inverse(utm_, e, n, lat, lon) != 0;
}

} // namespace soundings
