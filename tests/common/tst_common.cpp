/*
 * Checks clock arithmetic, little-endian byte access, GBK text, the config.ini settings and the
 * pulse length rule, with no GUI. Qt Test calls the private slots in declaration order; a slot
 * ending in _data fills a table, and the slot of the same name then runs once per row, fetching
 * its columns with QFETCH. Tests that read settings make an IsolatedWorkDir before they open
 * config.ini. Some of them also use writeRawConfig to plant a raw value and SettingsLog to catch
 * what is logged about it. The caught lines sit in a static list, which is emptied whenever a new
 * SettingsLog is made.
 */
#include "AppSettings.h"
#include "ByteIO.h"
#include "OperatorMessage.h"
#include "TestSupport.h"
#include "TimeOfDay.h"

#include <QtTest>

// A column's type in addColumn must match both the value streamed into the row and the type named
// in QFETCH. Qt Test checks this at run time, not when compiling, which is why literals are
// wrapped as qint64(250) or quint16(8000).
class TestCommon : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void timeArithmetic_data();
    void timeArithmetic();
    void timeDifference_data();
    void timeDifference();
    void hmsBounds();
    void readersStayInsideBuffer_data();
    void readersStayInsideBuffer();
    void writersRoundTrip();
    void sliceClips_data();
    void sliceClips();
    void gbkRoundTrip();
    void sonarEndpointSetting();
    void settingsTableHoldsEveryKey_data();
    void settingsTableHoldsEveryKey();
    void firstStartWritesEveryDefault();
    void strictReader_data();
    void strictReader();
    void badValueReportedOnce();
    void restoreDefaultsMakesFileWhole();
    void strictNumberRefusesGarbage_data();
    void strictNumberRefusesGarbage();
    void pulseRule_data();
    void pulseRule();
};

void TestCommon::timeArithmetic_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<qint64>("delta");
    QTest::addColumn<int>("expected");
    const int day = TimeOfDay::kDayMs;
    QTest::newRow("plain") << 1000 << qint64(250) << 1250;
    // 200 ms before midnight plus 500 ms is 300 ms into the next day; the date is lost, so the
    // result is just 300.
    QTest::newRow("wraps past midnight") << day - 200 << qint64(500) << 300;
    // 100 - 300 gives -200, which must come back as day - 200 and not as a negative count, since a
    // negative ms() marks an invalid time.
    QTest::newRow("negative before midnight") << 100 << qint64(-300) << day - 200;
    // Two whole days drop out and 5 ms remain, so one subtraction of a day would not be enough.
    QTest::newRow("more than a day") << 0 << qint64(2LL * day + 5) << 5;
    QTest::newRow("invalid stays invalid") << -1 << qint64(500) << -1;
}

void TestCommon::timeArithmetic()
{
    QFETCH(int, start);
    QFETCH(qint64, delta);
    QFETCH(int, expected);
    // A negative start in the table stands for a default-constructed, invalid time; fromMs is not
    // called with it.
    const TimeOfDay t = start < 0 ? TimeOfDay() : TimeOfDay::fromMs(start);
    const TimeOfDay r = t.addMs(delta);
    QCOMPARE(r.ms(), expected);
    // An invalid time must report ms() as -1 and also say so through isValid(), so both are
    // compared.
    QCOMPARE(r.isValid(), expected >= 0);
}

void TestCommon::timeDifference_data()
{
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<qint64>("expected");
    // The result is the second time minus the first: 1150 - 1000 = 150, and with the two swapped
    // -150.
    QTest::newRow("forward") << 1000 << 1150 << qint64(150);
    QTest::newRow("backward") << 1150 << 1000 << qint64(-150);
    // An invalid operand gives 0, the same answer as two equal times. Callers that need to tell
    // these apart must ask isValid() first.
    QTest::newRow("first invalid") << -1 << 1000 << qint64(0);
    QTest::newRow("second invalid") << 1000 << -1 << qint64(0);
    QTest::newRow("both invalid") << -1 << -1 << qint64(0);
}

void TestCommon::timeDifference()
{
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(qint64, expected);
    const TimeOfDay ta = a < 0 ? TimeOfDay() : TimeOfDay::fromMs(a);
    const TimeOfDay tb = b < 0 ? TimeOfDay() : TimeOfDay::fromMs(b);
    QCOMPARE(ta.msecsTo(tb), expected);
}

void TestCommon::hmsBounds()
{
    // 12:35:19.500 is 755 minutes, or 45319 seconds, so the expected count is 45319500 ms since
    // midnight.
    QCOMPARE(TimeOfDay::fromHms(12, 35, 19, 500).ms(), ((12 * 60 + 35) * 60 + 19) * 1000 + 500);
    QCOMPARE(TimeOfDay::fromHms(23, 59, 59, 800).toString(), QStringLiteral("23:59:59.800"));
    // Each field is tried at its first value out of range: hour 24, minute 60, millisecond 1000.
    // They must give an invalid time and not carry over into the next unit.
    QVERIFY(!TimeOfDay::fromHms(24, 0, 0).isValid());
    QVERIFY(!TimeOfDay::fromHms(10, 60, 0).isValid());
    QVERIFY(!TimeOfDay::fromHms(10, 0, 0, 1000).isValid());
    // Invalidity has to survive the conversion, or an unset time would show up as midnight in code
    // that works with QTime.
    QVERIFY(!TimeOfDay().toQTime().isValid());
}

void TestCommon::readersStayInsideBuffer_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<qint32>("expected");
    // The lowest address holds the lowest byte, so 01 02 03 04 reads as 0x04030201.
    QTest::newRow("start") << 0 << qint32(0x04030201);
    QTest::newRow("last whole field") << 4 << qint32(0x08070605);
    // Offset 5 would need bytes 5 to 8 of a buffer that ends at byte 7. The whole read yields 0;
    // the three bytes that exist are not used.
    QTest::newRow("partly beyond end") << 5 << qint32(0);
    QTest::newRow("wholly beyond end") << 100 << qint32(0);
    // The negative offset needs its own row because a check of the end alone, -1 + 4 <= 8, would
    // let it pass.
    QTest::newRow("negative") << -1 << qint32(0);
}

void TestCommon::readersStayInsideBuffer()
{
    QFETCH(int, offset);
    QFETCH(qint32, expected);
    const QByteArray a = QByteArray::fromHex("0102030405060708");
    QCOMPARE(le::i32(a, offset), expected);
}

void TestCommon::writersRoundTrip()
{
    QByteArray a;
    // The template argument sets the width in the buffer. The appends fill offsets 0, 2, 4, 8 and
    // 12, which the reads below rely on, so a change of type or order here moves them.
    le::append<qint16>(a, -2);
    le::append<quint16>(a, 300);
    le::append<qint32>(a, -123456);
    le::append<float>(a, 1.5f);
    le::append<double>(a, -48.1173);
    QCOMPARE(a.size(), 2 + 2 + 4 + 4 + 8);
    // -2 is 0xfffe and 300 is 0x012c; with the low byte first they become fe ff 2c 01. Comparing
    // raw bytes catches a wrong byte order that writer and reader might share.
    QCOMPARE(a.left(4), QByteArray::fromHex("feff2c01"));
    QCOMPARE(le::i16(a, 0), qint16(-2));
    QCOMPARE(le::u16(a, 2), quint16(300));
    QCOMPARE(le::i32(a, 4), -123456);
    QCOMPARE(le::f32(a, 8), 1.5f);
    QCOMPARE(le::f64(a, 12), -48.1173);
    // put overwrites in place, whereas append grows the array.
    QVERIFY(le::put<qint32>(a, 4, 7));
    QCOMPARE(le::i32(a, 4), 7);
    // The array has 20 bytes, so a 4-byte value at offset 17 would need byte 20. put must refuse
    // and return false instead of growing the array.
    QVERIFY(!le::put<qint32>(a, a.size() - 3, 7));
}

void TestCommon::sliceClips_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("inside") << 1 << 2 << QByteArray("bc");
    // From offset 3 only two of the ten bytes asked for exist, so the slice is shortened to "de"
    // and not refused.
    QTest::newRow("runs past end") << 3 << 10 << QByteArray("de");
    // Offset 5 equals the size and is already outside.
    QTest::newRow("starts past end") << 5 << 1 << QByteArray();
    QTest::newRow("negative length") << 0 << -4 << QByteArray();
    // A negative offset gives nothing at all; it is not moved up to 0, which would have returned
    // "ab" or "a".
    QTest::newRow("negative offset") << -1 << 2 << QByteArray();
}

void TestCommon::sliceClips()
{
    QFETCH(int, offset);
    QFETCH(int, length);
    QFETCH(QByteArray, expected);
    QCOMPARE(le::slice(QByteArray("abcde"), offset, length), expected);
}

void TestCommon::gbkRoundTrip()
{
    const QString text = QStringLiteral("数据丢包 ：");
    const QByteArray gbk = opmsg::toGbk(text);
    // Five characters take two bytes each and the plain space takes one, 11 bytes in all. Fixed
    // bytes are needed because a round trip alone would also succeed with another encoding.
    QCOMPARE(gbk, QByteArray::fromHex("cafdbeddb6aab0fc20a3ba"));
    QCOMPARE(opmsg::fromGbk(gbk), text);
    // Only the end of the line is compared, so what panelLine puts before the separator is left
    // open here.
    QVERIFY(opmsg::panelLine(QStringLiteral("x")).endsWith(QStringLiteral(" : x")));
}

void TestCommon::sonarEndpointSetting()
{
    testsupport::IsolatedWorkDir dir;
    {
        // The directory has no config.ini yet, so host and port must come from the defaults. The
        // block lets go of this settings object before the file is written below.
        auto s = appsettings::openConfig();
        const auto e = appsettings::sonarEndpoint(*s);
        QCOMPARE(e.host, appsettings::defaultRemoteAddress());
        QCOMPARE(e.port, quint16(8000));
    }
    dir.writeLoopbackConfig(12345);
    auto s = appsettings::openConfig();
    QCOMPARE(s->fileName(), dir.file(QStringLiteral("config.ini")));
    const auto e = appsettings::sonarEndpoint(*s);
    QCOMPARE(e.host, QStringLiteral("127.0.0.1"));
    QCOMPARE(e.port, quint16(12345));
    // The new value is read back through the same object. Text that is no number must lead to the
    // default port 8000, not to the 0 that a plain conversion would give.
    s->setValue(QLatin1String(appsettings::kRemotePortKey), QStringLiteral("junk"));
    QCOMPARE(appsettings::sonarEndpoint(*s).port, quint16(8000));
}

void TestCommon::settingsTableHoldsEveryKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("def");
    // Keys and defaults are repeated here by hand so that a change in the settings table shows up
    // as a failure. The spelling of the keys is part of the file format: correcting one here would
    // make find() miss its entry. There are 28 rows, the number the tests on written files expect.
    const char* rows[][2] = {
        { "ProjSetting/Proj", "D:" },
        { "ProjSetting/ProjSave", "D:" },
        { "IPConfig/RemoteIPAdress", "192.168.4.101" },
        { "IPConfig/RemotePort", "8000" },
        { "SonarPara/AutoRange", "0" },
        { "SonarPara/Range", "0" },
        { "SonarPara/Absorb", "15" },
        { "SonarPara/Gain", "0" },
        { "SonarPara/Spread", "15" },
        { "SonarPara/AutoVel", "1" },
        { "SonarPara/Vel", "1500" },
        { "SonarPara/Pluse", "0" },
        { "SonarPara/BeamNum", "256" },
        { "ProcessPara/SurveyMode", "1" },
        { "ProcessPara/SetQuality", "1" },
        { "ProcessPara/Quality", "20" },
        { "ProcessPara/SetRatio", "1" },
        { "ProcessPara/Ratio", "2" },
        { "ProcessPara/SetReduce", "1" },
        { "ProcessPara/Reduce", "0.1" },
        { "ProcessPara/BeamAngle", "140" },
        { "ProcessPara/FilterStrength", "13" },
        { "ProcessPara/RollStable", "1" },
        { "SenorBaudrate/GGA", "19200" },
        { "SenorBaudrate/ZDA", "19200" },
        { "SenorBaudrate/Pose", "38400" },
        { "SenorBaudrate/Heading", "38400" },
        { "SenorBaudrate/Vel", "9600" },
    };
    for (const auto& r : rows)
        QTest::newRow(r[0]) << QString::fromLatin1(r[0]) << QString::fromLatin1(r[1]);
}

void TestCommon::settingsTableHoldsEveryKey()
{
    QFETCH(QString, key);
    QFETCH(QString, def);
    // k owns the characters that constData() points to, so it has to live as long as the pointer
    // is in use.
    const QByteArray k = key.toLatin1();
    const appsettings::SettingKey* entry = appsettings::find(k.constData());
    QVERIFY(entry);
    QCOMPARE(QString::fromLatin1(entry->defaultText), def);
    QVERIFY(entry->writtenAtFirstStart);
    // A missing key reads as its default.
    testsupport::IsolatedWorkDir dir;
    // The new directory has no file, so this read can only be answered from the table.
    auto s = appsettings::openConfig();
    QCOMPARE(appsettings::textValue(*s, k.constData()), def);
}

void TestCommon::firstStartWritesEveryDefault()
{
    testsupport::IsolatedWorkDir dir;
    {
        auto s = appsettings::openConfig();
        // The file is examined after this block ends, when the settings object is gone and its
        // values have reached the disk.
        appsettings::writeDefaults(*s);
    }
    QFile f(appsettings::configFilePath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(f.readAll());
    // Every group of the window's keys (the file sorts them); the
    // unattended keys stay out.
    QStringList groups;
    // trimmed() also removes the carriage return that the file has on Windows, without which the
    // names would not compare equal.
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1Char('[')))
            groups << line.trimmed();
    groups.sort();
    QCOMPARE(groups,
        (QStringList { QStringLiteral("[IPConfig]"), QStringLiteral("[ProcessPara]"), QStringLiteral("[ProjSetting]"),
            QStringLiteral("[SenorBaudrate]"), QStringLiteral("[SonarPara]") }));
    QSettings back(appsettings::configFilePath(), QSettings::IniFormat);
    // A key added to the table with writtenAtFirstStart set changes this count, and the one in
    // restoreDefaultsMakesFileWhole too.
    QCOMPARE(back.allKeys().size(), 28);
    QCOMPARE(back.value(QStringLiteral("ProcessPara/Reduce")).toString(), QStringLiteral("0.1"));
    QVERIFY(!back.contains(QLatin1String(appsettings::kConnectTimeoutKey)));
}

namespace {

// Messages of the settings log, kept while an object lives.
struct SettingsLog
{
    // Emptying the list first means that only lines logged during this object's life are counted.
    // A second object made while one lives would clear the first one's lines.
    SettingsLog()
    {
        lines().clear();
        previous = qInstallMessageHandler(&SettingsLog::handle);
    }
    ~SettingsLog() { qInstallMessageHandler(previous); }
    // A Qt message handler is a plain function without an object, so the list it fills must be
    // static.
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }
    static void handle(QtMsgType, const QMessageLogContext& c, const QString& text)
    {
        // Messages of other categories are dropped, not passed on to the previous handler, so they
        // stay invisible while the object lives. The category can be null and is tested before its
        // text is compared.
        if (c.category && QByteArray(c.category) == "sonar.settings")
            lines() << text;
    }
    QtMessageHandler previous = nullptr;
};

// Writes config.ini as a user's editor would, without quoting anything.
void writeRawConfig(const QString& group, const QString& key, const QString& value)
{
    QFile f(appsettings::configFilePath());
    // QVERIFY in a helper returns from the helper only: the test is marked as failed, but the
    // caller runs on.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QStringLiteral("[%1]\n%2=%3\n").arg(group, key, value).toUtf8());
}

} // namespace

void TestCommon::strictReader_data()
{
    // For a refused row, expected is the default of the key; for an accepted one it is the number
    // stored.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<double>("expected");
    QTest::addColumn<bool>("accepted");
    auto row = [](const char* name, const char* key, const char* stored, double expected, bool accepted) {
        QTest::newRow(name) << QString::fromLatin1(key) << QString::fromLatin1(stored) << expected << accepted;
    };
    // Not numbers at all.
    row("letters", "SonarPara/Gain", "abc", 0, false);
    row("empty", "SonarPara/Spread", "", 15, false);
    row("nan", "SonarPara/Spread", "NaN", 15, false);
    row("inf", "SonarPara/Absorb", "inf", 15, false);
    row("unit", "ProcessPara/Quality", "20 dB", 20, false);
    // QSettings splits an unquoted value at the comma into a list of strings. The reader still has
    // to refuse it and report it as "1500,5", since strictReader looks for that exact text.
    row("decimal comma", "SonarPara/Vel", "1500,5", 1500, false);
    // Numbers the controls cannot hold.
    row("int max gain", "SonarPara/Gain", "2147483647", 0, false);
    row("int min absorb", "SonarPara/Absorb", "-2147483648", 15, false);
    // Together with the "gain 25" row this pins the upper limit: 25 passes and 26 falls back to 0.
    row("gain above", "SonarPara/Gain", "26", 0, false);
    row("range index 16", "SonarPara/Range", "16", 0, false);
    row("range index -1", "SonarPara/Range", "-1", 0, false);
    row("survey mode 0", "ProcessPara/SurveyMode", "0", 1, false);
    row("velocity 5", "SonarPara/Vel", "5", 1500, false);
    row("contrast 6", "ProcessPara/Ratio", "6", 2, false);
    // A whole-number key refuses 2.5 instead of rounding it, yet takes "20.0" below because that
    // value is whole.
    row("fraction of a whole", "SonarPara/Gain", "2.5", 0, false);
    row("huge wait", "Survey/DisconnectTimeoutMs", "1e12", 30000, false);
    row("nan wait", "Survey/DrainTimeoutMs", "nan", 30000, false);
    row("port 0", "IPConfig/RemotePort", "0", 8000, false);
    row("port 70000", "IPConfig/RemotePort", "70000", 8000, false);
    // Baud rates the ports do not have.
    row("baud 12345", "SenorBaudrate/Pose", "12345", 38400, false);
    row("baud -1", "SenorBaudrate/GGA", "-1", 19200, false);
    row("baud abc", "SenorBaudrate/Vel", "abc", 9600, false);
    // Acceptable.
    row("gain 25", "SonarPara/Gain", "25", 25, true);
    row("whole as decimal", "ProcessPara/Quality", "20.0", 20, true);
    row("spaces", "SonarPara/Absorb", " 60 ", 60, true);
    row("velocity decimals", "SonarPara/Vel", "1480.25", 1480.25, true);
    row("baud 256000", "SenorBaudrate/Heading", "256000", 256000, true);
    row("baud 4800", "SenorBaudrate/ZDA", "4800", 4800, true);
    row("negative filter strength", "ProcessPara/FilterStrength", "-4", -4, true);
    // The flag comes back as 2, not reduced to 1, so callers should test for non-zero.
    row("flag 2", "SonarPara/AutoRange", "2", 2, true);
    row("wait 0", "Survey/DrainTimeoutMs", "0", 0, true);
}

void TestCommon::strictReader()
{
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(double, expected);
    QFETCH(bool, accepted);
    testsupport::IsolatedWorkDir dir;
    // Splits at the slash: "SonarPara/Gain" gives the group "SonarPara" and the key "Gain".
    const int slash = key.indexOf(QLatin1Char('/'));
    writeRawConfig(key.left(slash), key.mid(slash + 1), stored);
    // The handler is in place before the file is opened, so a message from any later step is
    // caught.
    SettingsLog log;
    auto s = appsettings::openConfig();
    const QByteArray k = key.toLatin1();
    QCOMPARE(appsettings::doubleValue(*s, k.constData()), expected);
    // Keys of type Double are left out because their values may have a fraction, such as 1480.25,
    // which an int cannot hold.
    if (appsettings::find(k.constData())->type != appsettings::SettingType::Double)
        QCOMPARE(appsettings::intValue(*s, k.constData()), int(expected));
    const QList<appsettings::SettingProblem> problems = appsettings::check(*s);
    QCOMPARE(problems.isEmpty(), accepted);
    QCOMPARE(log.lines().isEmpty(), accepted);
    if (!accepted) {
        // The file holds a single key, so exactly one problem also proves that missing keys are
        // not reported.
        QCOMPARE(problems.size(), 1);
        QCOMPARE(problems[0].key, key);
        const QString line = problems[0].text();
        QVERIFY2(line.contains(dir.file(QStringLiteral("config.ini"))), qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral("[%1] %2 = \"%3\"").arg(key.left(slash), key.mid(slash + 1), stored)),
            qPrintable(line));
        // value(0) yields an empty string if the list is empty, where an index would go out of
        // bounds.
        QVERIFY2(log.lines().value(0).contains(line), qPrintable(log.lines().join(QLatin1Char('\n'))));
    }
}

void TestCommon::badValueReportedOnce()
{
    testsupport::IsolatedWorkDir dir;
    writeRawConfig(QStringLiteral("SonarPara"), QStringLiteral("Spread"), QStringLiteral("NaN"));
    SettingsLog log;
    auto s = appsettings::openConfig();
    // Six reads through two different functions must leave one log line. The "nan" row of
    // strictReader logs the same key and text earlier in a full run, so suppression cannot rest on
    // those two alone.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(appsettings::intValue(*s, appsettings::kSpreadKey), 15);
        QCOMPARE(appsettings::value(*s, appsettings::kSpreadKey).toInt(), 15);
    }
    QCOMPARE(log.lines().size(), 1);
    // Another value of the same key is news again.
    s->setValue(QLatin1String(appsettings::kSpreadKey), QStringLiteral("99"));
    QCOMPARE(appsettings::intValue(*s, appsettings::kSpreadKey), 15);
    QCOMPARE(log.lines().size(), 2);
}

void TestCommon::restoreDefaultsMakesFileWhole()
{
    testsupport::IsolatedWorkDir dir;
    {
        // What a user writes from the README, plus one slip.
        QFile f(appsettings::configFilePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[IPConfig]\nRemoteIPAdress=127.0.0.1\n[SonarPara]\nGain=ten\nAbsorb=40\n");
    }
    QList<appsettings::SettingProblem> replaced;
    {
        auto s = appsettings::openConfig();
        replaced = appsettings::restoreDefaults(*s);
    }
    // Of the three keys in the file only Gain is replaced, and the caller gets its old text back.
    // The two good values stay, and the 25 missing keys are filled in to make 28.
    QCOMPARE(replaced.size(), 1);
    QCOMPARE(replaced[0].key, QStringLiteral("SonarPara/Gain"));
    QCOMPARE(replaced[0].value, QStringLiteral("ten"));
    QSettings back(appsettings::configFilePath(), QSettings::IniFormat);
    QCOMPARE(back.allKeys().size(), 28);
    QCOMPARE(back.value(QStringLiteral("IPConfig/RemoteIPAdress")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(back.value(QStringLiteral("SonarPara/Absorb")).toString(), QStringLiteral("40"));
    QCOMPARE(back.value(QStringLiteral("SonarPara/Gain")).toString(), QStringLiteral("0"));
    QCOMPARE(back.value(QStringLiteral("SenorBaudrate/Pose")).toString(), QStringLiteral("38400"));
    QCOMPARE(back.value(QStringLiteral("SonarPara/Vel")).toString(), QStringLiteral("1500"));
    // After the repair a new check finds nothing, so a second call would have nothing to replace.
    QVERIFY(appsettings::check(back).isEmpty());
    QVERIFY(!back.contains(QLatin1String(appsettings::kConnectTimeoutKey)));
}

void TestCommon::strictNumberRefusesGarbage_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("decimal comma") << "0,6" << false;
    QTest::newRow("unit") << "1.2 m" << false;
    QTest::newRow("word") << "port side" << false;
    QTest::newRow("nan") << "nan" << false;
    // This is a proper number but too large, so the reader tests a range as well as the syntax.
    QTest::newRow("beyond a vessel") << "1e6" << false;
    QTest::newRow("plain") << "-0.6" << true;
    QTest::newRow("exponent") << "1.2e0" << true;
}

void TestCommon::strictNumberRefusesGarbage()
{
    QFETCH(QString, stored);
    QFETCH(bool, accepted);
    testsupport::IsolatedWorkDir dir;
    writeRawConfig(QStringLiteral("Installation"), QStringLiteral("TransducerX"), stored);
    auto s = appsettings::openConfig();
    appsettings::SettingProblem problem;
    // Unlike doubleValue, strictNumber puts no default in place of a bad value: the result is
    // empty and problem says why.
    const std::optional<double> v = appsettings::strictNumber(*s, appsettings::kTransducerXKey, &problem);
    QCOMPARE(v.has_value(), accepted);
    if (accepted) {
        QCOMPARE(*v, stored.toDouble());
    } else {
        QCOMPARE(problem.value, stored);
        QVERIFY(problem.text().contains(QStringLiteral("[Installation] TransducerX = \"") + stored));
    }
    // A missing key counts as a valid 0.0. The -1 would appear only if the result were empty,
    // which keeps the two cases apart.
    QCOMPARE(appsettings::strictNumber(*s, appsettings::kWaterlineKey, &problem).value_or(-1), 0.0); // missing
}

void TestCommon::pulseRule_data()
{
    QTest::addColumn<int>("choice");
    QTest::addColumn<int>("metres");
    QTest::addColumn<int>("length");
    QTest::newRow("short 100 m") << 0 << 100 << 50;
    QTest::newRow("middle 100 m") << 1 << 100 << 250;
    QTest::newRow("long 100 m") << 2 << 100 << 500;
    QTest::newRow("short 30 m") << 0 << 30 << 50;
    // From 100 m to 300 m the middle choice grows by 2.5 per metre, 250 to 750. At 30 m that would
    // give 75, but 50 is expected, so short ranges do not follow the same line.
    QTest::newRow("middle 30 m") << 1 << 30 << 50;
    QTest::newRow("long 30 m") << 2 << 30 << 100;
    // The long choice doubles from 100 to 200 between 30 m and 40 m, so a step lies between these
    // two rows.
    QTest::newRow("long 40 m") << 2 << 40 << 200;
    QTest::newRow("middle 300 m") << 1 << 300 << 750;
}

void TestCommon::pulseRule()
{
    QFETCH(int, choice);
    QFETCH(int, metres);
    QFETCH(int, length);
    QCOMPARE(appsettings::pulseLength(appsettings::PulseChoice(choice), metres), length);
}

// The class is defined in a .cpp file, so the code that moc generates for Q_OBJECT has to be
// included after it.
QTEST_GUILESS_MAIN(TestCommon)
#include "tst_common.moc"
