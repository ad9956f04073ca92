// Bytes of the commands to the head and decoding of its version reply.
#include <QtTest>

#include "ByteIO.h"
#include "LinkCommands.h"

// The tests call the linkcmd functions directly and compare bytes; no socket is involved. Offsets
// count from the first byte of the command or reply, so the four-byte mark takes 0 to 3.
class TstLinkCommands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void baudCodes_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("code");
        // The position in this list is the expected code, and it does not follow speed: 9600 is 0,
        // 1200 is 4, 128000 is 10. The rows after the loop expect 11 for 256000 and also for rates
        // that do not exist.
        const int rates[] = { 9600, 19200, 38400, 115200, 1200, 2400, 4800, 14400, 56000, 57600, 128000 };
        for (int c = 0; c < 11; ++c)
            QTest::newRow(qPrintable(QString::number(rates[c]))) << rates[c] << c;
        QTest::newRow("256000") << 256000 << 11;
        QTest::newRow("0") << 0 << 11;
        QTest::newRow("negative") << -9600 << 11;
    }
    void baudCodes()
    {
        QFETCH(int, baud);
        QFETCH(int, code);
        // The flag selects the half of the byte: 57600 has code 9, giving 0x09 with true and 0x90
        // with false.
        QCOMPARE(int(linkcmd::GetBaundRateByte(baud, true)), code);
        QCOMPARE(int(linkcmd::GetBaundRateByte(baud, false)), code * 16);
    }

    void senorCommandAtDefaults()
    {
        const QByteArray c = linkcmd::senorCommand(LinkSettings());
        QCOMPARE(c.size(), 44);
        QVERIFY(c.startsWith("<<SE"));
        QVERIFY(c.endsWith("ED>>"));
        QCOMPARE(c.mid(4, 20).toHex(), QByteArray("0a0d47240a0d47240a0dff240a0dff3a0a0dff20"));
        QCOMPARE(c.mid(24, 12), QByteArray(12, '\0'));
        QCOMPARE(c.mid(36, 4).toHex(), QByteArray("00001311"));
    }

    // Two rates share one byte. At 38 the pose rate 4800 (code 6) fills the low half and the
    // heading rate 9600 (code 0) the high half, giving 0x06 in place of the default 0x13.
    void senorCommandBaudBytes()
    {
        LinkSettings s;
        s.poseBaud = 4800;
        s.headingBaud = 9600;
        QCOMPARE(quint8(linkcmd::senorCommand(s).at(38)), quint8(0x06));
        s.velBaud = 256000;
        s.ggaBaud = 57600;
        s.zdaBaud = 256000;
        const QByteArray c = linkcmd::senorCommand(s);
        QCOMPARE(quint8(c.at(37)), quint8(0xB0));
        QCOMPARE(quint8(c.at(39)), quint8(0x9B));
    }

    void sonarCommandLayout()
    {
        LinkSettings s;
        s.range = 150;
        s.gain = 12;
        s.absorption = 40;
        s.spreading = 20;
        s.transmitPower = 200;
        s.pulseLength = 375;
        // The values run from 1 to 29951, fit 16 bits and all differ, so a shifted or swapped
        // entry shows up.
        QVector<quint16> tvg(600);
        for (int j = 0; j < 600; ++j)
            tvg[j] = quint16(j * 50 + 1);
        const QByteArray c = linkcmd::sonarCommand(s, tvg);
        // 4 bytes of mark, 5 integers, 600 table entries of 2 bytes, 5 integers, 20 zero bytes and
        // 4 bytes of tail: 4 + 20 + 1200 + 20 + 20 + 4 = 1268.
        QCOMPARE(c.size(), 1268);
        QVERIFY(c.startsWith("<<SP"));
        QVERIFY(c.endsWith("ED>>"));
        QCOMPARE(le::i32(c, 4), 1);
        QCOMPARE(le::i32(c, 8), 150);
        QCOMPARE(le::i32(c, 12), 12);
        QCOMPARE(le::i32(c, 16), 40);
        QCOMPARE(le::i32(c, 20), 20);
        for (int j = 0; j < 600; ++j)
            QCOMPARE(int(le::u16(c, 24 + 2 * j)), j * 50 + 1);
        QCOMPARE(le::i32(c, 1224), 200);
        QCOMPARE(le::i32(c, 1228), 0);
        QCOMPARE(le::i32(c, 1232), 375);
        QCOMPARE(le::i32(c, 1236), 63);
        QCOMPARE(le::i32(c, 1240), 1);
        QCOMPARE(c.mid(1244, 20), QByteArray(20, '\0'));
    }

    // These three are bare four-byte marks, without the "ED>>" tail of the longer commands.
    void streamControl()
    {
        QCOMPARE(linkcmd::beginBeamDataCommand(), QByteArray("<<BR"));
        QCOMPARE(linkcmd::okBeamDataCommand(), QByteArray("<<OK"));
        QCOMPARE(linkcmd::endBeamDataCommand(), QByteArray("<<ER"));
    }

    void versionReply()
    {
        QByteArray r("<<SS");
        r += QByteArray::fromHex("20191205"
                                 "00000003"
                                 "00000150"
                                 "0a0b0c0d"
                                 "00b2c3d4");
        // Fills offsets 24 to 35, which show up in none of the three versions; the next group
        // starts at 36.
        r += QByteArray(12, '\x77');
        r += QByteArray::fromHex("20231201"
                                 "00000001"
                                 "00000099"
                                 "0000c0de"
                                 "00000004"
                                 "0000000f");
        r += QByteArray(132 - r.size(), '\0');
        QCOMPARE(r.size(), 132);
        const SonarVersions v = linkcmd::decodeVersionReply(r);
        // Groups are read by their hex digits as a decimal number, so 0x20191205 gives 20191205.
        // The third one loses its last two digits: 150 becomes 1. The last keeps its hex form and
        // leading zeros.
        QCOMPARE(v.fpgaVersion, QStringLiteral("20191205-3-1-0a0b0c0d"));
        QCOMPARE(v.spartanVersion, QStringLiteral("00b2c3d4"));
        // Part 4 (at 52) comes before part 5 (at 48).
        QCOMPARE(v.linuxVersion, QStringLiteral("20231201-1-0-4-0000c0de-0000000f"));
    }

    // A digit from a to f makes a decimal group read as 0, as in 2019120a and 000000ff, while
    // 00012345 still gives 123. The hex group at the end takes ffffffff as it is.
    void versionGroupWithHexDigitReadsZero()
    {
        QByteArray r("<<SS");
        r += QByteArray::fromHex("2019120a"
                                 "000000ff"
                                 "00012345"
                                 "ffffffff");
        const SonarVersions v = linkcmd::decodeVersionReply(r); // a short reply: the rest reads 0
        QCOMPARE(v.fpgaVersion, QStringLiteral("0-0-123-ffffffff"));
        QCOMPARE(v.linuxVersion, QStringLiteral("0-0-0-0-00000000-00000000"));
    }
};

// No application object is created, as nothing here needs an event loop.
QTEST_APPLESS_MAIN(TstLinkCommands)
#include "tst_linkcommands.moc"
