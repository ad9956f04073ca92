/*
 * Splits a raw byte stream into head commands, decodes their binary fields, and builds the replies
 * and default settings. CommandParser keeps unfinished input in buffer_ between calls and collects
 * complaints in problems_, which stay there until takeProblems() hands them over. feed() checks
 * only the framing: marker, length and trailer. The bytes it returns start at the marker, and the
 * decode functions read their fields at fixed offsets from there, testing size and trailer again
 * so that they also work on their own. The TVG codes produced for default settings use the same
 * 600-entry table that a decoded "<<SP" fills.
 */
#include "HeadCommands.h"

#include <cmath>

#include "ByteIO.h"

namespace sim {

namespace {

const QByteArray kEnd("ED>>");
const QByteArray kUpgradeEnd("UD>>");

} // namespace

// Drops n bytes from the front, or the whole buffer if it is shorter. An empty reason drops them
// without recording a problem.
void CommandParser::skip(int n, const QString& why)
{
    if (!why.isEmpty())
        problems_ << why;
    buffer_.remove(0, qMin(n, buffer_.size()));
}

void CommandParser::reject(const QString& why)
{
    // Resume at the next "<<" after the rejected marker, as one problem.
    problems_ << why;
    // The search starts at 1, not 2, because markers can overlap: in "<<<SP" the rejected marker
    // is "<<<S", and the real command begins at its second '<'.
    const int next = buffer_.indexOf("<<", 1);
    if (next > 0)
        buffer_.remove(0, next);
    else
        buffer_.remove(0, buffer_.endsWith('<') ? buffer_.size() - 1 : buffer_.size());
}

// Returns the commands completed by these bytes, possibly none or several. An incomplete command
// stays at the front of buffer_, and each later call examines it again from its marker.
QVector<HeadCommand> CommandParser::feed(const QByteArray& bytes)
{
    buffer_ += bytes;
    QVector<HeadCommand> out;
    for (;;) {
        // Resynchronise on the next "<<"; a lone trailing '<' may be half of one.
        if (!buffer_.startsWith("<<")) {
            const int next = buffer_.indexOf("<<");
            if (next < 0) {
                const int keep = buffer_.endsWith('<') ? 1 : 0;
                if (buffer_.size() > keep)
                    skip(buffer_.size() - keep,
                        QString("ignored %1 bytes outside any command").arg(buffer_.size() - keep));
                return out;
            }
            skip(next, QString("ignored %1 bytes outside any command").arg(next));
        }
        if (buffer_.size() < cmd::kMarkerBytes)
            return out;
        const QByteArray marker = buffer_.left(cmd::kMarkerBytes);
        int length = 0;
        HeadCommand::Kind kind = HeadCommand::Confirm;
        if (marker == "<<SE") {
            kind = HeadCommand::SensorConfig;
            length = cmd::kSensorConfigBytes;
        } else if (marker == "<<SP") {
            kind = HeadCommand::SonarParameters;
            length = cmd::kSonarParametersBytes;
        } else if (marker == "<<BR") {
            kind = HeadCommand::BeginBeamData;
            length = cmd::kMarkerBytes;
        } else if (marker == "<<OK") {
            kind = HeadCommand::Confirm;
            length = cmd::kMarkerBytes;
        } else if (marker == "<<ER") {
            kind = HeadCommand::EndBeamData;
            length = cmd::kMarkerBytes;
        } else if (marker == "<<UP") {
            kind = HeadCommand::Upgrade;
            // Marker and name length take 8 bytes; the length cannot be read before they are in.
            if (buffer_.size() < 8)
                return out;
            const quint32 n = le::u32(buffer_, 4);
            // Checked before waiting for more input, since a corrupt length would otherwise hold
            // the parser waiting for bytes that never come, and could overflow the int sums below.
            if (n == 0 || n > quint32(cmd::kMaxUpgradeName)) {
                reject(QString("\"<<UP\" with a file name length of %1 ignored").arg(n));
                continue;
            }
            if (buffer_.size() < int(12 + n))
                return out;
            const quint32 m = le::u32(buffer_, 8 + n);
            if (m > quint32(cmd::kMaxUpgradeAddress)) {
                reject(QString("\"<<UP\" with an address length of %1 ignored").arg(m));
                continue;
            }
            // Layout is marker, name length, name, address length, address, trailer. With n = 9
            // and m = 4 the address length is at 17, the address at 21, the trailer at 25, and the
            // total is 29.
            length = int(16 + n + m);
        } else {
            reject(QString("unknown command \"%1\" ignored").arg(QString::fromLatin1(marker.toHex(' '))));
            continue;
        }
        if (buffer_.size() < length)
            return out;
        const QByteArray trailer = kind == HeadCommand::Upgrade ? kUpgradeEnd : kEnd;
        // Commands that are only a marker have no trailer to test. On a mismatch the stated length
        // is not trusted: reject() moves just to the next "<<", so a command starting inside the
        // supposed span is still found.
        if (length > cmd::kMarkerBytes && buffer_.mid(length - 4, 4) != trailer) {
            reject(QString("\"%1\" without its \"%2\" trailer at byte %3 ignored")
                       .arg(QString::fromLatin1(marker), QString::fromLatin1(trailer))
                       .arg(length - 4));
            continue;
        }
        out.append(HeadCommand { kind, buffer_.left(length) });
        buffer_.remove(0, length);
    }
}

// Empties the buffer and returns how many bytes were lost; a problem is recorded only if there
// were some.
int CommandParser::discardPending()
{
    const int n = buffer_.size();
    if (n > 0)
        problems_ << QString("incomplete command \"%1\" of %2 bytes dropped")
                         .arg(QString::fromLatin1(buffer_.left(4).toHex(' ')))
                         .arg(n);
    buffer_.clear();
    return n;
}

QStringList CommandParser::takeProblems()
{
    // The swap leaves problems_ empty, so each problem is reported once.
    QStringList p;
    p.swap(problems_);
    return p;
}

// The code is the index into the table, which is not in ascending order. Codes outside 0..10 give
// 0; a four-bit field can hold up to 15.
int baudRateOfCode(int code)
{
    static const int rates[] = { 9600, 19200, 38400, 115200, 1200, 2400, 4800, 14400, 56000, 57600, 128000 };
    return code >= 0 && code < 11 ? rates[code] : 0;
}

bool decodeSensorConfig(const QByteArray& c, SensorPortConfig* out, QString* error)
{
    if (c.size() != cmd::kSensorConfigBytes || !c.startsWith("<<SE") || c.mid(40, 4) != kEnd) {
        *error = QString("\"<<SE\" of %1 bytes is malformed").arg(c.size());
        return false;
    }
    // Each code is one nibble, stored without a range check. A byte 38 of 0x31 gives heading code
    // 3 and pose code 1; the low nibble of byte 37 is ignored.
    const quint8 b37 = quint8(c[37]), b38 = quint8(c[38]), b39 = quint8(c[39]);
    out->velBaudCode = b37 >> 4;
    out->headingBaudCode = b38 >> 4;
    out->poseBaudCode = b38 & 0x0F;
    out->ggaBaudCode = b39 >> 4;
    out->zdaBaudCode = b39 & 0x0F;
    return true;
}

// Fills *out only after every check has passed, so a rejected command leaves the previous settings
// intact. Range is the only value checked; the others are taken as received.
bool decodeSonarParameters(const QByteArray& c, AcquisitionSettings* out, QString* error)
{
    if (c.size() != cmd::kSonarParametersBytes || !c.startsWith("<<SP") || c.mid(1264, 4) != kEnd) {
        *error = QString("\"<<SP\" of %1 bytes is malformed").arg(c.size());
        return false;
    }
    const qint32 range = le::i32(c, 8);
    if (range < 1 || range > cmd::kMaxRange) {
        *error = QString("\"<<SP\" with a range of %1 m ignored (1..300)").arg(range);
        return false;
    }
    AcquisitionSettings a;
    a.range = range;
    a.gain = le::i32(c, 12);
    a.absorption = le::i32(c, 16);
    a.spreading = le::i32(c, 20);
    // The 600 two-byte codes occupy bytes 24 to 1223, right up to the transmit power at 1224.
    for (int j = 0; j < cmd::kTvgPoints; ++j)
        a.tvg[size_t(j)] = le::u16(c, 24 + 2 * j);
    a.transmitPower = le::i32(c, 1224);
    a.pulseLength = le::i32(c, 1232);
    *out = a;
    return true;
}

bool decodeUpgrade(const QByteArray& c, UpgradeRequest* out, QString* error)
{
    const quint32 n = le::u32(c, 4);
    // The size must cover the name and the second length field before that field is read at 8 + n.
    if (!c.startsWith("<<UP") || n == 0 || n > quint32(cmd::kMaxUpgradeName) || c.size() < int(16 + n)) {
        *error = "\"<<UP\" is malformed";
        return false;
    }
    const quint32 m = le::u32(c, 8 + n);
    // With both lengths known the size must match exactly, so surplus bytes are refused too.
    if (m > quint32(cmd::kMaxUpgradeAddress) || c.size() != int(16 + n + m) || !c.endsWith(kUpgradeEnd)) {
        *error = "\"<<UP\" is malformed";
        return false;
    }
    out->fileName = c.mid(8, int(n));
    out->address = c.mid(int(12 + n), int(m));
    return true;
}

namespace {

// Eight decimal digits stored as binary-coded decimal, most significant first.
void putDecimalGroup(QByteArray& r, int offset, qint64 value)
{
    // Pads to eight digits and keeps the lowest eight of a longer number: 2000 becomes "00002000",
    // stored as bytes 00 00 20 00.
    const QByteArray digits = QByteArray::number(value).rightJustified(8, '0').right(8);
    for (int i = 0; i < 4; ++i)
        r[offset + i] = char(((digits[2 * i] - '0') << 4) | (digits[2 * i + 1] - '0'));
}

// Writes at most four bytes; a shorter string leaves the rest of the group unchanged.
void putHexGroup(QByteArray& r, int offset, const QString& hex)
{
    const QByteArray b = QByteArray::fromHex(hex.toLatin1());
    for (int i = 0; i < 4 && i < b.size(); ++i)
        r[offset + i] = b[i];
}

} // namespace

// A version string that does not split into exactly the expected number of parts leaves its groups
// zero, and the reply keeps its full length.
QByteArray buildVersionReply(const HeadVersions& v)
{
    QByteArray r(cmd::kVersionReplyBytes, '\0');
    r.replace(0, 4, "<<SS");
    const QStringList f = v.fpga.split('-');
    if (f.size() == 4) {
        putDecimalGroup(r, 4, f[0].toLongLong());
        putDecimalGroup(r, 8, f[1].toLongLong());
        putDecimalGroup(r, 12, f[2].toLongLong() * 100); // read back divided by 100
        putHexGroup(r, 16, f[3]);
    }
    putHexGroup(r, 20, v.spartan);
    const QStringList l = v.linuxVersion.split('-');
    if (l.size() == 6) {
        putDecimalGroup(r, 36, l[0].toLongLong());
        putDecimalGroup(r, 40, l[1].toLongLong());
        putDecimalGroup(r, 44, l[2].toLongLong() * 100);
        // The fourth part goes to offset 52 and the fifth to 48, so these two are not in string
        // order.
        putDecimalGroup(r, 52, l[3].toLongLong());
        putHexGroup(r, 48, l[4]);
        putHexGroup(r, 56, l[5]);
    }
    return r;
}

// Twelve bytes: marker, a 32-bit 1 or 0, and the upgrade trailer.
QByteArray buildUpgradeAnswer(bool success)
{
    QByteArray r("<<UP");
    le::append<qint32>(r, success ? 1 : 0);
    r += kUpgradeEnd;
    return r;
}

std::array<quint16, 600> plainTvgCodes(int absorptionDbKm, int spreading, int gainDb)
{
    std::array<quint16, 600> codes {};
    double held = 0.0;
    for (int j = 0; j < cmd::kTvgPoints; ++j) {
        double g;
        if (j < 400) {
            const double t = j + 1;
            // Entry j stands for j + 1 ms of two-way time, and at 1500 m/s each ms is 0.75 m of
            // range. The factor 0.0015 is the two-way path of 1.5 m per ms in km.
            const double r = 0.75 * t;
            g = spreading * std::log10(r) + 0.0015 * absorptionDbKm * t;
            // Kept before the gain is added, so entries from 400 on repeat the 300 m value and
            // receive the gain once.
            held = g;
        } else {
            g = held;
        }
        // Near range the logarithm is negative and clamps to 0. With spreading 20, absorption 50
        // and no gain, entry 399 is 49.54 + 30 = 79.54 dB, code 38776.
        g = qBound(0.0, g + gainDb, 80.0);
        codes[size_t(j)] = quint16(qMin(41414, int(g * 39000.0 / 80.0)));
    }
    return codes;
}

// The table is computed from the same gain, absorption and spreading that are stored beside it, so
// the two agree.
AcquisitionSettings defaultAcquisition(const SimOptions& o)
{
    AcquisitionSettings a;
    a.range = o.range;
    a.gain = o.gainDb;
    a.absorption = o.absorptionDbKm;
    a.spreading = o.spreading;
    a.transmitPower = 220;
    a.pulseLength = 50;
    a.tvg = plainTvgCodes(o.absorptionDbKm, o.spreading, o.gainDb);
    return a;
}

} // namespace sim
