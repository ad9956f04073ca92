#include "AppSettings.h"

#include <QDir>
#include <cstring>

namespace appsettings {

namespace {

constexpr SettingKey kTable[] = {
    { kProjectFolderKey, SettingType::Text, "D:", true },
    { kRecordFolderKey, SettingType::Text, "D:", true },
    { kRemoteAddressKey, SettingType::Text, "192.168.4.101", true },
    { kRemotePortKey, SettingType::Int, "8000", true },
    { kAutoRangeKey, SettingType::Int, "0", true },
    { kRangeKey, SettingType::Int, "0", true },
    { kAbsorbKey, SettingType::Int, "15", true },
    { kGainKey, SettingType::Int, "0", true },
    { kSpreadKey, SettingType::Int, "15", true },
    { kAutoVelKey, SettingType::Int, "1", true },
    { kVelKey, SettingType::Double, "1500", true },
    { kPulseKey, SettingType::Int, "0", true },
    { kBeamNumKey, SettingType::Int, "256", true },
    { kSurveyModeKey, SettingType::Int, "1", true },
    { kSetQualityKey, SettingType::Int, "1", true },
    { kQualityKey, SettingType::Int, "20", true },
    { kSetRatioKey, SettingType::Int, "1", true },
    { kRatioKey, SettingType::Int, "2", true },
    { kSetReduceKey, SettingType::Int, "1", true },
    { kReduceKey, SettingType::Double, "0.1", true },
    { kBeamAngleKey, SettingType::Int, "140", true },
    { kFilterStrengthKey, SettingType::Int, "13", true },
    { kRollStableKey, SettingType::Int, "1", true },
    { kGgaBaudKey, SettingType::Int, "19200", true },
    { kZdaBaudKey, SettingType::Int, "19200", true },
    { kPoseBaudKey, SettingType::Int, "38400", true },
    { kHeadingBaudKey, SettingType::Int, "38400", true },
    { kVelBaudKey, SettingType::Int, "9600", true },
    { kConnectTimeoutKey, SettingType::Int, "30000", false },
    { kCommandTimeoutKey, SettingType::Int, "30000", false },
    { kCommandPauseKey, SettingType::Int, "1000", false },
    { kDisconnectTimeoutKey, SettingType::Int, "30000", false },
    { kDrainTimeoutKey, SettingType::Int, "30000", false },
};

constexpr int kRanges[kRangeCount] = { 5, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 125, 150, 200, 250, 300 };

} // namespace

QString defaultRemoteAddress()
{
    return QString::fromLatin1(find(kRemoteAddressKey)->defaultText);
}

const SettingKey* settingsTable(int* count)
{
    if (count)
        *count = int(sizeof kTable / sizeof kTable[0]);
    return kTable;
}

const SettingKey* find(const char* key)
{
    for (const SettingKey& k : kTable)
        if (std::strcmp(k.key, key) == 0)
            return &k;
    return nullptr;
}

QVariant value(const QSettings& s, const char* key)
{
    const SettingKey* k = find(key);
    return s.value(QLatin1String(key), k ? QVariant(QString::fromLatin1(k->defaultText)) : QVariant());
}

int intValue(const QSettings& s, const char* key)
{
    // "20" and "20.0" both read as 20.
    return int(doubleValue(s, key));
}

double doubleValue(const QSettings& s, const char* key)
{
    bool ok = false;
    const double v = value(s, key).toDouble(&ok);
    return ok ? v : 0.0;
}

QString textValue(const QSettings& s, const char* key)
{
    return value(s, key).toString();
}

void writeDefaults(QSettings& s)
{
    for (const SettingKey& k : kTable)
        if (k.writtenAtFirstStart)
            s.setValue(QLatin1String(k.key), QString::fromLatin1(k.defaultText));
}

int rangeMetres(int index)
{
    return (index >= 0 && index < kRangeCount) ? kRanges[index] : -1;
}

int filterStrengthIndex(int setting)
{
    if (setting == 0)
        return 3;
    if (setting < 18)
        return 0; // negative values too
    return setting < 30 ? 1 : 2;
}

float filterStrengthFactor(int index)
{
    switch (index) {
    case 1:
        return 0.18f;
    case 2:
        return 0.30f;
    case 3:
        return 0.0f;
    default:
        return 0.13f;
    }
}

QString configFilePath()
{
    return QDir::current().absoluteFilePath(QStringLiteral("config.ini"));
}

std::unique_ptr<QSettings> openConfig()
{
    return std::make_unique<QSettings>(configFilePath(), QSettings::IniFormat);
}

SonarEndpoint sonarEndpoint(const QSettings& s)
{
    SonarEndpoint e;
    e.host = textValue(s, kRemoteAddressKey).trimmed();
    bool ok = false;
    const int port = value(s, kRemotePortKey).toInt(&ok);
    e.port = (ok && port > 0 && port <= 65535) ? quint16(port) : kDefaultRemotePort;
    if (e.host.isEmpty())
        e.host = defaultRemoteAddress();
    return e;
}

void setSonarEndpoint(QSettings& s, const SonarEndpoint& e)
{
    s.setValue(QLatin1String(kRemoteAddressKey), e.host);
    s.setValue(QLatin1String(kRemotePortKey), int(e.port));
}

PanelValues panelValuesFrom(const QSettings& s)
{
    PanelValues v;
    const int metres = rangeMetres(intValue(s, kRangeKey));
    v.rangeMetres = metres > 0 ? metres : 5;
    v.gain = intValue(s, kGainKey);
    v.absorption = intValue(s, kAbsorbKey);
    v.spreading = intValue(s, kSpreadKey);
    v.autoVelocity = intValue(s, kAutoVelKey) != 0;
    v.soundVelocity = float(doubleValue(s, kVelKey));
    v.surveyMode = intValue(s, kSurveyModeKey) == 2 ? 2 : 1;
    v.qualityThreshold = float(doubleValue(s, kQualityKey));
    v.qualityFilter = intValue(s, kSetQualityKey) != 0;
    v.contrast = intValue(s, kRatioKey);
    v.filterStrengthIndex = filterStrengthIndex(intValue(s, kFilterStrengthKey));
    v.rollStabilisation = intValue(s, kRollStableKey) != 0;
    v.ggaBaud = intValue(s, kGgaBaudKey);
    v.zdaBaud = intValue(s, kZdaBaudKey);
    v.poseBaud = intValue(s, kPoseBaudKey);
    v.headingBaud = intValue(s, kHeadingBaudKey);
    v.velBaud = intValue(s, kVelBaudKey);
    return v;
}

} // namespace appsettings
