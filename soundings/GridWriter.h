#pragma once

// The interface of the grid writer module (GDAL). The module is loaded the
// first time a grid is written: GDAL and the libraries it pulls in would
// otherwise be loaded and relocated at the start of every run, grid or not.

extern "C" {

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

// The module's base name and its one entry point.
#define SONAR_GRID_WRITER_MODULE "SonarGridWriter"
#define SONAR_GRID_WRITER_ENTRY "sonarWriteGridLayers"
