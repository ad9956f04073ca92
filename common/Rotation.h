#pragma once
// Attitude as rotations, shared by the simulator (to place the array) and the
// soundings (to undo it), so both agree on every sign.
//
// Vessel frame: x starboard, y forward, z down. Local world frame: x east,
// y north, z down. Roll positive starboard down, pitch positive bow up,
// heading clockwise from north. vesselToWorld = H(heading) P(pitch) R(roll):
// roll is applied first, as motion sensors report it.

#include <cmath>

namespace rot {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kDeg = kPi / 180.0;

struct Vec3
{
    double x = 0.0, y = 0.0, z = 0.0;
};

inline Vec3 operator+(Vec3 a, Vec3 b)
{
    return { a.x + b.x, a.y + b.y, a.z + b.z };
}
inline Vec3 operator-(Vec3 a, Vec3 b)
{
    return { a.x - b.x, a.y - b.y, a.z - b.z };
}
inline Vec3 operator*(double s, Vec3 a)
{
    return { s * a.x, s * a.y, s * a.z };
}

struct Mat3
{
    double m[3][3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };

    Vec3 operator*(Vec3 v) const
    {
        return { m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z };
    }
    Mat3 operator*(const Mat3& o) const
    {
        Mat3 r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r.m[i][j] = m[i][0] * o.m[0][j] + m[i][1] * o.m[1][j] + m[i][2] * o.m[2][j];
        return r;
    }
    Mat3 transposed() const
    {
        Mat3 r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r.m[i][j] = m[j][i];
        return r;
    }
};

// Starboard down for a positive angle: (1,0,0) -> (cos r, 0, sin r).
inline Mat3 roll(double deg)
{
    const double c = std::cos(deg * kDeg), s = std::sin(deg * kDeg);
    Mat3 r;
    r.m[0][0] = c;
    r.m[0][2] = -s;
    r.m[2][0] = s;
    r.m[2][2] = c;
    return r;
}

// Bow up for a positive angle: (0,1,0) -> (0, cos p, -sin p).
inline Mat3 pitch(double deg)
{
    const double c = std::cos(deg * kDeg), s = std::sin(deg * kDeg);
    Mat3 r;
    r.m[1][1] = c;
    r.m[1][2] = s;
    r.m[2][1] = -s;
    r.m[2][2] = c;
    return r;
}

// Level, heading-aligned frame to east/north: forward -> (sin h, cos h).
inline Mat3 heading(double deg)
{
    const double c = std::cos(deg * kDeg), s = std::sin(deg * kDeg);
    Mat3 r;
    r.m[0][0] = c;
    r.m[0][1] = s;
    r.m[1][0] = -s;
    r.m[1][1] = c;
    return r;
}

inline Mat3 vesselToWorld(double rollDeg, double pitchDeg, double headingDeg)
{
    return heading(headingDeg) * pitch(pitchDeg) * roll(rollDeg);
}

struct Euler
{
    double rollDeg = 0.0, pitchDeg = 0.0, headingDeg = 0.0;
};

// Inverse of vesselToWorld (pitch within +-90 degrees).
inline Euler toEuler(const Mat3& r)
{
    Euler e;
    const Vec3 f = r * Vec3 { 0, 1, 0 };
    e.pitchDeg = std::asin(std::fmax(-1.0, std::fmin(1.0, -f.z))) / kDeg;
    e.headingDeg = std::atan2(f.x, f.y) / kDeg;
    if (e.headingDeg < 0)
        e.headingDeg += 360.0;
    const Vec3 s = (heading(e.headingDeg) * pitch(e.pitchDeg)).transposed() * (r * Vec3 { 1, 0, 0 });
    e.rollDeg = std::atan2(s.z, s.x) / kDeg;
    return e;
}

} // namespace rot
