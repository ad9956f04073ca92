#pragma once

// The geodesy modules: PROJ and GDAL are linked only into modules of their
// own, loaded the first time a run projects a sounding or writes a grid.
// Linked into the programs, they and the libraries they pull in (some 90)
// would be loaded and relocated at the start of every run.

class QString;

extern "C" {

// libSonarProj: UTM and the WGS 84 geodesic through PROJ.
struct SonarProjApi
{
    // Zone 1..60, north or south; null when PROJ refuses the definition.
    void* (*createUtm)(int zone, int south);
    void (*destroyUtm)(void* utm);
    // Degrees to metres and back; false where PROJ gives no finite answer.
    int (*forward)(void* utm, double latDeg, double lonDeg, double* eastingM, double* northingM);
    int (*inverse)(void* utm, double eastingM, double northingM, double* latDeg, double* lonDeg);
    // The point s12 metres from (lat1, lon1) along azimuth azi1 (degrees).
    void (*geodDirect)(double lat1, double lon1, double azi1, double s12, double* lat2, double* lon2);
};
typedef const SonarProjApi* (*SonarProjApiFn)();

// libSonarGridWriter: the depth grid's GeoTIFF and BAG through GDAL.
struct SonarGridLayers
{
    const char* path;           // the file to create
    const char* driver;         // GDAL's short name ("GTiff", "BAG")
    const char* const* options; // "NAME=VALUE" creation options, null-terminated
    int columns;
    int rows;
    double transform[6]; // GDAL's geotransform
    int zone;            // UTM zone, negative south
    const float* bands[2];
    const char* bandNames[2];
    float noData;
};

enum SonarGridResult { kGridWritten = 0, kGridNoDriver = 1, kGridNotCreated = 2, kGridNotWritten = 3 };

// Writes both bands; on failure GDAL's last message goes to error.
typedef int (*SonarWriteGridFn)(const SonarGridLayers* layers, char* error, int errorBytes);
}

#define SONAR_PROJ_MODULE "SonarProj"
#define SONAR_PROJ_ENTRY "sonarProjApi"
#define SONAR_GRID_WRITER_MODULE "SonarGridWriter"
#define SONAR_GRID_WRITER_ENTRY "sonarWriteGridLayers"

namespace soundings {

// An entry point of a module beside the program, else on the library path;
// null (and *why says why) when it cannot be loaded. Modules stay loaded.
void* moduleEntry(const char* module, const char* entry, QString* why);

// PROJ's functions, loaded at the first call; null when the module is missing.
const SonarProjApi* projApi();

} // namespace soundings
