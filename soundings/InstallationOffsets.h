#pragma once
// The installation (common/Installation.h) from "config.ini" group
// "Installation"; every key defaults to 0.

#include <QSettings>
#include <QStringList>

#include "AppSettings.h"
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
using appsettings::kUtmZoneKey;

// A value that is not an acceptable number reads as its default and is
// described in `problems` (file, group, key and value), so that a run can
// refuse to place soundings with it.
InstallationOffsets readInstallation(const QSettings& s, QStringList* problems = nullptr);
void writeInstallation(QSettings& s, const InstallationOffsets& o);
int readUtmZone(const QSettings& s, QStringList* problems = nullptr);

} // namespace soundings
