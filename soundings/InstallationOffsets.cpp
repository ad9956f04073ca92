/*
 * Reads and writes the installation as ten numbers in a QSettings store. One index runs through
 * both a key table and a list of field addresses, so reading and writing share the same pairing.
 * Reading goes through a strict number parser that falls back to the default and, if asked, notes
 * the problem; the UTM zone is read the same way.
 */
#include "InstallationOffsets.h"

namespace soundings {

namespace a = appsettings;

// Entry i belongs to the field that fieldOf returns for i, so reordering one list without the
// other would swap values.
const InstallationKey kInstallationKeys[10] = {
    { a::kTransducerXKey, 0.0 },
    { a::kTransducerYKey, 0.0 },
    { a::kTransducerZKey, 0.0 },
    { a::kAntennaXKey, 0.0 },
    { a::kAntennaYKey, 0.0 },
    { a::kAntennaZKey, 0.0 },
    { a::kTransducerRollKey, 0.0 },
    { a::kTransducerPitchKey, 0.0 },
    { a::kTransducerHeadingKey, 0.0 },
    { a::kWaterlineKey, 0.0 },
};

namespace {

double* fieldOf(InstallationOffsets& o, int i)
{
    double* fields[10] = { &o.transducer.x, &o.transducer.y, &o.transducer.z, &o.antenna.x, &o.antenna.y, &o.antenna.z,
        &o.transducerRollDeg, &o.transducerPitchDeg, &o.transducerHeadingDeg, &o.waterlineM };
    return fields[i];
}

double strict(const QSettings& s, const char* key, double fallback, QStringList* problems)
{
    a::SettingProblem problem;
    const std::optional<double> v = a::strictNumber(s, key, &problem);
    if (!v && problems)
        *problems << problem.text();
    return v.value_or(fallback);
}

} // namespace

InstallationOffsets readInstallation(const QSettings& s, QStringList* problems)
{
    InstallationOffsets o;
    for (int i = 0; i < 10; ++i)
        *fieldOf(o, i) = strict(s, kInstallationKeys[i].key, kInstallationKeys[i].defaultValue, problems);
    return o;
}

void writeInstallation(QSettings& s, const InstallationOffsets& o)
{
    // fieldOf needs a mutable object, hence the copy of the const argument.
    InstallationOffsets copy = o;
    for (int i = 0; i < 10; ++i)
        s.setValue(QLatin1String(kInstallationKeys[i].key), *fieldOf(copy, i));
}

int readUtmZone(const QSettings& s, QStringList* problems)
{
    return int(strict(s, kUtmZoneKey, 0.0, problems));
}

} // namespace soundings
