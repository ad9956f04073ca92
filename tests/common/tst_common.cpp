#include "AppSettings.h"
#include "ByteIO.h"
#include "OperatorMessage.h"
#include "TestSupport.h"
#include "TimeOfDay.h"

#include <QtTest>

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
};

void TestCommon::timeArithmetic_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<qint64>("delta");
    QTest::addColumn<int>("expected");
    const int day = TimeOfDay::kDayMs;
    QTest::newRow("plain") << 1000 << qint64(250) << 1250;
    QTest::newRow("wraps past midnight") << day - 200 << qint64(500) << 300;
    QTest::newRow("negative before midnight") << 100 << qint64(-300) << day - 200;
    QTest::newRow("more than a day") << 0 << qint64(2LL * day + 5) << 5;
    QTest::newRow("invalid stays invalid") << -1 << qint64(500) << -1;
}

void TestCommon::timeArithmetic()
{
    QFETCH(int, start);
    QFETCH(qint64, delta);
    QFETCH(int, expected);
    const TimeOfDay t = start < 0 ? TimeOfDay() : TimeOfDay::fromMs(start);
    const TimeOfDay r = t.addMs(delta);
    QCOMPARE(r.ms(), expected);
    QCOMPARE(r.isValid(), expected >= 0);
}

void TestCommon::timeDifference_data()
{
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("forward") << 1000 << 1150 << qint64(150);
    QTest::newRow("backward") << 1150 << 1000 << qint64(-150);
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
    QCOMPARE(TimeOfDay::fromHms(12, 35, 19, 500).ms(), ((12 * 60 + 35) * 60 + 19) * 1000 + 500);
    QCOMPARE(TimeOfDay::fromHms(23, 59, 59, 800).toString(), QStringLiteral("23:59:59.800"));
    QVERIFY(!TimeOfDay::fromHms(24, 0, 0).isValid());
    QVERIFY(!TimeOfDay::fromHms(10, 60, 0).isValid());
    QVERIFY(!TimeOfDay::fromHms(10, 0, 0, 1000).isValid());
    QVERIFY(!TimeOfDay().toQTime().isValid());
}

void TestCommon::readersStayInsideBuffer_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<qint32>("expected");
    QTest::newRow("start") << 0 << qint32(0x04030201);
    QTest::newRow("last whole field") << 4 << qint32(0x08070605);
    QTest::newRow("partly beyond end") << 5 << qint32(0);
    QTest::newRow("wholly beyond end") << 100 << qint32(0);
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
    le::append<qint16>(a, -2);
    le::append<quint16>(a, 300);
    le::append<qint32>(a, -123456);
    le::append<float>(a, 1.5f);
    le::append<double>(a, -48.1173);
    QCOMPARE(a.size(), 2 + 2 + 4 + 4 + 8);
    QCOMPARE(a.left(4), QByteArray::fromHex("feff2c01"));
    QCOMPARE(le::i16(a, 0), qint16(-2));
    QCOMPARE(le::u16(a, 2), quint16(300));
    QCOMPARE(le::i32(a, 4), -123456);
    QCOMPARE(le::f32(a, 8), 1.5f);
    QCOMPARE(le::f64(a, 12), -48.1173);
    QVERIFY(le::put<qint32>(a, 4, 7));
    QCOMPARE(le::i32(a, 4), 7);
    QVERIFY(!le::put<qint32>(a, a.size() - 3, 7));
}

void TestCommon::sliceClips_data()
{
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("inside") << 1 << 2 << QByteArray("bc");
    QTest::newRow("runs past end") << 3 << 10 << QByteArray("de");
    QTest::newRow("starts past end") << 5 << 1 << QByteArray();
    QTest::newRow("negative length") << 0 << -4 << QByteArray();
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
    QCOMPARE(gbk, QByteArray::fromHex("cafdbeddb6aab0fc20a3ba"));
    QCOMPARE(opmsg::fromGbk(gbk), text);
    QVERIFY(opmsg::panelLine(QStringLiteral("x")).endsWith(QStringLiteral(" : x")));
}

void TestCommon::sonarEndpointSetting()
{
    testsupport::IsolatedWorkDir dir;
    {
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
    s->setValue(QLatin1String(appsettings::kRemotePortKey), QStringLiteral("junk"));
    QCOMPARE(appsettings::sonarEndpoint(*s).port, quint16(8000));
}

QTEST_GUILESS_MAIN(TestCommon)
#include "tst_common.moc"
