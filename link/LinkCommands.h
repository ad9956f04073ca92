#pragma once
// The commands the program sends to the sonar head and the version reply it
// gets back. Plain functions of a settings snapshot, so the bytes can be
// checked without a socket.

#include <QByteArray>
#include <QString>
#include <QVector>

// Everything the operator can change that goes into a command. The window
// writes it on its thread, the link reads one consistent copy per command.
struct LinkSettings
{
    qint32 absorption = 15; // dB/km, TVG aefa
    qint32 spreading = 15;  // TVG kuozhan
    qint32 gain = 0;        // dB, TVG OffsetdB
    qint32 poseBaud = 115200;
    qint32 ggaBaud = 19200;
    qint32 zdaBaud = 19200;
    qint32 headingBaud = 19200;
    qint32 velBaud = 9600;
    qint32 range = 5; // metres
    qint32 pulseLength = 50;
    qint32 transmitPower = 220;
    bool autoGain = false;
    qint32 maxTvgCode = 41414;
    float maxGain = 80.0f;
    qint32 caValue = 50; // degrees
    float bsdValue = -20.0f;
};

struct SonarVersions
{
    QString fpgaVersion = QStringLiteral("0.0.0");
    QString spartanVersion = QStringLiteral("0.0.0");
    QString linuxVersion = QStringLiteral("0.0.0");
};

namespace linkcmd {

inline constexpr int kSenorCommandBytes = 44;
inline constexpr int kSonarCommandBytes = 1268;
inline constexpr int kTvgPoints = 600;
inline constexpr int kVersionReplyBytes = 132;
inline constexpr char kVersionMark[] = "<<SS";

// Baud code of the sensor ports; the code itself when islow, else code x 16.
uchar GetBaundRateByte(int baundrate, bool islow);

// "<<SE": sentence keys and baud codes of the five sensor ports, 44 bytes.
QByteArray senorCommand(const LinkSettings& s);
// "<<SP" with the given TVG codes (600 expected; missing ones are 0), 1268 bytes.
QByteArray sonarCommand(const LinkSettings& s, const QVector<quint16>& tvg);
QByteArray beginBeamDataCommand(); // "<<BR"
QByteArray okBeamDataCommand();    // "<<OK"
QByteArray endBeamDataCommand();   // "<<ER"

// Decodes a version reply ("<<SS" + 128 bytes); groups beyond the end read as 0.
SonarVersions decodeVersionReply(const QByteArray& reply);

} // namespace linkcmd
