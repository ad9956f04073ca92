#pragma once
// The sonar part of a ping frame as the head sends it and the detection
// library reads it (docs/beam-data.md). Shared by the simulator and the
// library so the two cannot drift.
//
// range x 13568 bytes: a run of time samples, each 128 receive elements x
// (int16 I, int16 Q), little-endian, complex baseband sampled at 20 kHz, so
// sample k lies k / 20000 s after transmit (two-way). Uniform line array
// across-track at half-wavelength spacing, looking down, element 0 on the
// port side. Angles are from the vertical, port negative, starboard positive.

#include <cstdint>

namespace beamdata {

inline constexpr int kElements = 128;
inline constexpr int kBytesPerComplex = 4;                           // int16 I + int16 Q
inline constexpr int kBytesPerSample = kElements * kBytesPerComplex; // 512
inline constexpr int kBytesPerMetre = 13568;                         // per metre of range
inline constexpr double kSampleRateHz = 20000.0;                     // travel-time unit 1/20000 s
inline constexpr double kCarrierHz = 200000.0;
inline constexpr double kNominalSoundSpeed = 1500.0;                   // m/s
inline constexpr double kWavelength = kNominalSoundSpeed / kCarrierHz; // 7.5 mm
inline constexpr double kElementSpacing = kWavelength / 2.0;           // 3.75 mm

// Samples carried by a ping of the given sonar-part length (26.5 per metre).
inline constexpr int samplesForBytes(std::int64_t sonarBytes)
{
    return sonarBytes > 0 ? int(sonarBytes / kBytesPerSample) : 0;
}
inline constexpr std::int64_t bytesForRange(int rangeMetres)
{
    return std::int64_t(rangeMetres) * kBytesPerMetre;
}

// Byte offset of element e's I value in sample k; Q follows at +2.
inline constexpr std::int64_t offsetOf(int sample, int element)
{
    return std::int64_t(sample) * kBytesPerSample + std::int64_t(element) * kBytesPerComplex;
}

// Across-track position of element e in metres, 0 at the array centre,
// negative towards port.
inline constexpr double elementPosition(int element)
{
    return (element - (kElements - 1) / 2.0) * kElementSpacing;
}

} // namespace beamdata
