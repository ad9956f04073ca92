#pragma once
// Element-level echo synthesis of one ping: what the 128 receive elements of
// the head record for a given sea floor, platform attitude and acquisition
// settings, in the beam data format of zelph/BeamDataFormat.h.

#include <QByteArray>
#include <QtGlobal>
#include <array>
#include <vector>

namespace sim {

// What the console commanded with its latest "<<SP".
struct AcquisitionSettings
{
    int range = 50;          // metres
    int gain = 0;            // gain offset, dB
    int absorption = 0;      // dB per km
    int spreading = 0;       // spreading coefficient
    int transmitPower = 220; // 190 .. 220
    int pulseLength = 50;    // pulse length value
    std::array<quint16, 600> tvg{}; // one code per ms of two-way time; 39000 = 80 dB
};

struct WaterTarget
{
    double acrossM = 0.0;    // across-track offset, starboard positive
    double depthM = 0.0;     // below the array
    double strengthDb = 0.0; // target strength
};

struct EchoScene
{
    double depthM = 30.0;     // sea floor below the array at nadir (heave already applied)
    double slopeDeg = 0.0;    // across-track slope, positive: deeper to starboard
    double soundSpeed = 1500.0;
    double rollDeg = 0.0;     // positive: starboard side down
    double pitchDeg = 0.0;
    double snrDb = 30.0;      // element signal-to-noise ratio of the nadir echo
    std::vector<WaterTarget> targets;
};

// Writes the sonar part of one ping, bytesForRange(acq.range) bytes, into
// *out. Deterministic for a given seed.
void renderSonarPart(const EchoScene& scene, const AcquisitionSettings& acq, quint64 seed, QByteArray* out);

} // namespace sim
