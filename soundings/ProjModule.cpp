// The projection module: the only code that links PROJ.

#include "GeoModules.h"

#include <cmath>
#include <cstdio>
#include <geodesic.h>
#include <proj.h>

namespace {

// A PROJ context must not be used by two threads at once; with a context per handle, different
// handles can work in different threads.
struct Utm
{
    PJ_CONTEXT* ctx = nullptr;
    PJ* pj = nullptr;
};

void* createUtm(int zone, int south)
{
    auto* u = new Utm;
    u->ctx = proj_context_create();
    proj_log_level(u->ctx, PJ_LOG_NONE);
    char def[64];
    // The hemisphere comes from south, not from the sign of zone: PROJ accepts zones 1 to 60, and
    // for others proj_create fails and the caller gets null.
    std::snprintf(def, sizeof def, "+proj=utm +zone=%d +ellps=WGS84%s", zone, south ? " +south" : "");
    u->pj = proj_create(u->ctx, def);
    if (!u->pj) {
        proj_context_destroy(u->ctx);
        delete u;
        return nullptr;
    }
    return u;
}

void destroyUtm(void* utm)
{
    auto* u = static_cast<Utm*>(utm);
    if (!u)
        return;
    // The projection refers to its context, so it is destroyed first.
    proj_destroy(u->pj);
    proj_context_destroy(u->ctx);
    delete u;
}

int forward(void* utm, double lat, double lon, double* e, double* n)
{
    // PROJ expects longitude before latitude here, both in radians.
    const PJ_COORD r
        = proj_trans(static_cast<Utm*>(utm)->pj, PJ_FWD, proj_coord(proj_torad(lon), proj_torad(lat), 0, 0));
    // PROJ marks a failed transformation with HUGE_VAL. The outputs are then left untouched and 0
    // is returned.
    if (!std::isfinite(r.xy.x) || !std::isfinite(r.xy.y) || r.xy.x == HUGE_VAL)
        return 0;
    *e = r.xy.x;
    *n = r.xy.y;
    return 1;
}

int inverse(void* utm, double e, double n, double* lat, double* lon)
{
    const PJ_COORD r = proj_trans(static_cast<Utm*>(utm)->pj, PJ_INV, proj_coord(e, n, 0, 0));
    if (!std::isfinite(r.lp.lam) || !std::isfinite(r.lp.phi) || r.lp.lam == HUGE_VAL)
        return 0;
    *lat = proj_todeg(r.lp.phi);
    *lon = proj_todeg(r.lp.lam);
    return 1;
}

// WGS 84, read-only once made, so every thread may use it.
const geod_geodesic& wgs84()
{
    // A function-local static is initialised once, even when several threads arrive together.
    static const geod_geodesic g = [] {
        geod_geodesic w;
        geod_init(&w, 6378137.0, 1.0 / 298.257223563);
        return w;
    }();
    return g;
}

void geodDirect(double lat1, double lon1, double azi1, double s12, double* lat2, double* lon2)
{
    geod_direct(&wgs84(), lat1, lon1, azi1, s12, lat2, lon2, nullptr);
}

// Filled by position, so the order must follow the members of SonarProjApi.
const SonarProjApi kApi { createUtm, destroyUtm, forward, inverse, geodDirect };

} // namespace

extern "C" __attribute__((visibility("default"))) const SonarProjApi* sonarProjApi()
{
    return &kApi;
}
