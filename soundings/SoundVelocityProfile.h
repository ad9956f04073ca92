#pragma once
// A sound-velocity profile and ray tracing through it. Between two profile
// points the speed changes linearly with depth (a constant-gradient layer),
// in which a ray is an arc of a circle; below the last point the last speed
// holds, above the first the first.

#include <QByteArray>
#include <QString>
#include <QVector>

namespace soundings {

struct ProfilePoint
{
    double depthM = 0.0;
    double speed = 0.0; // m/s
};

struct RayEnd
{
    bool ok = false;          // false: the ray turned back before the time ran out
    double horizontalM = 0.0; // from the start, along the ray's azimuth
    double depthM = 0.0;      // below the waterline
};

class SoundVelocityProfile
{
public:
    // Text, one "depth speed" pair a line (commas, tabs or spaces between),
    // "#" starts a comment, blank lines are skipped. Depths strictly
    // increasing, speeds within 1300..1800 m/s. Returns false with a message
    // naming the line on any fault.
    static bool parse(const QByteArray& text, SoundVelocityProfile* out, QString* error);
    static bool load(const QString& path, SoundVelocityProfile* out, QString* error);

    bool isEmpty() const { return points_.isEmpty(); }
    const QVector<ProfilePoint>& points() const { return points_; }
    double speedAt(double depthM) const;

    // Traces a ray leaving depth startDepthM at angleFromVerticalRad (0..pi/2)
    // for oneWaySeconds. startSpeed is the speed at the array that the beam
    // angle refers to (the probe's); Snell's constant sin(angle) / startSpeed.
    RayEnd trace(double angleFromVerticalRad, double oneWaySeconds, double startDepthM, double startSpeed) const;

private:
    // Index of the first point deeper than z (the size when none is).
    int firstPointBelow(double z) const;
    // The speed at z, given firstPointBelow(z).
    double speedBetween(double z, int next) const;

    QVector<ProfilePoint> points_;
};

} // namespace soundings
