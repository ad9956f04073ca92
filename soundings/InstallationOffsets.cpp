#include "InstallationOffsets.h"

#include <cmath>

namespace soundings {

const InstallationKey kInstallationKeys[10] = {
    { "Installation/TransducerX", 0.0 },
    { "Installation/TransducerY", 0.0 },
    { "Installation/TransducerZ", 0.0 },
    { "Installation/AntennaX", 0.0 },
    { "Installation/AntennaY", 0.0 },
    { "Installation/AntennaZ", 0.0 },
    { "Installation/TransducerRoll", 0.0 },
    { "Installation/TransducerPitch", 0.0 },
    { "Installation/TransducerHeading", 0.0 },
    { "Installation/Waterline", 0.0 },
};

namespace {

double* fieldOf(InstallationOffsets& o, int i)
{
    double* fields[10] = { &o.transducer.x, &o.transducer.y, &o.transducer.z, &o.antenna.x, &o.antenna.y, &o.antenna.z,
        &o.transducerRollDeg, &o.transducerPitchDeg, &o.transducerHeadingDeg, &o.waterlineM };
    return fields[i];
}

} // namespace

InstallationOffsets readInstallation(const QSettings& s)
{
    InstallationOffsets o;
    for (int i = 0; i < 10; ++i) {
        const InstallationKey& k = kInstallationKeys[i];
        bool ok = false;
        const double v = s.value(QLatin1String(k.key), k.defaultValue).toDouble(&ok);
        // A garbled entry must not move every sounding by NaN.
        *fieldOf(o, i) = (ok && std::isfinite(v) && std::fabs(v) <= 1000.0) ? v : k.defaultValue;
    }
    return o;
}

void writeInstallation(QSettings& s, const InstallationOffsets& o)
{
    InstallationOffsets copy = o;
    for (int i = 0; i < 10; ++i)
        s.setValue(QLatin1String(kInstallationKeys[i].key), *fieldOf(copy, i));
}

int readUtmZone(const QSettings& s)
{
    bool ok = false;
    const int z = s.value(QLatin1String(kUtmZoneKey), 0).toInt(&ok);
    return (ok && z >= -60 && z <= 60) ? z : 0;
}

} // namespace soundings
