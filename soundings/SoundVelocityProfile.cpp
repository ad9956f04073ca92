#include "SoundVelocityProfile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace soundings {

namespace {
constexpr double kMinSpeed = 1300.0;
constexpr double kMaxSpeed = 1800.0;
constexpr double kFlatGradient = 1e-9; // 1/s; below it a layer is treated as constant speed
constexpr double kHalfPi = 1.57079632679489661923;

// cos(a) - cos(b) without cancellation for nearly equal angles.
double cosDiff(double a, double b)
{
    return 2.0 * std::sin((a + b) / 2) * std::sin((b - a) / 2);
}
} // namespace

bool SoundVelocityProfile::parse(const QByteArray& text, SoundVelocityProfile* out, QString* error)
{
    QVector<ProfilePoint> pts;
    const QList<QByteArray> lines = text.split('\n');
    static const QRegularExpression separators(QStringLiteral("[\\s,;]+"));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = QString::fromUtf8(lines[i]);
        const int hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            line.truncate(hash);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const QStringList f = line.split(separators, Qt::SkipEmptyParts);
        bool okDepth = false, okSpeed = false;
        ProfilePoint p;
        if (f.size() == 2) {
            p.depthM = f[0].toDouble(&okDepth);
            p.speed = f[1].toDouble(&okSpeed);
        }
        const QString where = QStringLiteral("line %1").arg(i + 1);
        if (!okDepth || !okSpeed || !std::isfinite(p.depthM) || !std::isfinite(p.speed)) {
            *error = where + QStringLiteral(": expected \"depth speed\", got \"%1\"").arg(line);
            return false;
        }
        if (p.depthM < 0.0 || p.depthM > 12000.0) {
            *error = where + QStringLiteral(": depth %1 m is outside 0..12000 m").arg(p.depthM);
            return false;
        }
        if (p.speed < kMinSpeed || p.speed > kMaxSpeed) {
            *error = where
                + QStringLiteral(": sound speed %1 m/s is outside %2..%3 m/s")
                      .arg(p.speed)
                      .arg(kMinSpeed)
                      .arg(kMaxSpeed);
            return false;
        }
        if (!pts.isEmpty() && p.depthM <= pts.last().depthM) {
            *error = where
                + QStringLiteral(": depth %1 m does not increase (previous %2 m); the profile must be sorted by depth")
                      .arg(p.depthM)
                      .arg(pts.last().depthM);
            return false;
        }
        pts.append(p);
    }
    if (pts.isEmpty()) {
        *error = QStringLiteral("the profile holds no depth and speed");
        return false;
    }
    out->points_ = pts;
    return true;
}

bool SoundVelocityProfile::load(const QString& path, SoundVelocityProfile* out, QString* error)
{
    // A pipe or a device would block the run or never end: only a file
    // that holds a profile is read.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        *error = QStringLiteral("%1 is not a regular file (%2); a profile is read from a file")
                     .arg(path, info.isDir() ? QStringLiteral("a folder") : QStringLiteral("a pipe, socket or device"));
        return false;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, f.errorString());
        return false;
    }
    // A profile is a few hundred lines; anything huge is not one.
    if (f.size() > 16 * 1024 * 1024) {
        *error = QStringLiteral("%1 is too large for a sound-velocity profile").arg(path);
        return false;
    }
    QString e;
    if (!parse(f.readAll(), out, &e)) {
        *error = path + QStringLiteral(": ") + e;
        return false;
    }
    return true;
}

int SoundVelocityProfile::firstPointBelow(double z) const
{
    const auto it = std::upper_bound(
        points_.cbegin(), points_.cend(), z, [](double d, const ProfilePoint& q) { return d < q.depthM; });
    return int(it - points_.cbegin());
}

double SoundVelocityProfile::speedBetween(double z, int next) const
{
    if (next <= 0)
        return points_.first().speed;
    if (next >= points_.size())
        return points_.last().speed;
    const ProfilePoint& a = points_[next - 1];
    const ProfilePoint& b = points_[next];
    return a.speed + (b.speed - a.speed) * (z - a.depthM) / (b.depthM - a.depthM);
}

double SoundVelocityProfile::speedAt(double z) const
{
    if (points_.isEmpty())
        return 1500.0;
    return speedBetween(z, firstPointBelow(z));
}

RayEnd SoundVelocityProfile::trace(double angle, double tLeft, double z, double startSpeed) const
{
    RayEnd end;
    double x = 0.0;
    const double p = std::sin(angle) / startSpeed; // Snell's constant
    // Layer boundaries below the start: profile depths deeper than z, then
    // open water. Found once; after that each layer starts at a profile
    // point, so its speed is that point's and a ray costs the layers it crosses.
    int next = firstPointBelow(z);
    double c0 = speedAt(z);
    for (;;) {
        const bool last = next >= points_.size();
        const double zb = last ? 0.0 : points_[next].depthM;
        const double c1 = last ? c0 : points_[next].speed;
        const double g = last ? 0.0 : (c1 - c0) / (zb - z);
        const double s0 = p * c0;
        if (s0 >= 1.0)
            return end; // horizontal at the layer top: the ray turned
        const double cos0 = std::sqrt(1.0 - s0 * s0);
        if (std::fabs(g) < kFlatGradient) {
            // Straight segment.
            const double tLayer = last ? INFINITY : (zb - z) / (c0 * cos0);
            if (tLeft <= tLayer) {
                end.ok = true;
                end.horizontalM = x + tLeft * c0 * s0;
                end.depthM = z + tLeft * c0 * cos0;
                return end;
            }
            x += (zb - z) * s0 / cos0;
            tLeft -= tLayer;
            z = zb;
            c0 = c1;
            ++next;
            continue;
        }
        // Arc: tan(theta/2) = tan(theta0/2) exp(g t) for a ray going down.
        // Whole layers by sines and cosines alone (tan(theta/2) =
        // sin / (1 + cos), cos0 - cos1 = (s1^2 - s0^2) / (cos0 + cos1)): no
        // inverse trigonometry per layer crossed, no cancellation, and the
        // vertical ray (p = 0) needs no limit.
        const double s1 = p * c1;
        if (s1 < 1.0) {
            const double cos1 = std::sqrt(1.0 - s1 * s1);
            const double tLayer = std::log(c1 * (1.0 + cos0) / (c0 * (1.0 + cos1))) / g;
            if (tLeft > tLayer) {
                x += p * (c1 - c0) * (c1 + c0) / ((cos0 + cos1) * g);
                tLeft -= tLayer;
                z = zb;
                c0 = c1;
                ++next;
                continue;
            }
        }
        const double theta0 = std::asin(s0);
        // Ends in this layer (or turns in it: then the time must run out first).
        if (p <= 0.0) {
            end.ok = true;
            end.depthM = z + c0 / g * std::expm1(g * tLeft);
            end.horizontalM = x;
            return end;
        }
        const double half = std::atan(std::tan(theta0 / 2) * std::exp(g * tLeft));
        const double theta = 2 * half;
        if (theta >= kHalfPi)
            return end;
        end.ok = true;
        end.horizontalM = x + cosDiff(theta0, theta) / (p * g);
        end.depthM = z + (std::sin(theta) / p - c0) / g;
        return end;
    }
}

} // namespace soundings
