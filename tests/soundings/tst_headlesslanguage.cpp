// The headless runs speak one language: the workers' Chinese messages and
// the runs' own English lines, each put into the language of the run.
#include <QtTest>

#include "HeadlessLanguage.h"
#include "TestSupport.h"

using headlesslog::Language;

// Checks the translation of headless log messages between Chinese and English, and the choice of
// language from the settings. Each row of the message table is used in both directions, and text
// already in the target language must come back unchanged. The pairs must therefore match
// character for character, including odd spacing and full-width punctuation. Text that fits no
// known message passes through untouched.
class TstHeadlessLanguage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void messages_data()
    {
        QTest::addColumn<QString>("chinese");
        QTest::addColumn<QString>("english");
        QTest::newRow("opened") << QStringLiteral("已打开数据: /data/line 1.dat") << "opened /data/line 1.dat";
        QTest::newRow("frames") << QStringLiteral("共400Ping数据") << "400 ping frames";
        QTest::newRow("complete") << QStringLiteral("数据读取完成;") << "replay complete";
        QTest::newRow("gap") << QStringLiteral("数据丢包 ：9   7共丢失:  1")
                             << "ping gap: ping 9 after ping 7 (1 gaps so far)";
        // The bare message in the next row is a prefix of this one, so a match on the prefix alone
        // would lose the byte count.
        QTest::newRow("damaged") << QStringLiteral("数据错误... 跳过 120 字节") << "damaged data: 120 bytes skipped";
        QTest::newRow("bad frame") << QStringLiteral("数据错误...") << "bad frame";
        QTest::newRow("skipped") << QStringLiteral("数据未处理 ：12Ping   共未处理:  40")
                                 << "pings not processed: 12 (40 in all)";
        // The two bracketed Chinese notes become one English bracket joined by a semicolon, and
        // must be split again on the way back.
        QTest::newRow("behind, recorded") << QStringLiteral("数据未处理 ：3Ping (处理跟不上接收) (已记录)")
                                          << "pings not processed: 3 (processing fell behind reception; recorded)";
        QTest::newRow("at the end") << QStringLiteral("结束时数据未处理 ：5Ping")
                                    << "pings not processed at the end: 5";
        QTest::newRow("heading") << QStringLiteral("航向数据丢失...") << "heading data lost";
        // The path and the system's error text are carried over as they stand; only the fixed
        // wording is translated.
        QTest::newRow("recording failed") << QStringLiteral("数据保存失败... /x.dat: No space left on device")
                                          << "recording failed: /x.dat: No space left on device";
        QTest::newRow("connected") << QStringLiteral("连接成功;") << "connected";
        QTest::newRow("soundings") << QStringLiteral("测深点: 5120 个, 来自 40 Ping (2 Ping 无测深点)")
                                   << "soundings: 5120 from 40 pings (2 pings without)";
        QTest::newRow("reprocessed") << QStringLiteral("400 帧已由 15 个线程重新处理, 用时 1.25 秒")
                                     << "400 frames reprocessed on 15 workers in 1.25 s";
        // Filling in values by repeated arg() calls could replace the %1 or %2 inside the file
        // name, so inserted text must not be scanned again.
        QTest::newRow("a value that looks like a placeholder")
            << QStringLiteral("已打开数据: %2 and %1.dat") << "opened %2 and %1.dat";
    }
    void messages()
    {
        QFETCH(QString, chinese);
        QFETCH(QString, english);
        QCOMPARE(headlesslog::text(chinese, Language::English), english);
        QCOMPARE(headlesslog::text(english, Language::Chinese), chinese);
        // Already in the run's language: as it is.
        QCOMPARE(headlesslog::text(english, Language::English), english);
        QCOMPARE(headlesslog::text(chinese, Language::Chinese), chinese);
    }

    void unknownTextStaysAsItIs()
    {
        QCOMPARE(
            headlesslog::text(QStringLiteral("something else"), Language::Chinese), QStringLiteral("something else"));
        QCOMPARE(headlesslog::text(QStringLiteral("其他"), Language::English), QStringLiteral("其他"));
    }

    void languageFromTheSettings_data()
    {
        QTest::addColumn<QString>("value"); // empty: the key is absent
        QTest::addColumn<bool>("chinese");
        QTest::newRow("absent") << QString() << false;
        QTest::newRow("en") << "en" << false;
        QTest::newRow("zh") << "zh" << true;
        QTest::newRow("zh_CN") << "zh_CN" << true;
        // Blanks around the value are tolerated.
        QTest::newRow("Chinese") << " Chinese " << true;
        QTest::newRow("other") << "fr" << false;
    }
    void languageFromTheSettings()
    {
        QFETCH(QString, value);
        QFETCH(bool, chinese);
        testsupport::IsolatedWorkDir dir;
        QSettings s(dir.file("config.ini"), QSettings::IniFormat);
        if (!value.isEmpty())
            s.setValue("UI/Language", value);
        // Compares only whether Chinese was chosen, so an absent key and an unsupported language
        // must both give something other than Chinese.
        QCOMPARE(headlesslog::languageFrom(s) == Language::Chinese, chinese);
    }
};

// The guiless main creates a core application only, so the test runs without a display.
QTEST_GUILESS_MAIN(TstHeadlessLanguage)
#include "tst_headlesslanguage.moc"
