/*
 * Turns sensor values into the bytes of a ping's sensor block in two steps. The static formatters
 * return one sentence as text without a line end; addRecord then wraps that text in its tag and
 * delimiter and appends it to the buffer of its section. Records keep the order in which they were
 * added, and block() joins the sections in enum order. block() leaves the buffers untouched, so
 * they keep growing until clear() empties them for the next block.
 */
#include "SensorBlockWriter.h"

#include <QString>
#include <cmath>

#include "ByteIO.h"

namespace {

// Locale-independent (the decimal point stays a point whatever the
// operator's locale), unlike the C library's printf.
template <typename... Args> QByteArray fmt(const char* format, Args... args)
{
    // The arguments pass through C varargs, so their types must match the format; hence the casts
    // to long long wherever %lld is used.
    return QString::asprintf(format, args...).toLatin1();
}

// Rounded and clamped, so NaN or absurd inputs still give well-formed text.
qint64 roundedClamped(double v, qint64 lo, qint64 hi)
{
    // Infinity also gives 0 here, not the nearer bound.
    if (!std::isfinite(v))
        return 0;
    // Clamping comes first because llround has no defined result for a value outside its integer
    // range.
    return std::llround(qBound(double(lo), v, double(hi)));
}

bool validSection(int s)
{
    return s >= 0 && s < SensorBlockWriter::kSectionCount;
}

// hhmmss.ss, or hhmmss.sss when centiseconds would lose the time.
QByteArray nmeaTime(TimeOfDay t)
{
    if (!t.isValid())
        return QByteArray();
    QByteArray s = fmt("%02d%02d%02d", t.hour(), t.minute(), t.second());
    const int ms = t.msec();
    // 780 ms prints ".78", 785 ms ".785" and 5 ms ".005".
    if (ms % 10 == 0)
        s += fmt(".%02d", ms / 10);
    else
        s += fmt(".%03d", ms);
    return s;
}

// Degrees and minutes with five decimals, rounded as a whole so 59.999999
// minutes carries into the degrees instead of printing "60.00000".
QByteArray nmeaAngle(double deg, int degreeDigits)
{
    // The sign is dropped here; gga() carries it in the hemisphere letter. 30.5 degrees gives
    // 183000000 units, which split into 30 degrees and a remainder of 3000000, printed as
    // "3030.00000" with two degree digits.
    const qint64 units = roundedClamped(std::fabs(deg) * 60.0 * 1e5, 0, 180LL * 60 * 100000);
    const qint64 perDegree = 60LL * 100000LL;
    const qint64 d = units / perDegree;
    const qint64 rem = units % perDegree;
    return fmt("%0*lld%02lld.%05lld", degreeDigits, static_cast<long long>(d), static_cast<long long>(rem / 100000),
        static_cast<long long>(rem % 100000));
}

// Sign character (' ' or '-') and four digits, clamped to 9999.
QByteArray signedFour(double v)
{
    qint64 n = roundedClamped(v, -9999, 9999);
    // The sign is taken after rounding, so -0.4 prints as " 0000" and not "-0000".
    const char sign = n < 0 ? '-' : ' ';
    n = qMin<qint64>(std::llabs(n), 9999);
    return QByteArray(1, sign) + fmt("%04lld", static_cast<long long>(n));
}

} // namespace

void SensorBlockWriter::addRecord(Section s, const SensorTimeTag& tag, const QByteArray& text)
{
    if (validSection(s))
        sections_[s] += record(tag, text);
}

void SensorBlockWriter::addRawBytes(Section s, const QByteArray& bytes)
{
    if (validSection(s))
        sections_[s] += bytes;
}

QByteArray SensorBlockWriter::block() const
{
    int total = kLeadBytes;
    for (const QByteArray& s : sections_)
        total += 4 + s.size();
    QByteArray out;
    out.reserve(total);
    out.append(kLeadBytes, '\0');
    // An empty section still gets its zero length word, so a block without records is 28 bytes
    // long and the later sections keep their place.
    for (const QByteArray& s : sections_) {
        le::append<qint32>(out, s.size());
        out += s;
    }
    return out;
}

QByteArray SensorBlockWriter::section(Section s) const
{
    return validSection(s) ? sections_[s] : QByteArray();
}

bool SensorBlockWriter::isEmpty() const
{
    for (const QByteArray& s : sections_)
        if (!s.isEmpty())
            return false;
    return true;
}

void SensorBlockWriter::clear()
{
    for (QByteArray& s : sections_)
        s.clear();
}

QByteArray SensorBlockWriter::record(const SensorTimeTag& tag, const QByteArray& text)
{
    QByteArray r;
    r.reserve(12 + text.size() + 4);
    le::append<qint32>(r, tag.ppsCount);
    le::append<qint32>(r, tag.tagSpare);
    le::append<qint32>(r, tag.ppsMillisecond);
    r += text;
    r += delimiter();
    return r;
}

QByteArray SensorBlockWriter::delimiter()
{
    return QByteArray("\r\n\xEE\xEE", 4);
}

QByteArray SensorBlockWriter::withChecksum(const QByteArray& body)
{
    quint8 x = 0;
    for (char c : body)
        x ^= quint8(c);
    return '$' + body + '*' + fmt("%02X", x);
}

QByteArray SensorBlockWriter::gga(TimeOfDay utc, double latitudeDeg, double longitudeDeg, int quality, int satellites,
    double hdop, double altitudeM, double geoidSeparationM)
{
    QByteArray b = "GPGGA,";
    b += nmeaTime(utc) + ',';
    b += nmeaAngle(latitudeDeg, 2) + (latitudeDeg < 0 ? ",S," : ",N,");
    b += nmeaAngle(longitudeDeg, 3) + (longitudeDeg < 0 ? ",W," : ",E,");
    b += QByteArray::number(quality) + ',';
    b += fmt("%02d,", satellites);
    b += fmt("%.1f,", hdop);
    b += fmt("%.2f,M,", altitudeM);
    b += fmt("%.2f,M,,", geoidSeparationM);
    return withChecksum(b);
}

QByteArray SensorBlockWriter::hdt(double headingDeg)
{
    double h = std::isfinite(headingDeg) ? std::fmod(headingDeg, 360.0) : 0.0;
    // fmod keeps the sign of its input: -10 stays -10 until this turns it into 350.
    if (h < 0)
        h += 360.0;
    QByteArray v = fmt("%06.2f", h);
    // 359.996 passes the numeric wrap but rounds to "360.00", so the text is checked as well.
    if (v == "360.00")
        v = "000.00";
    return withChecksum("GPHDT," + v + ",T");
}

QByteArray SensorBlockWriter::zda(const QDateTime& utc)
{
    QByteArray b = "GPZDA,";
    if (utc.isValid()) {
        const QDate d = utc.date();
        b += nmeaTime(TimeOfDay::fromQTime(utc.time()));
        b += fmt(",%02d,%02d,%04d,00,00", d.day(), d.month(), d.year());
    } else {
        // Five commas leave the same six fields as the valid case, all empty.
        b += ",,,,,";
    }
    return withChecksum(b);
}

QByteArray SensorBlockWriter::tss1(
    double heaveM, double rollDeg, double pitchDeg, double horizontalAccel, double verticalAccel)
{
    const int xx = int(roundedClamped(std::fabs(horizontalAccel) * 100.0 / 3.83, 0, 0xFF));
    // The mask keeps the low 16 bits of a negative value: -1 m/s^2 is -1600 steps and prints as
    // F9C0. Without it %04X would print eight digits.
    const int aaaa = int(roundedClamped(verticalAccel * 100.0 / 0.0625, -0x8000, 0x7FFF)) & 0xFFFF;
    QByteArray s = fmt(":%02X%04X ", xx, aaaa);
    s += signedFour(heaveM * 100.0);
    s += 'F';
    s += signedFour(rollDeg * 100.0);
    s += ' ';
    s += signedFour(pitchDeg * 100.0);
    return s; // 25 characters
}

QByteArray SensorBlockWriter::soundVelocity(double metresPerSecond)
{
    return fmt(" %.2f", metresPerSecond);
}
