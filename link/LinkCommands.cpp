/*
 * Packs a settings snapshot into fixed-layout byte commands and unpacks the version reply into
 * display strings. Both long commands start as zero-filled arrays, then get a four-byte opening
 * mark, fields at fixed offsets and a closing mark, so bytes not written stay zero. Version
 * decoding goes through two helpers: one yields raw hex digits, the other turns those digits into
 * a number. Nothing is kept between calls, so order does not matter.
 */
#include "LinkCommands.h"

#include "ByteIO.h"

namespace linkcmd {

uchar GetBaundRateByte(int baundrate, bool islow)
{
    int code = 11;
    switch (baundrate) {
    case 9600:
        code = 0;
        break;
    case 19200:
        code = 1;
        break;
    case 38400:
        code = 2;
        break;
    case 115200:
        code = 3;
        break;
    case 1200:
        code = 4;
        break;
    case 2400:
        code = 5;
        break;
    case 4800:
        code = 6;
        break;
    case 14400:
        code = 7;
        break;
    case 56000:
        code = 8;
        break;
    case 57600:
        code = 9;
        break;
    case 128000:
        code = 10;
        break;
    default:
        code = 11;
        break;
    }
    // Codes run from 0 to 11 and fit in four bits, so a shifted and an unshifted code can share
    // one byte without overlapping.
    return uchar(islow ? code : code * 16);
}

QByteArray senorCommand(const LinkSettings& s)
{
    // Sentence keys: two start characters, then CR LF, written in reverse;
    // 0xFF matches any character.
    static const uchar keys[20] = { 0x0A, 0x0D, 0x47, 0x24, 0x0A, 0x0D, 0x47, 0x24, 0x0A, 0x0D, 0xFF, 0x24, 0x0A, 0x0D,
        0xFF, 0x3A, 0x0A, 0x0D, 0xFF, 0x20 };
    // The keys end at byte 23, so bytes 24 to 36 keep this zero fill.
    QByteArray c(kSenorCommandBytes, '\0');
    std::memcpy(c.data(), "<<SE", 4);
    std::memcpy(c.data() + 4, keys, sizeof keys);
    c[37] = char(GetBaundRateByte(s.velBaud, false));
    // With heading at 19200 and pose at 115200 this is 16 + 3, or 0x13.
    c[38] = char(GetBaundRateByte(s.headingBaud, false) + GetBaundRateByte(s.poseBaud, true));
    c[39] = char(GetBaundRateByte(s.ggaBaud, false) + GetBaundRateByte(s.zdaBaud, true));
    std::memcpy(c.data() + 40, "ED>>", 4);
    return c;
}

QByteArray sonarCommand(const LinkSettings& s, const QVector<quint16>& tvg)
{
    QByteArray c(kSonarCommandBytes, '\0');
    std::memcpy(c.data(), "<<SP", 4);
    le::put<qint32>(c, 4, 1);
    le::put<qint32>(c, 8, s.range);
    le::put<qint32>(c, 12, s.gain);
    le::put<qint32>(c, 16, s.absorption);
    le::put<qint32>(c, 20, s.spreading);
    // Codes past the 600th are ignored; the table would otherwise run into the field at 24 + 2 *
    // 600 = 1224.
    for (int j = 0; j < kTvgPoints && j < tvg.size(); ++j)
        le::put<quint16>(c, 24 + 2 * j, tvg[j]);
    le::put<qint32>(c, 1224, s.transmitPower);
    le::put<qint32>(c, 1228, 0);
    le::put<qint32>(c, 1232, s.pulseLength);
    le::put<qint32>(c, 1236, 63);
    le::put<qint32>(c, 1240, 1);
    // Bytes 1244 to 1259 are left at zero.
    le::put<qint32>(c, 1260, 0);
    std::memcpy(c.data() + 1264, "ED>>", 4);
    return c;
}

QByteArray beginBeamDataCommand()
{
    return QByteArrayLiteral("<<BR");
}
QByteArray okBeamDataCommand()
{
    return QByteArrayLiteral("<<OK");
}
QByteArray endBeamDataCommand()
{
    return QByteArrayLiteral("<<ER");
}

// Four bytes as eight hex digits, the way the head stores its version words.
static QString hexGroup(const QByteArray& r, int offset)
{
    // An offset past the end gives an empty array, which the padding turns into eight zeros.
    QByteArray g = r.mid(offset, 4);
    if (g.size() < 4)
        g.append(QByteArray(4 - g.size(), '\0'));
    return QString::fromLatin1(g.toHex());
}

// The digits are binary-coded decimal; a group with a non-decimal digit reads 0.
static qint64 decimalGroup(const QByteArray& r, int offset)
{
    const QString digits = hexGroup(r, offset);
    qint64 v = 0;
    for (QChar ch : digits) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return 0;
        // Bytes 00 00 20 19 become "00002019" and end as 2019.
        v = v * 10 + (ch.unicode() - '0');
    }
    return v;
}

SonarVersions decodeVersionReply(const QByteArray& r)
{
    SonarVersions v;
    const QString dash = QStringLiteral("-");
    // The integer division drops the last two digits of the third group: 1530 shows as 15.
    v.fpgaVersion = QString::number(decimalGroup(r, 4)) + dash + QString::number(decimalGroup(r, 8)) + dash
        + QString::number(decimalGroup(r, 12) / 100) + dash + hexGroup(r, 16);
    v.spartanVersion = hexGroup(r, 20);
    // The group at 52 is printed before the one at 48, so the text does not follow byte order.
    v.linuxVersion = QString::number(decimalGroup(r, 36)) + dash + QString::number(decimalGroup(r, 40)) + dash
        + QString::number(decimalGroup(r, 44) / 100) + dash + QString::number(decimalGroup(r, 52)) + dash
        + hexGroup(r, 48) + dash + hexGroup(r, 56);
    return v;
}

} // namespace linkcmd
