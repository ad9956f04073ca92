#pragma once
// Where the array and the GNSS antenna sit on the vessel. Lever arms are in
// the vessel frame from the reference point (x starboard, y forward, z down,
// metres); mounting angles are the array's roll, pitch and heading on the
// vessel (degrees, signs as the attitude); waterlineM is the reference
// point's height above the waterline. The simulator builds its head with it
// and the soundings undo it.

#include "Rotation.h"

struct Installation
{
    rot::Vec3 transducer;
    rot::Vec3 antenna;
    double transducerRollDeg = 0.0;
    double transducerPitchDeg = 0.0;
    double transducerHeadingDeg = 0.0;
    double waterlineM = 0.0;
};
