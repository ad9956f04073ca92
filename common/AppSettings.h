#pragma once
// "config.ini" in the working directory holds the operator's settings. The
// sonar's address and port are settings too; tests and scripts write
// 127.0.0.1 into them before anything connects.
//
// One table holds every key with its type and its default; the window, the
// headless modes and the tests all read through it. PanelValues is what the
// operator's panels hold, read from the file by the control bindings
// (processing/PanelApply.h: panelbinding::load) or filled from the controls
// (the window); the hub and the link take it as one copy.

#include <QList>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

namespace appsettings {

// Flag: an integer, on when non-zero. Int: a whole number ("20.0" too).
enum class SettingType { Text, Int, Double, Flag };

struct SettingKey
{
    const char* key;
    SettingType type;
    const char* defaultText; // as written into a new config.ini
    // Written with the defaults at first start (the window's keys); the
    // others are optional keys for unattended use.
    bool writtenAtFirstStart;
    // Numbers: the accepted range, the controls' own where a control shows
    // the value. Ignored for text.
    double minimum = 0.0;
    double maximum = 0.0;
    // When set, only these values (the sensor ports' baud rates).
    const int* choices = nullptr;
    int choiceCount = 0;
};

// Keys, in the order a first start writes them.
inline constexpr const char* kProjectFolderKey = "ProjSetting/Proj";
inline constexpr const char* kRecordFolderKey = "ProjSetting/ProjSave";
inline constexpr const char* kRemoteAddressKey = "IPConfig/RemoteIPAdress";
inline constexpr const char* kRemotePortKey = "IPConfig/RemotePort";
inline constexpr const char* kAutoRangeKey = "SonarPara/AutoRange";
inline constexpr const char* kRangeKey = "SonarPara/Range";
inline constexpr const char* kAbsorbKey = "SonarPara/Absorb";
inline constexpr const char* kGainKey = "SonarPara/Gain";
inline constexpr const char* kSpreadKey = "SonarPara/Spread";
inline constexpr const char* kAutoVelKey = "SonarPara/AutoVel";
inline constexpr const char* kVelKey = "SonarPara/Vel";
inline constexpr const char* kPulseKey = "SonarPara/Pluse";
inline constexpr const char* kBeamNumKey = "SonarPara/BeamNum";
inline constexpr const char* kSurveyModeKey = "ProcessPara/SurveyMode";
inline constexpr const char* kSetQualityKey = "ProcessPara/SetQuality";
inline constexpr const char* kQualityKey = "ProcessPara/Quality";
inline constexpr const char* kSetRatioKey = "ProcessPara/SetRatio";
inline constexpr const char* kRatioKey = "ProcessPara/Ratio";
inline constexpr const char* kSetReduceKey = "ProcessPara/SetReduce";
inline constexpr const char* kReduceKey = "ProcessPara/Reduce";
inline constexpr const char* kBeamAngleKey = "ProcessPara/BeamAngle";
inline constexpr const char* kFilterStrengthKey = "ProcessPara/FilterStrength";
inline constexpr const char* kRollStableKey = "ProcessPara/RollStable";
inline constexpr const char* kGgaBaudKey = "SenorBaudrate/GGA";
inline constexpr const char* kZdaBaudKey = "SenorBaudrate/ZDA";
inline constexpr const char* kPoseBaudKey = "SenorBaudrate/Pose";
inline constexpr const char* kHeadingBaudKey = "SenorBaudrate/Heading";
inline constexpr const char* kVelBaudKey = "SenorBaudrate/Vel";
// Waits of the headless survey, milliseconds (tests shorten them).
inline constexpr const char* kConnectTimeoutKey = "Survey/ConnectTimeoutMs";
inline constexpr const char* kCommandTimeoutKey = "Survey/CommandTimeoutMs";
inline constexpr const char* kCommandPauseKey = "Survey/CommandPauseMs";
inline constexpr const char* kDisconnectTimeoutKey = "Survey/DisconnectTimeoutMs";
// How long the headless survey lets the hub finish its queue at the end.
inline constexpr const char* kDrainTimeoutKey = "Survey/DrainTimeoutMs";
// Where the array and the antenna sit (common/Installation.h), read by the
// soundings; every key defaults to 0.
inline constexpr const char* kTransducerXKey = "Installation/TransducerX";
inline constexpr const char* kTransducerYKey = "Installation/TransducerY";
inline constexpr const char* kTransducerZKey = "Installation/TransducerZ";
inline constexpr const char* kAntennaXKey = "Installation/AntennaX";
inline constexpr const char* kAntennaYKey = "Installation/AntennaY";
inline constexpr const char* kAntennaZKey = "Installation/AntennaZ";
inline constexpr const char* kTransducerRollKey = "Installation/TransducerRoll";
inline constexpr const char* kTransducerPitchKey = "Installation/TransducerPitch";
inline constexpr const char* kTransducerHeadingKey = "Installation/TransducerHeading";
inline constexpr const char* kWaterlineKey = "Installation/Waterline";
// 0 picks the zone from the first position; 1..60 a northern zone,
// -1..-60 a southern one.
inline constexpr const char* kUtmZoneKey = "Soundings/UtmZone";
// Sound-velocity profile file of the window's coverage map; empty: straight rays.
inline constexpr const char* kSvpFileKey = "Soundings/SvpFile";

inline constexpr quint16 kDefaultRemotePort = 8000;
QString defaultRemoteAddress();

// Every key; find() gives null for a key not in the table.
const SettingKey* settingsTable(int* count);
const SettingKey* find(const char* key);

// A stored value the table does not accept.
struct SettingProblem
{
    QString file;     // the settings file, absolute
    QString key;      // "Group/Key"
    QString value;    // as stored
    QString why;      // "not a number", "outside 0..25" ...
    QString fallback; // the default used instead
    // One line naming file, group, key and value.
    QString text() const;
};

// The one reader of "config.ini": every value is parsed strictly and
// checked against the table. A missing key gives the table's default; an
// unacceptable one gives the default too and is reported once per process
// (file, key and value) on the "sonar.settings" log. The window and the
// headless modes read through these alone.
QVariant value(const QSettings& s, const char* key);
int intValue(const QSettings& s, const char* key);
double doubleValue(const QSettings& s, const char* key);
bool flagValue(const QSettings& s, const char* key);
QString textValue(const QSettings& s, const char* key);

// For values that must not fall back (the soundings' installation): the
// stored number, the default when the key is missing, or nothing with
// `problem` filled when the stored value is not acceptable.
std::optional<double> strictNumber(const QSettings& s, const char* key, SettingProblem* problem);

// Every stored value of the table's keys that is not acceptable.
QList<SettingProblem> check(const QSettings& s);

// Writes every first-start default, group by group.
void writeDefaults(QSettings& s);

// An existing file made whole: each first-start key that is missing or not
// acceptable gets its default written back. Returns the values replaced.
QList<SettingProblem> restoreDefaults(QSettings& s);

// Range table: index 0..15 -> 5 .. 300 m; -1 outside.
inline constexpr int kRangeCount = 16;
int rangeMetres(int index);

// The pulse rule: the pulse length the sonar is sent (its own unit) for the
// pulse entry ("短脉宽", "中等脉宽", "长脉宽") and the range in metres.
enum class PulseChoice { Short = 0, Middle = 1, Long = 2 };
inline constexpr int kShortPulse = 50;
int pulseLength(PulseChoice choice, int rangeMetres);

// "ProcessPara/FilterStrength" -> combo index ("Low", "Mid", "High",
// "Close") -> the detection parameter.
int filterStrengthIndex(int setting);
float filterStrengthFactor(int index);

// Absolute path of "config.ini" in the current working directory.
QString configFilePath();
std::unique_ptr<QSettings> openConfig();

struct SonarEndpoint
{
    QString host;
    quint16 port = kDefaultRemotePort;
};

SonarEndpoint sonarEndpoint(const QSettings& s);
void setSonarEndpoint(QSettings& s, const SonarEndpoint& e);

// The panel values a new link or playback gets, in one copy.
struct PanelValues
{
    int rangeMetres = 5;
    int gain = 0;
    int absorption = 15;
    int spreading = 15;
    int pulseLength = kShortPulse;
    bool autoVelocity = true;
    float soundVelocity = 1500.0f; // manual; used only inside 1200..1900
    int surveyMode = 1;            // 1 equal angle, 2 equal distance
    float qualityThreshold = 20.0f;
    bool qualityFilter = true;
    int contrast = 2;            // 1..5; the detection gets x 0.2
    int filterStrengthIndex = 0; // filterStrengthIndex()
    bool rollStabilisation = true;
    float swathAngle = 140.0f;
    int beamCount = 256;
    float sidelobeElimination = 0.2f;
    bool depthGate = false;
    float depthGateMin = 0.0f;
    float depthGateMax = 300.0f;
    int ggaBaud = 19200;
    int zdaBaud = 19200;
    int poseBaud = 38400;
    int headingBaud = 38400;
    int velBaud = 9600;
    int transmitPower = 220;
    bool autoGain = false;
    bool autoRange = false;
    bool sonarImage = true; // the fan's echo image
    int timeOffsetMs = 0;   // sensor time offset
    int sideScanSelection = 0;
    // The detection's half angles: half the swath, or where the operator
    // dragged the fan's handles.
    float leftHalfAngle = 70.0f;
    float rightHalfAngle = 70.0f;
};

} // namespace appsettings
