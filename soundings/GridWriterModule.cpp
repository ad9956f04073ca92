// The grid writer module: the only code that links GDAL.

#include "GeoModules.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <cstdlib>
#include <cstring>
#include <gdal.h>
#include <mutex>
#include <ogr_srs_api.h>
#include <string>

namespace {

// Gives the zone's definition as WKT. The reference and the exported string are allocated by GDAL
// and have to be released here, after the text is copied; a failed export gives an empty string.
std::string utmWkt(int zone)
{
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    // EPSG numbers these systems 32600 plus the zone in the north and 32700 plus the zone in the
    // south: 33 gives 32633, -33 gives 32733.
    if (OSRImportFromEPSG(srs, (zone < 0 ? 32700 : 32600) + std::abs(zone)) != OGRERR_NONE) {
        // Without the EPSG database the definition is built from its parts.
        OSRSetWellKnownGeogCS(srs, "WGS84");
        OSRSetUTM(srs, std::abs(zone), zone > 0);
    }
    char* wkt = nullptr;
    OSRExportToWkt(srs, &wkt);
    const std::string out(wkt ? wkt : "");
    CPLFree(wkt);
    OSRDestroySpatialReference(srs);
    return out;
}

GDALDriverH gdalDriver(const char* name)
{
    static std::once_flag registered;
    // Drivers can be looked up by name only after registration; call_once keeps that to one pass
    // when threads ask together.
    std::call_once(registered, [] { GDALAllRegister(); });
    return GDALGetDriverByName(name);
}

void lastError(char* error, int errorBytes)
{
    if (!error || errorBytes <= 0)
        return;
    // strncpy adds no terminator when the message fills the space, so the last byte is held back
    // for it.
    std::strncpy(error, CPLGetLastErrorMsg(), std::size_t(errorBytes) - 1);
    error[errorBytes - 1] = '\0';
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sonarWriteGridLayers(
    const SonarGridLayers* l, char* error, int errorBytes)
{
    if (error && errorBytes > 0)
        error[0] = '\0';
    GDALDriverH driver = gdalDriver(l->driver);
    if (!driver)
        return kGridNoDriver;
    char** options = nullptr;
    for (const char* const* o = l->options; o && *o; ++o)
        options = CSLAddString(options, *o);
    GDALDatasetH ds = GDALCreate(driver, l->path, l->columns, l->rows, 2, GDT_Float32, options);
    // GDALCreate does not take over the option list, so it is freed whether or not the creation
    // succeeded.
    CSLDestroy(options);
    if (!ds) {
        lastError(error, errorBytes);
        return kGridNotCreated;
    }
    double transform[6];
    std::memcpy(transform, l->transform, sizeof transform);
    GDALSetGeoTransform(ds, transform);
    GDALSetProjection(ds, utmWkt(l->zone).c_str());
    bool io = true;
    for (int b = 0; b < 2 && io; ++b) {
        GDALRasterBandH band = GDALGetRasterBand(ds, b + 1);
        GDALSetRasterNoDataValue(band, l->noData);
        GDALSetDescription(band, l->bandNames[b]);
        io = GDALRasterIO(band, GF_Write, 0, 0, l->columns, l->rows, const_cast<float*>(l->bands[b]), l->columns,
                 l->rows, GDT_Float32, 0, 0)
            == CE_None;
    }
    // Closing flushes cached blocks and frees the dataset, so it is reached after a failed band
    // write too.
    GDALClose(ds);
    if (!io) {
        lastError(error, errorBytes);
        return kGridNotWritten;
    }
    return kGridWritten;
}
