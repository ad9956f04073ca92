#pragma once
// The installation (common/Installation.h) from "config.ini" group
// "Installation"; every key defaults to 0.

#include <QSettings>

#include "Installation.h"

namespace soundings {

using InstallationOffsets = Installation;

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
