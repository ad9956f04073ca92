#pragma once
// Turns one detected ping into soundings on the earth: the beam vector in
// the array frame, turned by the mounting angles, roll, pitch and heading
// at transmit; ray tracing through the profile (straight rays at the
// surface speed without one); the array's and the antenna's lever arms;
// heave; UTM through PROJ. Pure per ping, so any number of pings may be
// georeferenced on different threads, each with its own Georeferencer.

#include <QByteArray>
#include <QString>
#include <QVector>
#include <cstdint>

#include "InstallationOffsets.h"
#include "PingRecords.h"
#include "SensorsAtPing.h"
#include "SoundVelocityProfile.h"
#include "UtmProjection.h"

namespace soundings {

struct Sounding
{
    qint32 beam = 0;
    double latitudeDeg = 0.0;
    double longitudeDeg = 0.0;
    double eastingM = 0.0;
    double northingM = 0.0;
    double depthM = 0.0;  // below the waterline, positive down
    double acrossM = 0.0; // from the reference point, starboard positive, level frame
    double alongM = 0.0;  // from the reference point, forward positive
    int quality = 0;      // detection flag: 1 good
    double tvu95M = 0.0;  // estimated vertical uncertainty, 95 %
};

struct PingSoundings
{
    qint32 pingNumber = 0;
    QString utc; // ISO 8601 of the transmit, empty when unknown
    QVector<Sounding> soundings;
    QByteArray csv;  // one line per sounding, in beam order
    QString skipped; // why the ping gave nothing, empty otherwise
};

struct GeoreferenceSettings
{
    InstallationOffsets offsets;
    int utmZone = 0;              // fixed before use: 1..60 north, -1..-60 south
    bool useAttitude = true;      // false: roll, pitch and heave taken as zero
    SoundVelocityProfile profile; // empty: straight rays
};

// A ping as the hub hands it on: its header with the ping time, the
// library's result and the parameter block it used, and the sensor lists at
// detection (they hold the records up to the next ping).
struct PingInput
{
    const PingData* ping = nullptr;
    const BottomCalculationResult* result = nullptr;
    const std::uint8_t* parameters = nullptr;
    const SenorLists* sensors = nullptr;
};

class Georeferencer
{
public:
    explicit Georeferencer(const GeoreferenceSettings& settings);
    const GeoreferenceSettings& settings() const { return settings_; }
    const UtmProjection& projection() const { return utm_; }

    PingSoundings process(const PingInput& in) const;

private:
    GeoreferenceSettings settings_;
    UtmProjection utm_;
};

// The column line of the CSV file.
QByteArray csvHeader();

} // namespace soundings
