/*
 * Reads and writes the operator's settings through one constexpr table that gives each key its
 * type, default and accepted values. A typed getter finds its table row, lets read() fetch and
 * judge the stored text, and falls back to the row's default when the value is missing or refused.
 * strictNumber() and check() share that judgement but hand the problem to the caller instead of
 * logging it. The later functions turn settings into ranges, pulse lengths, filter factors and the
 * sonar's endpoint. The only state kept between calls is the mutex-guarded set of problems already
 * logged.
 */
#include "AppSettings.h"

#include "Logging.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace appsettings {

namespace {

// The baud rates the sensor check dialog offers.
constexpr int kBaudRates[] = { 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000 };
constexpr int kBaudCount = int(sizeof kBaudRates / sizeof kBaudRates[0]);

// Waits are bounded so that a typo cannot hang a run for days.
constexpr double kMaxWaitMs = 3600000.0;
// Lever arms and waterline in metres, mounting angles in degrees.
constexpr double kMaxLeverArmM = 1000.0;
constexpr double kMaxMountingDeg = 360.0;
// Largest 32-bit int, held as a double so that -kAnyInt - 1.0 gives the smallest one without
// integer overflow.
constexpr double kAnyInt = 2147483647.0;

constexpr SettingKey text(const char* key, const char* def)
{
    return { key, SettingType::Text, def, true };
}

// Keys passing firstStart = false are read like the others, but writeDefaults() and
// restoreDefaults() never put them into the file.
constexpr SettingKey number(
    const char* key, SettingType type, const char* def, double lo, double hi, bool firstStart = true)
{
    return { key, type, def, firstStart, lo, hi };
}

// Accepts each whole number an int can hold, so "2" and "-1" count as on; "true" is not a number
// and yields the default.
constexpr SettingKey flag(const char* key, const char* def)
{
    return { key, SettingType::Flag, def, true, -kAnyInt - 1.0, kAnyInt };
}

// The 0..0 range is never consulted: judge() and rangeText() both test the choices first.
constexpr SettingKey baud(const char* key, const char* def)
{
    return { key, SettingType::Int, def, true, 0.0, 0.0, kBaudRates, kBaudCount };
}

constexpr SettingType I = SettingType::Int;
constexpr SettingType D = SettingType::Double;

// The ranges are those of the controls that show the values.
constexpr SettingKey kTable[] = {
    text(kProjectFolderKey, "D:"),
    text(kRecordFolderKey, "D:"),
    text(kRemoteAddressKey, "192.168.4.101"),
    number(kRemotePortKey, I, "8000", 1, 65535),
    flag(kAutoRangeKey, "0"),
    number(kRangeKey, I, "0", 0, kRangeCount - 1),
    number(kAbsorbKey, I, "15", 0, 120),
    number(kGainKey, I, "0", 0, 25),
    number(kSpreadKey, I, "15", 0, 60),
    flag(kAutoVelKey, "1"),
    number(kVelKey, D, "1500", 1200, 1900),
    number(kPulseKey, I, "0", 0, 2),
    number(kBeamNumKey, I, "256", 64, 256),
    number(kSurveyModeKey, I, "1", 1, 2),
    flag(kSetQualityKey, "1"),
    number(kQualityKey, I, "20", 10, 30),
    flag(kSetRatioKey, "1"),
    number(kRatioKey, I, "2", 1, 5),
    flag(kSetReduceKey, "1"),
    number(kReduceKey, D, "0.1", 0, 1),
    number(kBeamAngleKey, I, "140", 30, 140),
    // Every whole number has its entry (negative ones "Low").
    number(kFilterStrengthKey, I, "13", -kAnyInt - 1.0, kAnyInt),
    flag(kRollStableKey, "1"),
    baud(kGgaBaudKey, "19200"),
    baud(kZdaBaudKey, "19200"),
    baud(kPoseBaudKey, "38400"),
    baud(kHeadingBaudKey, "38400"),
    baud(kVelBaudKey, "9600"),
    number(kConnectTimeoutKey, I, "30000", 1, kMaxWaitMs, false),
    number(kCommandTimeoutKey, I, "30000", 1, kMaxWaitMs, false),
    number(kCommandPauseKey, I, "1000", 0, kMaxWaitMs, false),
    number(kDisconnectTimeoutKey, I, "30000", 1, kMaxWaitMs, false),
    number(kDrainTimeoutKey, I, "30000", 0, kMaxWaitMs, false),
    number(kTransducerXKey, D, "0", -kMaxLeverArmM, kMaxLeverArmM, false),
    number(kTransducerYKey, D, "0", -kMaxLeverArmM, kMaxLeverArmM, false),
    number(kTransducerZKey, D, "0", -kMaxLeverArmM, kMaxLeverArmM, false),
    number(kAntennaXKey, D, "0", -kMaxLeverArmM, kMaxLeverArmM, false),
    number(kAntennaYKey, D, "0", -kMaxLeverArmM, kMaxLeverArmM, false),
    number(kAntennaZKey, D, "0", -kMaxLeverArmM, kMaxLeverArmM, false),
    number(kTransducerRollKey, D, "0", -kMaxMountingDeg, kMaxMountingDeg, false),
    number(kTransducerPitchKey, D, "0", -kMaxMountingDeg, kMaxMountingDeg, false),
    number(kTransducerHeadingKey, D, "0", -kMaxMountingDeg, kMaxMountingDeg, false),
    number(kWaterlineKey, D, "0", -kMaxLeverArmM, kMaxLeverArmM, false),
    number(kUtmZoneKey, I, "0", -60, 60, false),
    { kSvpFileKey, SettingType::Text, "", false },
};

// The stored range setting is an index into this list, not metres. A shorter list would still
// compile and leave zeros at the end.
constexpr int kRanges[kRangeCount] = { 5, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 125, 150, 200, 250, 300 };

// The stored text; an INI value with a comma comes back as a list.
QString storedText(const QVariant& v)
{
    // An unquoted 0,6 arrives as the list "0", "6", and toString() on such a list would be empty.
    // Joined again, the text reaches judge() and the report as it was typed.
    if (v.userType() == QMetaType::QStringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString();
}

QString rangeText(const SettingKey& k)
{
    if (k.choices) {
        QStringList l;
        for (int i = 0; i < k.choiceCount; ++i)
            l << QString::number(k.choices[i]);
        return QStringLiteral("not one of ") + l.join(QLatin1Char(' '));
    }
    // Twelve significant digits keep a limit such as 3600000 from being printed as 3.6e+06.
    return QStringLiteral("outside %1..%2").arg(k.minimum, 0, 'g', 12).arg(k.maximum, 0, 'g', 12);
}

// Why `text` is no acceptable value of `k` (empty when it is); the number
// goes to `out`.
QString judge(const SettingKey& k, const QString& text, double* out)
{
    // Text is accepted as it stands, even when empty, and `out` is left untouched.
    if (k.type == SettingType::Text)
        return QString();
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok); // "C" notation only: "0,6" and "1.2 m" fail
    if (!ok || !std::isfinite(v))
        return QStringLiteral("not a number");
    // Covers Int and Flag: "20.0" passes, "20.5" does not.
    if (k.type != SettingType::Double && v != std::floor(v))
        return QStringLiteral("not a whole number");
    if (k.choices) {
        if (std::find(k.choices, k.choices + k.choiceCount, v) == k.choices + k.choiceCount)
            return rangeText(k);
    } else if (v < k.minimum || v > k.maximum) {
        return rangeText(k);
    }
    *out = v;
    return QString();
}

// Missing and Bad stay apart because only Bad is a problem to report; an absent key simply means
// the default.
enum class Stored { Missing, Good, Bad };

// `number` is set only for a Good numeric value, `text` whenever the key exists, and `problem`,
// which may be null, only for Bad.
Stored read(const QSettings& s, const SettingKey& k, double* number, QString* text, SettingProblem* problem)
{
    const QString name = QLatin1String(k.key);
    if (!s.contains(name))
        return Stored::Missing;
    *text = storedText(s.value(name));
    const QString why = judge(k, *text, number);
    if (why.isEmpty())
        return Stored::Good;
    if (problem)
        *problem = { QFileInfo(s.fileName()).absoluteFilePath(), name, *text, why, QString::fromLatin1(k.defaultText) };
    return Stored::Bad;
}

void reportOnce(const SettingProblem& p)
{
    static std::mutex mutex;
    static QSet<QString> seen;
    // The value is part of the identity, so a different bad value under the same key is logged
    // again.
    const QString id = p.file + QLatin1Char('\n') + p.key + QLatin1Char('\n') + p.value;
    {
        // The lock covers only the set; the message is written after it is released.
        std::lock_guard<std::mutex> lock(mutex);
        if (seen.contains(id))
            return;
        seen.insert(id);
    }
    qCWarning(lcSettings).noquote() << p.text() << QStringLiteral("- using the default") << p.fallback;
}

// Precondition: the key is in the table. The assertion checks this only where asserts are enabled.
const SettingKey& entry(const char* key)
{
    const SettingKey* k = find(key);
    Q_ASSERT_X(k, "appsettings", key);
    return *k;
}

// The accepted value as a number or text, the default otherwise.
double numberOf(const QSettings& s, const char* key)
{
    const SettingKey& k = entry(key);
    // This and textValue() call each other, but for opposite types, so the recursion ends after
    // one step.
    if (k.type == SettingType::Text)
        return textValue(s, key).toDouble();
    double v = 0.0;
    QString text;
    SettingProblem problem;
    const Stored r = read(s, k, &v, &text, &problem);
    if (r == Stored::Good)
        return v;
    if (r == Stored::Bad)
        reportOnce(problem);
    return QString::fromLatin1(k.defaultText).toDouble();
}

} // namespace

QString SettingProblem::text() const
{
    // Splits at the first slash: "SonarPara/Gain" is shown as [SonarPara] Gain. The arg() call
    // with several strings substitutes in one pass, so a "%1" inside a stored value stays as it
    // is.
    const int slash = key.indexOf(QLatin1Char('/'));
    return QStringLiteral("%1: [%2] %3 = \"%4\": %5").arg(file, key.left(slash), key.mid(slash + 1), value, why);
}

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
    // Compares the characters, not the pointers, so a key spelled out by the caller matches too.
    for (const SettingKey& k : kTable)
        if (std::strcmp(k.key, key) == 0)
            return &k;
    return nullptr;
}

QVariant value(const QSettings& s, const char* key)
{
    const SettingKey& k = entry(key);
    if (k.type == SettingType::Text)
        return textValue(s, key);
    if (k.type == SettingType::Double)
        return doubleValue(s, key);
    // Flags come back as their stored integer, not as a bool.
    return intValue(s, key);
}

int intValue(const QSettings& s, const char* key)
{
    // Whole numbers inside the key's range only, so the conversion is exact.
    const double v = numberOf(s, key);
    // A Double key is rounded, not cut: 1500.6 gives 1501.
    return entry(key).type == SettingType::Double ? int(std::lround(v)) : int(v);
}

double doubleValue(const QSettings& s, const char* key)
{
    return numberOf(s, key);
}

bool flagValue(const QSettings& s, const char* key)
{
    return numberOf(s, key) != 0.0;
}

QString textValue(const QSettings& s, const char* key)
{
    const SettingKey& k = entry(key);
    // A numeric key is judged first and then printed anew, so a stored "20.0" returns "20" and a
    // refused value returns the default.
    if (k.type != SettingType::Text)
        return QString::number(numberOf(s, key), 'g', 12);
    const QString name = QLatin1String(key);
    return s.contains(name) ? storedText(s.value(name)) : QString::fromLatin1(k.defaultText);
}

std::optional<double> strictNumber(const QSettings& s, const char* key, SettingProblem* problem)
{
    const SettingKey& k = entry(key);
    double v = 0.0;
    QString text;
    switch (read(s, k, &v, &text, problem)) {
    case Stored::Good:
        return v;
    case Stored::Missing:
        return QString::fromLatin1(k.defaultText).toDouble();
    case Stored::Bad:
        break;
    }
    return std::nullopt;
}

// Changes nothing and logs nothing; missing keys are not listed.
QList<SettingProblem> check(const QSettings& s)
{
    QList<SettingProblem> problems;
    for (const SettingKey& k : kTable) {
        double v = 0.0;
        QString text;
        SettingProblem p;
        if (read(s, k, &v, &text, &p) == Stored::Bad)
            problems << p;
    }
    return problems;
}

// Overwrites values already stored under the first-start keys; restoreDefaults() is the one that
// keeps the good ones.
void writeDefaults(QSettings& s)
{
    for (const SettingKey& k : kTable)
        if (k.writtenAtFirstStart)
            s.setValue(QLatin1String(k.key), QString::fromLatin1(k.defaultText));
}

QList<SettingProblem> restoreDefaults(QSettings& s)
{
    QList<SettingProblem> replaced;
    for (const SettingKey& k : kTable) {
        double v = 0.0;
        QString text;
        SettingProblem p;
        const Stored r = read(s, k, &v, &text, &p);
        if (r == Stored::Bad) {
            reportOnce(p);
            replaced << p;
        }
        // A refused optional key is logged and returned as well, but its stored value stays in the
        // file.
        if (r != Stored::Good && k.writtenAtFirstStart)
            s.setValue(QLatin1String(k.key), QString::fromLatin1(k.defaultText));
    }
    return replaced;
}

int rangeMetres(int index)
{
    return (index >= 0 && index < kRangeCount) ? kRanges[index] : -1;
}

// At 100 m the middle pulse is 100 * 10 / 4 = 250 and the long one 500; at 30 m they are 50 and
// 100. Multiplying before dividing matters in integers: 125 m gives 1250 / 4 = 312, whereas 10 / 4
// taken first would give 250.
int pulseLength(PulseChoice choice, int rangeMetres)
{
    // Up to 30 m the middle pulse is the short one and the long one twice
    // it; beyond, both grow with the range so the echo keeps its energy.
    constexpr int kLongPulseShortRange = 100;
    constexpr int kFixedPulseUpToM = 30;
    constexpr int kPulsePerMetre = 10;
    constexpr int kMiddleDivisor = 4;
    constexpr int kLongDivisor = 2;
    const bool beyond = rangeMetres > kFixedPulseUpToM;
    switch (choice) {
    case PulseChoice::Middle:
        return beyond ? rangeMetres * kPulsePerMetre / kMiddleDivisor : kShortPulse;
    case PulseChoice::Long:
        return beyond ? rangeMetres * kPulsePerMetre / kLongDivisor : kLongPulseShortRange;
    case PulseChoice::Short:
        break;
    }
    return kShortPulse;
}

int filterStrengthIndex(int setting)
{
    // Zero must be tested first, or the "below 18" case would take it. The default 13 gives 0, 18
    // to 29 give 1, and 30 upwards gives 2.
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
    // Index 0 and each unknown index share this factor.
    default:
        return 0.13f;
    }
}

// Resolved on each call, so a change of working directory changes which file openConfig() opens.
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
    // The table limits the port to 1..65535, so the cast loses nothing.
    e.port = quint16(intValue(s, kRemotePortKey));
    // Text is never judged, so a blank address gets this far and is replaced here.
    if (e.host.isEmpty())
        e.host = defaultRemoteAddress();
    return e;
}

// Stores without judging: a port of 0 is written, then refused at the next read, which gives the
// default.
void setSonarEndpoint(QSettings& s, const SonarEndpoint& e)
{
    s.setValue(QLatin1String(kRemoteAddressKey), e.host);
    s.setValue(QLatin1String(kRemotePortKey), int(e.port));
}

} // namespace appsettings
