#pragma once
// Element-level echo synthesis of one ping: what the 128 receive elements of
// the head record for a given sea floor, platform attitude and acquisition
// settings, in the beam data format of zelph/BeamDataFormat.h. The model and
// its conventions are described in docs/beam-data.md.

#include <QByteArray>
#include <QtGlobal>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace sim {

// What the console commanded with its latest "<<SP".
struct AcquisitionSettings
{
    int range = 50;                  // metres
    int gain = 0;                    // gain offset, dB (reaches the data through the TVG table)
    int absorption = 0;              // dB per km (reaches the data through the TVG table)
    int spreading = 0;               // spreading coefficient (reaches the data through the TVG table)
    int transmitPower = 220;         // 190 .. 220, source level in dB re 1 uPa at 1 m
    int pulseLength = 50;            // pulse length in microseconds
    std::array<quint16, 600> tvg {}; // one code per ms of two-way time; 39000 = 80 dB
};

struct WaterTarget
{
    double acrossM = 0.0;    // across-track offset, starboard positive
    double depthM = 0.0;     // below the array
    double strengthDb = 0.0; // target strength
};

// How the sea floor is made up. Dense: strips of scatterers over the
// transmit footprint, narrowband, the sonar equation's levels, the TVG of the
// settings (docs/beam-data.md). Line: point scatterers every centimetre on the
// across-track line only, exact two-way paths to every element (the envelope
// too), a Gaussian pulse, levels with spreading and absorption already
// compensated and the samples scaled to a fixed percentile.
enum class FloorModel { Dense, Line };

struct EchoScene
{
    double depthM = 30.0;  // sea floor below the array at nadir (heave already applied)
    double slopeDeg = 0.0; // across-track slope, positive: deeper to starboard
    double soundSpeed = 1500.0;
    double rollDeg = 0.0;  // positive: starboard side down
    double pitchDeg = 0.0; // positive bow up: tilts the fan forward, its axis meets the floor at y = z tan(pitch)
    double snrDb = 50.0;   // element signal-to-noise ratio of the nadir echo at 220 dB source level
    std::vector<WaterTarget> targets;
    // Optional additions (defaults keep the model described in docs/beam-data.md).
    double absorptionDbPerKm = 50.0; // true seawater absorption at 200 kHz
    bool noise = true;               // false: noiseless echoes (test reference)
    FloorModel floorModel = FloorModel::Dense;
    // Sea floor as a height field in the array's level frame (x starboard, y
    // forward, metres), giving the depth below the array. Unset: the plane of
    // depthM and slopeDeg. Lets a caller place a floor defined on the earth.
    std::function<double(double x, double y)> floorDepth;
};

// Depth below the array of the scene's floor at (x, y) of the level frame.
inline double floorDepthAt(const EchoScene& scene, double x, double y)
{
    if (scene.floorDepth)
        return scene.floorDepth(x, y);
    return scene.depthM + x * std::tan(scene.slopeDeg * 3.14159265358979323846 / 180.0);
}

// Writes the sonar part of one ping, bytesForRange(acq.range) bytes, into
// *out. Deterministic for a given seed.
void renderSonarPart(const EchoScene& scene, const AcquisitionSettings& acq, quint64 seed, QByteArray* out);

// Default TVG codes: 20 log r + 2 alpha r (alpha 50 dB/km) plus gainDb,
// clamped to 0..80 dB, for callers that have no console commanding them.
std::array<quint16, 600> plainTvgTable(double gainDb = 0.0);

} // namespace sim
