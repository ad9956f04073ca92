#pragma once
// Where the array and the GNSS antenna sit on the vessel, from "config.ini"
// group "Installation". Lever arms are in the vessel frame from the
// reference point (x starboard, y forward, z down, metres); mounting angles
// are the array's roll, pitch and heading on the vessel (degrees, same signs
// as the attitude); "Waterline" is the reference point's height above the
// waterline. Every key defaults to 0.

#include <QSettings>

#include "Rotation.h"

namespace soundings {

struct InstallationOffsets
{
    rot::Vec3 transducer;
    rot::Vec3 antenna;
    double transducerRollDeg = 0.0;
    double transducerPitchDeg = 0.0;
    double transducerHeadingDeg = 0.0;
    double waterlineM = 0.0;
};

// Keys of the group and their defaults, in the order a settings file lists them.
struct InstallationKey
{
    const char* key;
    double defaultValue;
};
extern const InstallationKey kInstallationKeys[10];
// "Soundings/UtmZone": 0 picks the zone from the first position; 1..60 a
// northern zone, -1..-60 a southern one.
inline constexpr const char* kUtmZoneKey = "Soundings/UtmZone";

InstallationOffsets readInstallation(const QSettings& s);
void writeInstallation(QSettings& s, const InstallationOffsets& o);
int readUtmZone(const QSettings& s);

} // namespace soundings
