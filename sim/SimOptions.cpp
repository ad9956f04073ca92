/*
 * Turns the command line into a filled SimOptions, or into a message for the user. One table
 * supplies both the parser's options and the help lines; the world options join the same parser
 * and are read back by their own function. After the parse, requests for version or help return
 * early, then values are range-checked and stored, and last come the rules that tie options to
 * each other. The checks share one error text, and if it is not empty at the end the result is
 * Error.
 */
#include "SimOptions.h"
#include "SonarVersion.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cmath>
#include <limits>
#include <type_traits>

namespace sim {

// The help text of --start-time states this same instant, so the two must change together.
QDateTime defaultStartTime()
{
    return QDateTime(QDate(2024, 5, 14), QTime(8, 30, 0), Qt::UTC);
}

// An invalid startTime stands for an option not given, so code that needs a real time asks here
// instead of reading the field.
QDateTime SimOptions::effectiveStartTime() const
{
    return startTime.isValid() ? startTime : defaultStartTime();
}

namespace {

// One row of the option table. Names carry no dashes and are the keys that parseSimOptions later
// passes to isSet and value, so a renamed row needs the same change there.
struct OptionInfo
{
    const char* name;
    const char* valueName; // nullptr for a flag
    // A %1 in the text is replaced by the echo model's default signal-to-noise ratio, so it cannot
    // be used for anything else.
    const char* help;
};

// Every option with its help line; the order is the order of --help.
const OptionInfo kOptions[] = {
    { "port", "N", "TCP port to listen on, 127.0.0.1 only (1..65535, default 8000)." },
    { "rate", "max|physical|HZ",
        "Ping rate: 'physical' (default) pings once per two-way travel time of the range plus 14 ms; "
        "'max' sends frames as fast as the client takes them; a number caps the physical rate at that many "
        "pings a second (0.1..50)." },
    { "depth", "M", "Sea floor below the array at rest, metres (0.5..1000, default 30)." },
    { "slope", "DEG", "Across-track slope of the floor, degrees, positive deeper to starboard (-60..60, default 0)." },
    { "sound-speed", "MS",
        "Sound speed of the water, m/s; used by the physics and reported by the probe "
        "(1400..1600, default 1500)." },
    { "snr", "DB", "Element signal-to-noise ratio of the strongest echo at full power, dB (-20..80, default %1)." },
    { "floor-model", "dense|line",
        "Sea-floor model: 'dense' (default) strips of scatterers over the footprint; 'line' point scatterers "
        "every centimetre across track only, exact paths per element, levels compensated (--snr below the mean "
        "echo level)." },
    { "target", "ACROSS,DEPTH[,TS]",
        "A water-column target at ACROSS metres across-track (starboard positive) and DEPTH metres below the "
        "array with target strength TS dB (-100..40, default -20); may be repeated." },
    { "roll-amplitude", "DEG", "Roll amplitude, degrees, positive starboard down (0..45, default 3)." },
    { "roll-period", "S", "Roll period, seconds (0.5..600, default 8)." },
    { "pitch-amplitude", "DEG", "Pitch amplitude, degrees (0..30, default 1.5)." },
    { "pitch-period", "S", "Pitch period, seconds (0.5..600, default 6)." },
    { "heave-amplitude", "M", "Heave amplitude, metres, positive up (0..10, default 0.3)." },
    { "heave-period", "S", "Heave period, seconds (0.5..600, default 7)." },
    { "heading", "DEG", "Heading and course of the survey line, degrees true (0..360, default 45)." },
    { "yaw-amplitude", "DEG", "Heading oscillation around the course, degrees (0..30, default 0.5)." },
    { "yaw-period", "S", "Period of the heading oscillation, seconds (0.5..600, default 20)." },
    { "speed", "KN", "Speed along the survey line, knots (0..30, default 4)." },
    { "latitude", "DEG", "Latitude at the start of the line, degrees, south negative (default 30.5)." },
    { "longitude", "DEG", "Longitude at the start of the line, degrees, west negative (default 122.5)." },
    { "start-time", "UTC|now",
        "UTC of the head's first PPS edge, ISO 8601 (e.g. 2024-05-14T08:30:00Z), or 'now' for the system "
        "clock; default 2024-05-14T08:30:00Z." },
    { "seed", "N", "Seed of every random choice (noise, motion phases, sensor latencies); default 1." },
    { "range", "M", "Range in metres used until a console sends \"<<SP\", and by --write-dat (1..300, default 50)." },
    { "gain", "DB", "Gain offset of the built-in TVG curve, dB (0..80, default 0)." },
    { "absorption", "DBKM", "Absorption of the built-in TVG curve, dB/km (0..200, default 50)." },
    { "spreading", "K", "Spreading coefficient of the built-in TVG curve, K in K*log10(r) (0..60, default 20)." },
    { "write-dat", "FILE", "Do not listen: write a \".dat\" recording of --pings frames to FILE and exit." },
    { "pings", "N", "Number of pings for --write-dat (1..1000000)." },
    { "tftp-port", "N", "UDP port of the TFTP server asked for firmware images (1..65535, default 69)." },
    { "drop-after", "N", "Fault: after N frames on a connection, send half of the next frame and close." },
    { "duplicate-every", "N", "Fault: send every Nth frame twice in a row." },
    { "skip-every", "N", "Fault: every Nth ping number is never sent (a gap in the numbering)." },
    { "chunk-bytes", "N",
        "Fault: write the stream in pieces of N bytes, each handed to the socket on its own "
        "(piece boundaries fall inside markers too)." },
    { "stall-ms", "N", "Fault: stop for N ms in the middle of a frame." },
    { "stall-every", "N", "With --stall-ms: stall in every Nth frame (default 1, every frame)." },
    { "gga-rate", "HZ", "GNSS position rate, Hz (0.1..50, default 10)." },
    { "hdt-rate", "HZ", "Heading sensor rate, Hz (0.1..50, default 10)." },
    { "tss1-rate", "HZ", "Motion sensor rate, Hz (1..200, default 100)." },
    { "velocity-rate", "HZ", "Sound-velocity probe rate, Hz (0.05..10, default 1). ZDA stays at 1 Hz." },
    { "fpga-version", "P1-P2-P3-HEX", "FPGA version in the \"<<SS\" reply (default 20240115-2-1-00a1b2c3)." },
    { "spartan-version", "HEX", "Spartan version, eight hex digits (default 0000b201)." },
    { "linux-version", "P1-P2-P3-P4-HEX-HEX", "Linux version (default 20231201-1-0-4-0000c0de-00000001)." },
};

// Exactly eight hex digits in either case: "0000B201" passes, while "b201" fails on its length and
// "0x00b201" on the x.
bool isHex8(const QString& s)
{
    if (s.size() != 8)
        return false;
    for (QChar c : s)
        if (!c.isDigit() && !(c.toLower() >= 'a' && c.toLower() <= 'f'))
            return false;
    return true;
}

// Accepts a whole number from 0 to max that starts with a digit. "+5" converts to 5 but is refused
// for its sign; "007" passes, and the caller keeps the text with its zeros.
bool isDecimal(const QString& s, qint64 max)
{
    bool ok = false;
    const qint64 v = s.toLongLong(&ok);
    return ok && !s.isEmpty() && s[0].isDigit() && v >= 0 && v <= max;
}

} // namespace

// Options not given leave their field in *o as it was, so pass a fresh SimOptions to get the
// defaults. Fields are written as their checks pass and targets are appended, so after Error the
// struct may be partly filled.
ParseResult parseSimOptions(const QStringList& args, SimOptions* o, QString* message)
{
    QCommandLineParser p;
    p.setApplicationDescription(
        "Simulated sonar head: serves the head's side of the TCP link on 127.0.0.1 (commands \"<<SE\", "
        "\"<<SP\", \"<<BR\", \"<<OK\", \"<<ER\", \"<<UP\"), streams ping frames with element-level echoes "
        "and the sensor sentences of a moving survey platform, or writes a \".dat\" recording offline.");
    // With this mode "-port 9000" means the same as "--port 9000" instead of a row of one-letter
    // flags.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList { "h", "help" }, "Show this help and exit.");
    p.addOption(help);
    const QCommandLineOption version(QStringList { "version" }, "Show the version and exit.");
    p.addOption(version);
    auto helpOf = [](const OptionInfo& s) {
        const QString h = QString::fromLatin1(s.help);
        return h.contains("%1") ? h.arg(EchoScene().snrDb) : h;
    };
    for (const OptionInfo& s : kOptions)
        p.addOption(QCommandLineOption(QString::fromLatin1(s.name), helpOf(s), QString::fromLatin1(s.valueName)));
    // These must be registered before parse(), which reports an unregistered name as unknown;
    // parseWorldOptions reads their values further down.
    addWorldOptions(&p);

    auto fail = [&](const QString& text) {
        *message = text;
        return ParseResult::Error;
    };
    // parse() returns false for an unknown option or a missing value, where process() would exit.
    // It runs first, so "--help --bogus" is an error and not a help request.
    if (!p.parse(args))
        return fail(p.errorText());
    if (p.isSet(version)) {
        *message = QStringLiteral("sonarhead-sim %1\n").arg(QLatin1String(sonar::kVersion));
        return ParseResult::Help;
    }
    if (p.isSet(help)) {
        QString text = p.helpText();
        // helpText() takes the program name from the application object. A caller may have none,
        // so a plain list is then built from the same table.
        if (QCoreApplication::instance() == nullptr || text.isEmpty()) {
            text.clear();
            for (const OptionInfo& s : kOptions)
                text += QString("  --%1 %2  %3\n")
                            .arg(QString::fromLatin1(s.name), QString::fromLatin1(s.valueName), helpOf(s));
            text += worldOptionsHelp();
        }
        // At the defaults (K 20, alpha 50, gain 0) table point 400 lies at r = 300 m, where the
        // curve gives 49.5 + 30, about 79.5 dB; later points keep that value.
        text += "\nWith no console commanding it the head uses a TVG curve of K*log10(r) + 2*alpha*r/1000 + gain "
                "dB (r = 0.75 m per table point), held from point 400 on.\n"
                "\"--roll-amplitude 0 --pitch-amplitude 0 --heave-amplitude 0 --yaw-amplitude 0\" gives a "
                "still platform.\n";
        *message = text;
        return ParseResult::Help;
    }
    // No option takes loose words, so in "--port 8001 8002" the second number is an error rather
    // than being dropped.
    if (!p.positionalArguments().isEmpty())
        return fail(QString("unexpected argument '%1'").arg(p.positionalArguments().first()));

    QString error;
    // Reads one real-valued option, both limits included. An absent option returns before *out is
    // touched and so keeps its default.
    auto number = [&](const char* name, double lo, double hi, double* out) {
        if (!error.isEmpty() || !p.isSet(name))
            return;
        bool ok = false;
        const double v = p.value(name).toDouble(&ok);
        if (!ok || !std::isfinite(v) || v < lo || v > hi)
            error = QString("--%1 must be a number from %2 to %3 (got '%4')")
                        .arg(name)
                        .arg(lo)
                        .arg(hi)
                        .arg(p.value(name));
        else
            *out = v;
    };
    // Like number, for whole values; "1.5" and "1e3" do not convert and are refused. The pointer
    // type is deduced so that one lambda serves quint16, int and quint64 fields. The final cast
    // checks nothing, so the limits passed in must fit the field: 65535 is the most for a quint16
    // port.
    auto integer = [&](const char* name, qint64 lo, qint64 hi, auto* out) {
        if (!error.isEmpty() || !p.isSet(name))
            return;
        bool ok = false;
        const qint64 v = p.value(name).toLongLong(&ok);
        if (!ok || v < lo || v > hi)
            error = QString("--%1 must be a whole number from %2 to %3 (got '%4')")
                        .arg(name)
                        .arg(lo)
                        .arg(hi)
                        .arg(p.value(name));
        else
            *out = static_cast<std::remove_pointer_t<decltype(out)>>(v);
    };

    if (error.isEmpty() && p.isSet("floor-model")) {
        const QString m = p.value("floor-model");
        if (m == "dense")
            o->floorModel = FloorModel::Dense;
        else if (m == "line")
            o->floorModel = FloorModel::Line;
        else
            error = QString("--floor-model must be 'dense' or 'line' (got '%1')").arg(m);
    }
    integer("port", 1, 65535, &o->port);
    integer("tftp-port", 1, 65535, &o->tftpPort);
    // A number sets only the cap, so "20" means at most 20 pings a second. A rate of 0 ends in the
    // error branch, as NaN does, and so cannot be mistaken for the 0 that means no cap.
    if (p.isSet("rate")) {
        const QString r = p.value("rate");
        bool isNumber = false;
        const double hz = r.toDouble(&isNumber);
        if (r == "max")
            o->rateMax = true;
        else if (r == "physical")
            o->rateMax = false;
        else if (isNumber && hz >= 0.1 && hz <= 50.0)
            o->pingRateCapHz = hz;
        else
            error = QString("--rate must be 'max', 'physical' or a rate of 0.1..50 pings a second (got '%1')").arg(r);
    }
    // Where a help text states limits, they are typed there a second time, so a changed limit
    // needs a changed text too.
    number("depth", 0.5, 1000.0, &o->depthM);
    number("slope", -60.0, 60.0, &o->slopeDeg);
    number("sound-speed", 1400.0, 1600.0, &o->soundSpeed);
    number("snr", -20.0, 80.0, &o->snrDb);
    number("roll-amplitude", 0.0, 45.0, &o->rollAmplitudeDeg);
    number("roll-period", 0.5, 600.0, &o->rollPeriodS);
    number("pitch-amplitude", 0.0, 30.0, &o->pitchAmplitudeDeg);
    number("pitch-period", 0.5, 600.0, &o->pitchPeriodS);
    number("heave-amplitude", 0.0, 10.0, &o->heaveAmplitudeM);
    number("heave-period", 0.5, 600.0, &o->heavePeriodS);
    number("heading", 0.0, 360.0, &o->headingDeg);
    number("yaw-amplitude", 0.0, 30.0, &o->yawAmplitudeDeg);
    number("yaw-period", 0.5, 600.0, &o->yawPeriodS);
    number("speed", 0.0, 30.0, &o->speedKnots);
    number("latitude", -89.0, 89.0, &o->latitudeDeg);
    number("longitude", -180.0, 180.0, &o->longitudeDeg);
    // The value is converted as a qint64, so seeds stop at 2^63 - 1 although the field is a
    // quint64.
    integer("seed", 0, std::numeric_limits<qint64>::max(), &o->seed);
    integer("range", 1, 300, &o->range);
    integer("gain", 0, 80, &o->gainDb);
    integer("absorption", 0, 200, &o->absorptionDbKm);
    integer("spreading", 0, 60, &o->spreading);
    integer("pings", 1, 1000000, &o->pings);
    integer("drop-after", 1, std::numeric_limits<int>::max(), &o->dropAfter);
    integer("duplicate-every", 1, std::numeric_limits<int>::max(), &o->duplicateEvery);
    // With 1, every ping number would be skipped and no frame would be left to send, so 2 is the
    // least.
    integer("skip-every", 2, std::numeric_limits<int>::max(), &o->skipEvery);
    integer("chunk-bytes", 1, 16 * 1024 * 1024, &o->chunkBytes);
    integer("stall-ms", 1, 600000, &o->stallMs);
    integer("stall-every", 1, std::numeric_limits<int>::max(), &o->stallEvery);
    number("gga-rate", 0.1, 50.0, &o->ggaRateHz);
    number("hdt-rate", 0.1, 50.0, &o->hdtRateHz);
    number("tss1-rate", 1.0, 200.0, &o->tss1RateHz);
    number("velocity-rate", 0.05, 10.0, &o->velocityRateHz);

    if (error.isEmpty() && p.isSet("start-time")) {
        const QString v = p.value("start-time");
        if (v == "now") {
            o->startNow = true;
            const QDateTime now = QDateTime::currentDateTimeUtc();
            // Cuts the milliseconds, so 08:30:00.750 becomes 08:30:00 and the first PPS edge lies
            // on a whole second, as in the other branch.
            o->startTime
                = QDateTime(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second()), Qt::UTC);
        } else {
            QDateTime t = QDateTime::fromString(v, Qt::ISODate);
            if (!t.isValid())
                error = QString("--start-time must be ISO 8601 UTC such as 2024-05-14T08:30:00Z, or 'now' (got '%1')")
                            .arg(v);
            else {
                // A time with an offset is moved to UTC before it is split: 10:30:00+02:00 gives
                // 08:30:00. Splitting first would label the local digits as UTC.
                t = t.toUTC();
                // PPS edges fall on whole seconds.
                o->startTime
                    = QDateTime(t.date(), QTime(t.time().hour(), t.time().minute(), t.time().second()), Qt::UTC);
            }
        }
    }
    if (error.isEmpty()) {
        // values() returns each use of the option in the order given. A bad one stops the loop,
        // with those before it already in o->targets.
        for (const QString& t : p.values("target")) {
            const QStringList f = t.split(',');
            // ok3 starts true because the strength is optional; the other two need a successful
            // conversion, so a wrong field count fails as well.
            bool ok1 = false, ok2 = false, ok3 = true;
            WaterTarget w;
            if (f.size() >= 2 && f.size() <= 3) {
                w.acrossM = f[0].toDouble(&ok1);
                w.depthM = f[1].toDouble(&ok2);
                // "12.5,20" is a target 12.5 m to starboard at 20 m depth with -20 dB, and
                // "12.5,20,-30" sets -30 dB. In "12.5,20," the third field is present but empty,
                // which does not convert and is refused.
                w.strengthDb = f.size() == 3 ? f[2].toDouble(&ok3) : -20.0;
            }
            // Written so that NaN fails every test.
            const bool inRange = std::fabs(w.acrossM) <= 1000.0 && w.depthM > 0.0 && w.depthM <= 1000.0
                && w.strengthDb >= -100.0 && w.strengthDb <= 40.0;
            if (!ok1 || !ok2 || !ok3 || !inRange) {
                error = QString("--target must be ACROSS,DEPTH[,TS] with ACROSS within +-1000 m, DEPTH above 0 "
                                "up to 1000 m and TS -100..40 dB (got '%1')")
                            .arg(t);
                break;
            }
            o->targets.append(w);
        }
    }
    if (error.isEmpty())
        error = parseWorldOptions(p, &o->world);
    if (error.isEmpty() && p.isSet("fpga-version")) {
        // The dashes split the text, so a minus sign adds an empty field and fails the count of
        // four. The default gives 20240115, 2, 1 and 00a1b2c3.
        const QStringList f = p.value("fpga-version").split('-');
        if (f.size() != 4 || !isDecimal(f[0], 99999999) || !isDecimal(f[1], 99999999) || !isDecimal(f[2], 999999)
            || !isHex8(f[3]))
            error = QString("--fpga-version must be P1-P2-P3-HEX (decimal, decimal, decimal up to 999999, eight hex "
                            "digits), got '%1'")
                        .arg(p.value("fpga-version"));
        else
            o->versions.fpga = p.value("fpga-version").toLower();
    }
    if (error.isEmpty() && p.isSet("spartan-version")) {
        if (!isHex8(p.value("spartan-version")))
            error = QString("--spartan-version must be eight hex digits (got '%1')").arg(p.value("spartan-version"));
        else
            o->versions.spartan = p.value("spartan-version").toLower();
    }
    if (error.isEmpty() && p.isSet("linux-version")) {
        const QStringList f = p.value("linux-version").split('-');
        if (f.size() != 6 || !isDecimal(f[0], 99999999) || !isDecimal(f[1], 99999999) || !isDecimal(f[2], 999999)
            || !isDecimal(f[3], 99999999) || !isHex8(f[4]) || !isHex8(f[5]))
            error = QString("--linux-version must be P1-P2-P3-P4-HEX-HEX, got '%1'").arg(p.value("linux-version"));
        else
            o->versions.linuxVersion = p.value("linux-version").toLower();
    }
    if (error.isEmpty() && p.isSet("write-dat")) {
        o->writeDat = p.value("write-dat");
        if (o->writeDat.isEmpty())
            error = "--write-dat needs a file name";
        else if (!p.isSet("pings"))
            error = "--write-dat needs --pings N";
    }
    if (error.isEmpty() && p.isSet("pings") && !p.isSet("write-dat"))
        error = "--pings only applies to --write-dat";
    // A stall interval means nothing without a stall length, so it is refused rather than ignored.
    // --stall-ms alone is accepted and keeps the interval of 1.
    if (error.isEmpty() && p.isSet("stall-every") && !p.isSet("stall-ms"))
        error = "--stall-every needs --stall-ms";
    if (!error.isEmpty())
        return fail(error);
    return ParseResult::Ok;
}

} // namespace sim
