#pragma once
// A sea floor fixed on the earth and the installation of the head on the
// vessel, so a survey line with heading, yaw, roll, pitch and heave crosses
// a known surface. Tests ask the floor for the true depth at a sounding's
// position.

#include <QString>
#include <QStringList>
#include <QVector>

#include "EchoSynth.h"
#include "Installation.h"
#include "Rotation.h"

class QCommandLineParser;

namespace sim {

struct Mound
{
    double eastM = 0.0;  // from the start of the line
    double northM = 0.0;
    double heightM = 0.0; // positive: shoaler
    double sigmaM = 10.0;
};

// Depth below the waterline: a plane through the start of the line plus
// Gaussian mounds. Slopes are positive where the floor deepens towards
// north or east.
struct WorldFloor
{
    double depthAtStartM = 30.0;
    double slopeNorthDeg = 0.0;
    double slopeEastDeg = 0.0;
    QVector<Mound> mounds;

    double depthAtLocal(double eastM, double northM) const;
};

struct WorldOptions
{
    WorldFloor floor;            // depthAtStartM derived from --depth, see worldFloorOf()
    bool worldSlopes = false;    // --slope-north / --slope-east / --mound given
    Installation install;
};

// The local plane of the line start the simulator moves in: metres east and
// north to latitude/longitude and back (a sphere of 6371 km, as the motion).
struct LocalPlane
{
    double latitudeDeg = 0.0;
    double longitudeDeg = 0.0;
    void toLatLon(double eastM, double northM, double* latDeg, double* lonDeg) const;
    void toLocal(double latDeg, double lonDeg, double* eastM, double* northM) const;
};

struct SimOptions;

// The floor of a run: --depth is the floor below the array at rest at the
// start of the line, so the waterline depth adds the array's draft.
WorldFloor worldFloorOf(const SimOptions& o);
// True depth below the waterline at a latitude/longitude.
double trueDepthAt(const SimOptions& o, double latDeg, double lonDeg);

// Options of the world floor and the installation, parsed next to the
// head's own (help lines and parsing live here).
QStringList worldOptionNames();
void addWorldOptions(QCommandLineParser* p);
QString worldOptionsHelp();
// Returns an error text, empty when the values are good.
QString parseWorldOptions(const QCommandLineParser& p, WorldOptions* out);

} // namespace sim
