#pragma once
// What the head reads from the console and the fixed replies it writes back:
// the command stream cut into commands, the decoded parameter, sensor-port
// and upgrade commands, the version reply and the upgrade answer.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <array>

#include "EchoSynth.h"
#include "SimOptions.h"

namespace sim {

namespace cmd {
inline constexpr int kSensorConfigBytes = 44;
inline constexpr int kSonarParametersBytes = 1268;
inline constexpr int kMarkerBytes = 4;
inline constexpr int kVersionReplyBytes = 132;
inline constexpr int kMaxUpgradeName = 255; // longer names cannot be a TFTP request of ours
inline constexpr int kMaxUpgradeAddress = 64;
inline constexpr int kTvgPoints = 600;
inline constexpr int kMaxRange = 300;
} // namespace cmd

struct HeadCommand
{
    enum Kind { SensorConfig, SonarParameters, BeginBeamData, Confirm, EndBeamData, Upgrade };
    Kind kind = Confirm;
    QByteArray bytes; // the whole command as received
};

// Cuts the console's byte stream into commands. A command that is unknown,
// has the wrong trailer or impossible lengths is reported in problems() and
// skipped up to the next "<<"; it never stops the commands that follow.
class CommandParser
{
public:
    // Appends received bytes and returns the commands completed by them.
    QVector<HeadCommand> feed(const QByteArray& bytes);
    // Bytes of an incomplete command still waiting for the rest.
    int pendingBytes() const { return buffer_.size(); }
    // Drops an incomplete command (the rest never came); returns the bytes dropped.
    int discardPending();
    // Problems found since the last call, for the log.
    QStringList takeProblems();

private:
    void skip(int n, const QString& why);
    void reject(const QString& why);

    QByteArray buffer_;
    QStringList problems_;
};

struct SensorPortConfig
{
    int velBaudCode = 0;
    int headingBaudCode = 0;
    int poseBaudCode = 0;
    int ggaBaudCode = 0;
    int zdaBaudCode = 0;
};

// Baud rate of a code of the sensor command, 0 for code 11 ("any other").
int baudRateOfCode(int code);

bool decodeSensorConfig(const QByteArray& command, SensorPortConfig* out, QString* error);
// Range must be 1..300 m; everything else is taken as sent.
bool decodeSonarParameters(const QByteArray& command, AcquisitionSettings* out, QString* error);

struct UpgradeRequest
{
    QByteArray fileName;
    QByteArray address; // dotted text, may be empty
};
bool decodeUpgrade(const QByteArray& command, UpgradeRequest* out, QString* error);

// "<<SS" and the version groups, 132 bytes.
QByteArray buildVersionReply(const HeadVersions& versions);
// "<<UP", int32 result (1 the whole image arrived, 0 otherwise), "UD>>".
QByteArray buildUpgradeAnswer(bool success);

// The curve the head uses while no console has sent a table:
// g = K*log10(r) + 0.0015*alpha*t + gain dB at point j (t = j + 1,
// r = 0.75*t metres), held from point 400 on, clamped to 0..80 dB,
// code = g*39000/80.
std::array<quint16, 600> plainTvgCodes(int absorptionDbKm, int spreading, int gainDb);
// Acquisition settings from the defaults of the options (range, gain,
// absorption, spreading, power 220, pulse 50) with the plain curve.
AcquisitionSettings defaultAcquisition(const SimOptions& options);

} // namespace sim
