/*
 * Computes the depth of an earth-fixed sea floor and turns the command line into that floor and
 * the vessel's installation. parseWorldOptions() fills a WorldOptions; worldFloorOf() then
 * combines it with the run's depth option into a floor whose depth is measured from the waterline.
 * trueDepthAt() joins the parts: it projects a latitude and longitude onto the plane at the line
 * start and asks the floor for its depth there. One option table feeds the registration, the name
 * list and the help text, while the parsing and its limits are written out by hand.
 */
#include "WorldFloor.h"

#include <QCommandLineParser>
#include <cmath>

#include "SimOptions.h"

namespace sim {

namespace {

constexpr double kEarthRadiusM = 6371000.0;

struct WorldOption
{
    const char* name;
    const char* valueName;
    const char* help;
};

// An entry added here is registered and shown in the help without further work, but it has no
// effect until parseWorldOptions() reads it by the same name. The ranges quoted in the help are
// plain text and must be kept in step with the checks there.
const WorldOption kWorldOptions[] = {
    {"slope-north", "DEG", "Slope of a floor fixed on the earth, degrees, positive deeper to the north (-45..45)."},
    {"slope-east", "DEG", "Slope of a floor fixed on the earth, degrees, positive deeper to the east (-45..45)."},
    {"mound", "EAST,NORTH,HEIGHT[,SIGMA]",
     "A Gaussian mound on that floor, centred EAST and NORTH metres from the start of the line, HEIGHT metres "
     "high (negative: a hollow), SIGMA metres wide (default 10); may be repeated."},
    {"transducer-offset", "X,Y,Z", "Array lever arm from the reference point: starboard, forward, down, metres."},
    {"antenna-offset", "X,Y,Z", "GNSS antenna lever arm from the reference point: starboard, forward, down, metres."},
    {"mount-angles", "ROLL,PITCH,HEADING", "Mounting angles of the array on the vessel, degrees (each -30..30)."},
    {"waterline", "M", "Height of the reference point above the waterline, metres (-20..20, default 0)."},
};

// Accepts exactly three comma-separated numbers, each from -limit to limit inclusive. On failure
// out may already hold the leading values, so callers use it only after true.
bool parseTriple(const QString& text, double limit, double out[3])
{
    const QStringList f = text.split(',');
    if (f.size() != 3)
        return false;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        out[i] = f[i].toDouble(&ok);
        if (!ok || !std::isfinite(out[i]) || std::fabs(out[i]) > limit)
            return false;
    }
    return true;
}

} // namespace

// Slopes add depth and mounds take it away. With a 45 degree east slope and 30 m at the start, e =
// 10 gives 40 m; a 5 m mound centred there makes it 35 m, and one sigma away it still lifts the
// floor by 5 * exp(-0.5), about 3 m.
double WorldFloor::depthAtLocal(double e, double n) const
{
    double d = depthAtStartM + e * std::tan(slopeEastDeg * rot::kDeg) + n * std::tan(slopeNorthDeg * rot::kDeg);
    for (const Mound& m : mounds) {
        const double de = e - m.eastM, dn = n - m.northM;
        d -= m.heightM * std::exp(-(de * de + dn * dn) / (2.0 * m.sigmaM * m.sigmaM));
    }
    return d;
}

void LocalPlane::toLatLon(double e, double n, double* lat, double* lon) const
{
    // Same expressions as the motion model has always used, to the last bit.
    *lat = latitudeDeg + n / kEarthRadiusM * 180.0 / rot::kPi;
    *lon = longitudeDeg + e / (kEarthRadiusM * std::cos(latitudeDeg * rot::kPi / 180.0)) * 180.0 / rot::kPi;
    // One turn is enough for a start longitude within -180..180 and offsets of a survey line's
    // size.
    if (*lon > 180.0)
        *lon -= 360.0;
    else if (*lon < -180.0)
        *lon += 360.0;
}

// Uses the cosine of the start latitude, as toLatLon() does, so the two undo each other; taking
// the cosine at lat would break that.
void LocalPlane::toLocal(double lat, double lon, double* e, double* n) const
{
    // The short way round the date line: from 179.9 to -179.9 the raw difference is -359.8, which
    // becomes 0.2 degrees east.
    double dLon = lon - longitudeDeg;
    if (dLon > 180.0)
        dLon -= 360.0;
    else if (dLon < -180.0)
        dLon += 360.0;
    *n = (lat - latitudeDeg) * rot::kPi / 180.0 * kEarthRadiusM;
    *e = dLon * rot::kPi / 180.0 * kEarthRadiusM * std::cos(latitudeDeg * rot::kPi / 180.0);
}

WorldFloor worldFloorOf(const SimOptions& o)
{
    WorldFloor f = o.world.floor;
    const Installation& in = o.world.install;
    // With a depth of 30 m, an array 2 m below the reference point and that point 0.5 m above the
    // water, the array's draft is 1.5 m and the floor lies 31.5 m below the waterline.
    f.depthAtStartM = o.depthM + in.transducer.z - in.waterlineM;
    return f;
}

double trueDepthAt(const SimOptions& o, double lat, double lon)
{
    const LocalPlane plane{o.latitudeDeg, o.longitudeDeg};
    double e = 0, n = 0;
    plane.toLocal(lat, lon, &e, &n);
    return worldFloorOf(o).depthAtLocal(e, n);
}

QStringList worldOptionNames()
{
    QStringList names;
    for (const WorldOption& w : kWorldOptions)
        names << QString::fromLatin1(w.name);
    return names;
}

void addWorldOptions(QCommandLineParser* p)
{
    for (const WorldOption& w : kWorldOptions)
        p->addOption(QCommandLineOption(QString::fromLatin1(w.name), QString::fromLatin1(w.help),
                                        QString::fromLatin1(w.valueName)));
}

QString worldOptionsHelp()
{
    QString text;
    for (const WorldOption& w : kWorldOptions)
        text += QString("  --%1 %2  %3\n").arg(QString::fromLatin1(w.name), QString::fromLatin1(w.valueName),
                                               QString::fromLatin1(w.help));
    return text;
}

// Values go into out as they are parsed, and the first bad one ends the work, so after an error
// text out may be partly filled.
QString parseWorldOptions(const QCommandLineParser& p, WorldOptions* out)
{
    // An option that was not given leaves its default and counts as success. A given slope sets
    // worldSlopes even when it is 0.
    auto slope = [&](const char* name, double* v) -> QString {
        if (!p.isSet(name))
            return {};
        bool ok = false;
        const double d = p.value(name).toDouble(&ok);
        if (!ok || !std::isfinite(d) || std::fabs(d) > 45.0)
            return QString("--%1 must be a number from -45 to 45 (got '%2')").arg(name, p.value(name));
        *v = d;
        out->worldSlopes = true;
        return {};
    };
    QString e = slope("slope-north", &out->floor.slopeNorthDeg);
    if (e.isEmpty())
        e = slope("slope-east", &out->floor.slopeEastDeg);
    if (!e.isEmpty())
        return e;
    for (const QString& m : p.values("mound")) {
        const QStringList f = m.split(',');
        bool ok = f.size() == 3 || f.size() == 4;
        Mound mound;
        // The fourth value is preset, so three fields give a sigma of 10 m.
        double v[4] = {0, 0, 0, 10.0};
        for (int i = 0; ok && i < f.size(); ++i) {
            v[i] = f[i].toDouble(&ok);
            ok = ok && std::isfinite(v[i]) && std::fabs(v[i]) <= 100000.0;
        }
        // depthAtLocal() divides by sigma squared, so zero must not get through.
        if (!ok || v[3] <= 0.0 || std::fabs(v[2]) > 500.0)
            return QString("--mound must be EAST,NORTH,HEIGHT[,SIGMA] with SIGMA above 0 (got '%1')").arg(m);
        mound.eastM = v[0];
        mound.northM = v[1];
        mound.heightM = v[2];
        mound.sigmaM = v[3];
        out->floor.mounds.append(mound);
        out->worldSlopes = true;
    }
    double t[3];
    Installation& in = out->install;
    if (p.isSet("transducer-offset")) {
        if (!parseTriple(p.value("transducer-offset"), 100.0, t))
            return QString("--transducer-offset must be X,Y,Z metres (got '%1')").arg(p.value("transducer-offset"));
        in.transducer = {t[0], t[1], t[2]};
    }
    if (p.isSet("antenna-offset")) {
        if (!parseTriple(p.value("antenna-offset"), 100.0, t))
            return QString("--antenna-offset must be X,Y,Z metres (got '%1')").arg(p.value("antenna-offset"));
        in.antenna = {t[0], t[1], t[2]};
    }
    if (p.isSet("mount-angles")) {
        if (!parseTriple(p.value("mount-angles"), 30.0, t))
            return QString("--mount-angles must be ROLL,PITCH,HEADING degrees, each -30..30 (got '%1')")
                .arg(p.value("mount-angles"));
        in.transducerRollDeg = t[0];
        in.transducerPitchDeg = t[1];
        in.transducerHeadingDeg = t[2];
    }
    if (p.isSet("waterline")) {
        bool ok = false;
        const double w = p.value("waterline").toDouble(&ok);
        if (!ok || !std::isfinite(w) || std::fabs(w) > 20.0)
            return QString("--waterline must be a number from -20 to 20 (got '%1')").arg(p.value("waterline"));
        in.waterlineM = w;
    }
    return {};
}

} // namespace sim
