#pragma once
// Position, attitude and heading at a ping's transmit, interpolated between
// the time-aligned sensor records around it (not the nearest record).

#include <QString>

#include "SenorData.h"

namespace soundings {

struct PingSensors
{
    double latitudeDeg = 0.0; // of the GNSS antenna
    double longitudeDeg = 0.0;
    double rollDeg = 0.0;
    double pitchDeg = 0.0;
    double heaveM = 0.0; // positive up
    double headingDeg = 0.0;
};

// False with the reason when a sensor has no usable records around the time
// (more than a short extrapolation away). timeMs: ms since midnight.
bool sensorsAtTime(const SenorLists& lists, qint32 timeMs, PingSensors* out, QString* why);

// UTM zone of the newest valid position in the lists: 1..60 north, -1..-60
// south, 0 when there is none.
int zoneFromSensors(const SenorLists& lists);
int utmZoneFor(double latitudeDeg, double longitudeDeg);

} // namespace soundings
