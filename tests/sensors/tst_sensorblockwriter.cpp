// The sensor-block writer produces the bytes the sonar head sends.
#include <QtTest>

#include <limits>

#include "ByteIO.h"
#include "SensorBlockWriter.h"

// Pins the exact text and bytes that SensorBlockWriter produces by comparing them with literal
// strings and offsets. Block assembly is tested with a stateful writer, while the sentence
// builders are static functions called on their own. The _data slots supply rows, and Qt runs the
// matching test once per row. Several expected sentences are built with withChecksum, so those
// comparisons rest on checksum(), which tests that function against literals.
class TestSensorBlockWriter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void blockLayout();
    void checksum_data();
    void checksum();
    void ggaFields_data();
    void ggaFields();
    void tss1Layout_data();
    void tss1Layout();
    void headingRecordIsShort();
    void soundVelocityLine();
    void zdaSentence();
    void nonFiniteInputs();
};

void TestSensorBlockWriter::blockLayout()
{
    SensorBlockWriter w;
    QVERIFY(w.isEmpty());
    const SensorTimeTag tag { 41, 7, 250 };
    w.addRecord(SensorBlockWriter::PositionPort1, tag, "ABC");
    w.addRawBytes(SensorBlockWriter::DateTime, "xy");
    QVERIFY(!w.isEmpty());
    const QByteArray b = w.block();
    // 8 lead + (4 + 19) + 4 + 4 + 4 + (4 + 2)
    QCOMPARE(b.size(), 8 + 4 + 19 + 4 + 4 + 4 + 4 + 2);
    QCOMPARE(b.left(8), QByteArray(8, '\0'));
    // The length 19 counts the 12-byte time tag and 7 bytes of text but not itself, so the next
    // length field is at 8 + 4 + 19 = 31.
    QCOMPARE(le::i32(b, 8), 19);
    QCOMPARE(le::i32(b, 12), 41);
    QCOMPARE(le::i32(b, 16), 7);
    QCOMPARE(le::i32(b, 20), 250);
    // addRecord appends CR, LF and two 0xEE bytes to the text, which is why three characters
    // occupy seven bytes.
    QCOMPARE(b.mid(24, 7), QByteArray("ABC\r\n\xEE\xEE", 7));
    // Sections without data still take four bytes for a zero length. Three of them lie between the
    // first section and DateTime, whose length is therefore at 43.
    QCOMPARE(le::i32(b, 31), 0);
    QCOMPARE(le::i32(b, 35), 0);
    QCOMPARE(le::i32(b, 39), 0);
    QCOMPARE(le::i32(b, 43), 2);
    // Raw bytes get neither a time tag nor the record ending, so the length is 2 and the block
    // ends right after them.
    QCOMPARE(b.mid(47), QByteArray("xy"));
    w.clear();
    QVERIFY(w.isEmpty());
    // A cleared writer still gives a complete block: the 8 lead bytes and five zero lengths of 4
    // bytes.
    QCOMPARE(w.block(), QByteArray(8, '\0') + QByteArray(20, '\0'));
}

void TestSensorBlockWriter::checksum_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expected");
    // Reference sentence with its well-known checksum.
    QTest::newRow("gga") << QByteArray("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,")
                         << QByteArray("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47");
    // An XOR over no bytes is 0 and still prints as two digits. In the next row a single byte is
    // its own checksum, so 'A' gives hexadecimal 41.
    QTest::newRow("empty") << QByteArray() << QByteArray("$*00");
    QTest::newRow("low nibble padded") << QByteArray("A") << QByteArray("$A*41");
}

void TestSensorBlockWriter::checksum()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expected);
    QCOMPARE(SensorBlockWriter::withChecksum(body), expected);
}

void TestSensorBlockWriter::ggaFields_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<double>("lat");
    QTest::addColumn<double>("lon");
    QTest::addColumn<QByteArray>("expectedPrefix");
    // 45319500 ms is 12:35:19.5, and 0.1173 degrees times 60 gives 7.038 minutes.
    QTest::newRow("north east") << 45319500 << 48.1173 << 11.516666667
                                << QByteArray("$GPGGA,123519.50,4807.03800,N,01131.00000,E,");
    // The sign becomes the hemisphere letter and the digits stay positive. Longitude degrees are
    // padded to three places, latitude degrees to two.
    QTest::newRow("south west") << 45319000 << -33.5 << -70.25
                                << QByteArray("$GPGGA,123519.00,3330.00000,S,07015.00000,W,");
    // Two decimals would lose the last digit of 123 ms, so this time is printed with three.
    QTest::newRow("odd millisecond") << 45319123 << 0.0 << 0.0
                                     << QByteArray("$GPGGA,123519.123,0000.00000,N,00000.00000,E,");
    // The minutes, 59.999999994, round to 60.00000 at five decimals. That has to carry into the
    // degrees, giving 1100.00000 and not 1060.00000.
    QTest::newRow("minute carry") << 0 << 10.9999999999 << 0.0 << QByteArray("$GPGGA,000000.00,1100.00000,N,");
    QTest::newRow("no time") << -1 << 1.0 << 2.0 << QByteArray("$GPGGA,,0100.00000,N,00200.00000,E,");
}

void TestSensorBlockWriter::ggaFields()
{
    QFETCH(int, ms);
    QFETCH(double, lat);
    QFETCH(double, lon);
    QFETCH(QByteArray, expectedPrefix);
    // A negative ms stands for a default-constructed TimeOfDay, which leaves the time field blank.
    const TimeOfDay t = ms < 0 ? TimeOfDay() : TimeOfDay::fromMs(ms);
    const QByteArray s = SensorBlockWriter::gga(t, lat, lon, 4, 8, 0.9, 545.4, 46.9);
    QVERIFY2(s.startsWith(expectedPrefix), s.constData());
    QVERIFY2(s.contains(",4,08,0.9,545.40,M,46.90,M,,*"), s.constData());
    // The checksum covers everything between '$' and '*'.
    const int star = s.lastIndexOf('*');
    QCOMPARE(SensorBlockWriter::withChecksum(s.mid(1, star - 1)), s);
}

void TestSensorBlockWriter::tss1Layout_data()
{
    QTest::addColumn<double>("heave");
    QTest::addColumn<double>("roll");
    QTest::addColumn<double>("pitch");
    QTest::addColumn<QByteArray>("last17");
    // Values are written in hundredths as a sign character and four digits, so 1.5 becomes "
    // 0150". The clamped row would need 20000, which does not fit, and stops at 9999 with its sign
    // kept.
    QTest::newRow("positive") << 0.12 << 1.5 << 2.25 << QByteArray(" 0012F 0150  0225");
    QTest::newRow("negative") << -1.23 << -10.01 << -0.05 << QByteArray("-0123F-1001 -0005");
    QTest::newRow("clamped") << 200.0 << -200.0 << 0.0 << QByteArray(" 9999F-9999  0000");
}

void TestSensorBlockWriter::tss1Layout()
{
    QFETCH(double, heave);
    QFETCH(double, roll);
    QFETCH(double, pitch);
    QFETCH(QByteArray, last17);
    const QByteArray s = SensorBlockWriter::tss1(heave, roll, pitch, 1.0, -2.0);
    QCOMPARE(s.size(), 25);
    QCOMPARE(s.at(0), ':');
    // The first 8 of the 25 characters are ':', six that are not compared here, and this space.
    // The rows pin the other 17.
    QCOMPARE(s.at(7), ' ');
    QCOMPARE(s.right(17), last17);
}

void TestSensorBlockWriter::headingRecordIsShort()
{
    for (double h : { 0.0, 45.5, 359.994, 359.999, -0.5, 720.25 }) {
        const QByteArray s = SensorBlockWriter::hdt(h);
        // The sentence has 18 characters; the 12-byte tag and 4-byte ending seen in blockLayout
        // bring it to 34.
        QVERIFY2(SensorBlockWriter::record({}, s).size() < 40, s.constData());
        QVERIFY(s.startsWith("$GPHDT,"));
        const int star = s.lastIndexOf('*');
        QCOMPARE(SensorBlockWriter::withChecksum(s.mid(1, star - 1)), s);
    }
    QCOMPARE(SensorBlockWriter::hdt(45.5), SensorBlockWriter::withChecksum("GPHDT,045.50,T"));
    // 359.999 rounds to 360.00 at two decimals, so the wrap to 000.00 must take the rounding into
    // account.
    QCOMPARE(SensorBlockWriter::hdt(359.999), SensorBlockWriter::withChecksum("GPHDT,000.00,T"));
    QCOMPARE(SensorBlockWriter::hdt(-0.5), SensorBlockWriter::withChecksum("GPHDT,359.50,T"));
}

void TestSensorBlockWriter::soundVelocityLine()
{
    QCOMPARE(SensorBlockWriter::soundVelocity(1500), QByteArray(" 1500.00"));
    QCOMPARE(SensorBlockWriter::soundVelocity(1483.256), QByteArray(" 1483.26"));
}

void TestSensorBlockWriter::zdaSentence()
{
    const QDateTime dt(QDate(2026, 3, 7), QTime(10, 0, 1, 0), Qt::UTC);
    QCOMPARE(SensorBlockWriter::zda(dt), SensorBlockWriter::withChecksum("GPZDA,100001.00,07,03,2026,00,00"));
}

void TestSensorBlockWriter::nonFiniteInputs()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Infinity is written as zero, not clamped to 9999 like a large finite value, and -inf leaves
    // no minus sign.
    QCOMPARE(SensorBlockWriter::tss1(nan, inf, -inf, nan, inf).right(17), QByteArray(" 0000F 0000  0000"));
    QCOMPARE(SensorBlockWriter::tss1(nan, inf, -inf, nan, inf).size(), 25);
    QVERIFY(SensorBlockWriter::hdt(nan).startsWith("$GPHDT,000.00,T*"));
    QVERIFY(
        SensorBlockWriter::gga(TimeOfDay(), nan, inf, 0, 0, 0, 0, 0).startsWith("$GPGGA,,0000.00000,N,00000.00000,E,"));
}

QTEST_GUILESS_MAIN(TestSensorBlockWriter)
#include "tst_sensorblockwriter.moc"
