#include "UtmProjection.h"

#include <proj.h>

#include <cmath>
#include <cstdlib>

namespace soundings {

UtmProjection::UtmProjection(int zone)
    : zone_(zone)
{
    if (zone == 0 || std::abs(zone) > 60)
        return;
    ctx_ = proj_context_create();
    proj_log_level(ctx_, PJ_LOG_NONE);
    const QByteArray def = QByteArray("+proj=utm +zone=") + QByteArray::number(std::abs(zone)) + " +ellps=WGS84"
        + (zone < 0 ? " +south" : "");
    pj_ = proj_create(ctx_, def.constData());
}

UtmProjection::~UtmProjection()
{
    if (pj_)
        proj_destroy(pj_);
    if (ctx_)
        proj_context_destroy(ctx_);
}

QString UtmProjection::zoneName() const
{
    return QString::number(std::abs(zone_)) + (zone_ < 0 ? QLatin1Char('S') : QLatin1Char('N'));
}

int UtmProjection::epsg() const
{
    return (zone_ < 0 ? 32700 : 32600) + std::abs(zone_);
}

bool UtmProjection::forward(double lat, double lon, double* e, double* n) const
{
    if (!pj_ || !std::isfinite(lat) || !std::isfinite(lon))
        return false;
    const PJ_COORD r = proj_trans(pj_, PJ_FWD, proj_coord(proj_torad(lon), proj_torad(lat), 0, 0));
    if (!std::isfinite(r.xy.x) || !std::isfinite(r.xy.y) || r.xy.x == HUGE_VAL)
        return false;
    *e = r.xy.x;
    *n = r.xy.y;
    return true;
}

bool UtmProjection::inverse(double e, double n, double* lat, double* lon) const
{
    if (!pj_ || !std::isfinite(e) || !std::isfinite(n))
        return false;
    const PJ_COORD r = proj_trans(pj_, PJ_INV, proj_coord(e, n, 0, 0));
    if (!std::isfinite(r.lp.lam) || !std::isfinite(r.lp.phi) || r.lp.lam == HUGE_VAL)
        return false;
    *lat = proj_todeg(r.lp.phi);
    *lon = proj_todeg(r.lp.lam);
    return true;
}

} // namespace soundings
