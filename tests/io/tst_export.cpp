// UDP export: byte layouts decoded back, the once-per-record rule, the
// closest-record choice of the synthesis datagram and the side-scan count.
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ByteIO.h"
#include "ExportData.h"
#include "SenorData.h"
#include "TestSupport.h"

namespace {

// One received datagram. For a valid frame the type is the payload's first byte. A negative type
// marks a broken one: -1 for the marks or size, -2 for the length word, -3 for the XOR byte; the
// payload then holds the whole datagram for inspection.
struct Datagram
{
    int type = 0;
    QByteArray payload;
};

// Allocated like the decoder's record, with a side-scan block to read.
struct ResultRecord
{
    // The record is zeroed before the pointer is set, so beams a test doesn't fill have angle,
    // travel time and flag 0. The block pointer refers to this object's own vector: a copied
    // ResultRecord would still point into the source's storage.
    ResultRecord()
        : sideScan(std::size_t(zelph::kSideScanFloats), 0.0f)
    {
        std::memset(&r, 0, sizeof r);
        r.sideScanBlock = sideScan.data();
    }
    BottomCalculationResult r;
    std::vector<float> sideScan;
};

// The date that the expected payloads carry. Its time of day differs from the ping times used
// below, so a test can tell which of the two was exported.
QDateTime zdaTime()
{
    return QDateTime(QDate(2026, 12, 20), QTime(9, 30, 15, 250));
}

// Exports are held back until a ZDA record supplies the date, so nearly every test adds this one
// first.
void addZda(SenorLists& l)
{
    ZDAData z;
    z.valid = true;
    z.dateTime = zdaTime();
    z.time = TimeOfDay::fromQTime(zdaTime().time());
    l.zdaList << z;
}

// A valid position at the given millisecond of the day. Tests recognise a record by its latitude;
// the other fields are fixed. The satellite count is 0 on purpose, to show that a zero still takes
// up its byte in the payload.
GGAData gga(int ms, double lat)
{
    GGAData g;
    g.valid = true;
    g.time = TimeOfDay::fromMs(ms);
    g.latitude = lat;
    g.longitude = 120.125;
    g.height = 12.5f;
    g.fixQuality = 4;
    g.satellites = 0;
    g.hdopTenths = 9;
    return g;
}

} // namespace

// Each test fills a SenorData store and a result record, calls one or more exporters and decodes
// what arrives on a real loopback socket. The offsets in the checks are therefore the wire format:
// changing one means changing what receivers must parse.
class TstExport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void framingAndXorZero();
    void nothingBeforeZda();
    void synthesisLayout();
    void qualityRule_data();
    void qualityRule();
    void synthesisTakesClosestRecords();
    void beamCountChangedWhileExporting();
    void manualVelocityWhenAutoOff();
    void recordsExportedOnce();
    void sideScanCount_data();
    void sideScanCount();
    void corruptSonarLengthIsCapped();
    void dateFollowsMidnight_data();
    void dateFollowsMidnight();

private:
    QVector<Datagram> receive(int atLeast, int timeoutMs = 3000);
    // The exporter sends to this socket's port, so the two are always created as a pair in init().
    std::unique_ptr<QUdpSocket> rx_;
    std::unique_ptr<ExportData> ex_;
};

// Qt Test runs this before each test function and each data row, so settings such as the roll flag
// or the manual velocity don't carry over. Binding to port 0 lets the system pick a free port,
// which is then handed to the exporter.
void TstExport::init()
{
    rx_ = std::make_unique<QUdpSocket>();
    QVERIFY(rx_->bind(QHostAddress(QHostAddress::LocalHost), 0));
    ex_ = std::make_unique<ExportData>(rx_->localPort());
}

// Collects datagrams until at least the wanted number has come and the socket has then been quiet
// for 50 ms, or until the timeout. It may return fewer or more than asked, so callers check the
// size; broken frames count as entries too.
QVector<Datagram> TstExport::receive(int atLeast, int timeoutMs)
{
    QVector<Datagram> out;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        while (rx_->hasPendingDatagrams()) {
            // The limit lies above the largest possible UDP datagram, so nothing is cut short
            // here.
            const QByteArray d = rx_->receiveDatagram(70000).data();
            // Frame: "ZL", P, payload, XOR, CR LF.
            if (d.size() < 10 || !d.startsWith("ZL") || !d.endsWith("\r\n")) {
                qWarning() << "bad frame" << d.left(16).toHex();
                out << Datagram { -1, d };
                continue;
            }
            // The length word counts the payload alone. Marks (2), length (4), XOR (1) and CR LF
            // (2) add 9 bytes, so an 11-byte datagram must say 2. The minimum of 10 above
            // guarantees a first payload byte to read as the type.
            const qint32 p = le::i32(d, 2);
            if (p != d.size() - 9) {
                out << Datagram { -2, d };
                continue;
            }
            const QByteArray payload = d.mid(6, p);
            quint8 x = 0;
            // The checksum covers the payload only, not the marks or the length word.
            for (char c : payload)
                x ^= quint8(c);
            if (quint8(d.at(6 + p)) != x) {
                out << Datagram { -3, d };
                continue;
            }
            out << Datagram { quint8(payload.at(0)), payload };
        }
        if (out.size() >= atLeast) {
            // Anything sent in the same burst arrives together.
            if (!rx_->waitForReadyRead(50))
                break;
            continue;
        }
        rx_->waitForReadyRead(100);
    }
    return out;
}

// Two equal bytes cancel to an XOR of 0, which must still be written as a byte. In the second case
// 1 ^ 2 ^ 4 = 7 stands at index 6 + 3 = 9. The explicit sizes keep the literals from ending at
// their zero bytes.
void TstExport::framingAndXorZero()
{
    const QByteArray d = ExportData::frameDatagram(QByteArray("\x03\x03", 2));
    QCOMPARE(d, QByteArray("ZL\x02\x00\x00\x00\x03\x03\x00\r\n", 11));
    const QByteArray e = ExportData::frameDatagram(QByteArray("\x01\x02\x04", 3));
    QCOMPARE(quint8(e.at(9)), quint8(0x07));
    QCOMPARE(e.size(), 3 + 9);
}

void TstExport::nothingBeforeZda()
{
    SenorData s;
    s.write([](SenorLists& l) { l.ggaList << gga(1000, 30.0); });
    ResultRecord rec;
    PingData ping;
    ping.sonarLength = 67840;
    ex_->UdpData(&rec.r, &s, &ping, true);
    // Proving silence takes the whole timeout, hence the short one.
    QVERIFY(receive(1, 300).isEmpty());
    // The record waits for the first ZDA and is sent then.
    QVERIFY(!s.read([](const SenorLists& l) { return l.ggaList[0].exported; }));
    s.write([](SenorLists& l) { addZda(l); });
    ex_->UdpData(&rec.r, &s, &ping, true);
    const auto got = receive(3);
    // With no attitude or heading records, types 2 and 3 are absent. The synthesis datagram goes
    // first, then the position, then the side scan.
    QCOMPARE(got.size(), 3);
    QCOMPARE(got[0].type, 1);
    QCOMPARE(got[1].type, 4);
    QCOMPARE(got[2].type, 5);
}

void TstExport::synthesisLayout()
{
    SenorData s;
    s.write([](SenorLists& l) {
        addZda(l);
        l.ggaList << gga(34215000, 30.123456789);
        HeadingData h;
        h.valid = true;
        h.time = TimeOfDay::fromMs(34215000);
        h.heading = 271.5f;
        l.headingList << h;
        PoseData p;
        p.valid = true;
        p.time = TimeOfDay::fromMs(34215000);
        p.roll = -1.25f;
        p.pitch = 0.5f;
        p.heave = 0.125f;
        l.poseList << p;
        VelData v;
        v.valid = true;
        v.soundVelocity = 1487.5f;
        l.velList << v;
    });
    ResultRecord rec;
    for (int i = 0; i < 256; ++i) {
        // Angles run from -64 to +63.5 degrees, inside the limits of the quality rule, so each
        // beam is expected to have quality 13.
        rec.r.beamAngles[i] = -64.0f + 0.5f * i;
        rec.r.travelTimes[i] = 400.0f + i;
        rec.r.qualityFlags[i] = 1;
    }
    PingData ping;
    ping.pingNumber = 4242;
    ping.pingTime = 34215678; // 09:30:15.678
    ping.range = 50;
    ping.sonarLength = 50 * 13568;
    ex_->rollFlag = 1;
    ex_->UdpSynData(&rec.r, &s, &ping, true);
    const auto got = receive(1);
    QCOMPARE(got.size(), 1);
    const QByteArray p = got[0].payload;
    // 64 fixed bytes plus 25 per beam: 64 + 25 * 256 = 6464.
    QCOMPARE(p.size(), 6464);
    QCOMPARE(int(p.at(0)), 1);
    QCOMPARE(le::u16(p, 1), quint16(2026));
    QCOMPARE(int(p.at(3)), 12);
    QCOMPARE(int(p.at(4)), 20);
    QCOMPARE(int(p.at(5)), 9);
    QCOMPARE(int(p.at(6)), 30);
    // Seconds and milliseconds share one 16-bit field: 15.678 s becomes 15678. The time is the
    // ping's; only the date comes from the ZDA record.
    QCOMPARE(le::u16(p, 7), quint16(15678));
    QCOMPARE(le::i32(p, 9), 4242);
    QCOMPARE(le::f64(p, 13), 30.123456789);
    QCOMPARE(le::f64(p, 21), 120.125);
    QCOMPARE(le::f32(p, 29), 12.5f);
    QCOMPARE(int(p.at(33)), 4);
    QCOMPARE(le::f32(p, 34), 1.0f);
    QCOMPARE(le::f32(p, 38), 271.5f);
    QCOMPARE(le::f32(p, 42), -1.25f);
    QCOMPARE(le::f32(p, 46), 0.5f);
    QCOMPARE(le::f32(p, 50), 0.125f);
    QCOMPARE(le::f32(p, 54), 1487.5f);
    const int n = 256;
    QCOMPARE(le::u16(p, 58), quint16(n));
    for (int i = 0; i < n; ++i) {
        // The exported angle is in radians with the sign turned, so -64 degrees becomes about
        // +1.117. Travel times are divided by 20000 and multiplied by 1000: 400 becomes 20.
        const float rad = float(-double(rec.r.beamAngles[i]) * M_PI / 180.0);
        QCOMPARE(le::f32(p, 60 + 4 * i), rad);
        QCOMPARE(le::f32(p, 60 + 4 * n + 4 * i), rec.r.travelTimes[i] / 20000.0f * 1000.0f);
        // The per-beam arrays follow one another, each n entries long, so every offset depends on
        // the beam count. The angles appear a second time at 60 + 13 * n, and the last array holds
        // the same pair of floats for each beam.
        QCOMPARE(int(quint8(p.at(60 + 8 * n + i))), 13);
        QCOMPARE(le::f32(p, 60 + 9 * n + 4 * i), 0.0f);
        QCOMPARE(le::f32(p, 60 + 13 * n + 4 * i), rad);
        QCOMPARE(le::f32(p, 60 + 17 * n + 8 * i), 0.47123891f);
        QCOMPARE(le::f32(p, 60 + 17 * n + 8 * i + 4), 0.02617994f);
    }
    // The roll flag set above, followed by three zero bytes that bring the size to 6464.
    QCOMPARE(int(p.at(60 + 25 * n)), 1);
    QCOMPARE(p.mid(61 + 25 * n), QByteArray(3, '\0'));
}

// Quality is 13 or 0. The 70 degree limits are inclusive, the travel time must be above zero, and
// flag 2 rejects a beam while flag 0 does not.
void TstExport::qualityRule_data()
{
    QTest::addColumn<float>("angle");
    QTest::addColumn<float>("travel");
    QTest::addColumn<int>("flag");
    QTest::addColumn<int>("quality");
    QTest::newRow("-70 exactly") << -70.0f << 100.0f << 1 << 13;
    QTest::newRow("-70.01") << -70.01f << 100.0f << 1 << 0;
    QTest::newRow("+70 exactly") << 70.0f << 100.0f << 1 << 13;
    QTest::newRow("+70.01") << 70.01f << 100.0f << 1 << 0;
    QTest::newRow("bad flag") << 0.0f << 100.0f << 2 << 0;
    QTest::newRow("no detection flag") << 0.0f << 100.0f << 0 << 13;
    QTest::newRow("zero travel time") << 0.0f << 0.0f << 1 << 0;
    QTest::newRow("negative travel time") << 0.0f << -1.0f << 1 << 0;
}

void TstExport::qualityRule()
{
    QFETCH(float, angle);
    QFETCH(float, travel);
    QFETCH(int, flag);
    QFETCH(int, quality);
    SenorData s;
    s.write([](SenorLists& l) {
        addZda(l);
        l.ggaList << gga(1000, 1.0);
    });
    ResultRecord rec;
    rec.r.beamAngles[17] = angle;
    rec.r.travelTimes[17] = travel;
    rec.r.qualityFlags[17] = quint8(flag);
    PingData ping;
    ex_->UdpSynData(&rec.r, &s, &ping, true);
    const auto got = receive(1);
    QCOMPARE(got.size(), 1);
    // The quality bytes follow two float arrays of 256 entries, so beam 17 is at 60 + 2048 + 17 =
    // 2125.
    QCOMPARE(int(quint8(got[0].payload.at(60 + 8 * 256 + 17))), quality);
}

// The operator changes the beam count on the window's thread while the hub
// exports on its own (here the test's): every datagram is whole for the
// count it names.
void TstExport::beamCountChangedWhileExporting()
{
    SenorData s;
    s.write([](SenorLists& l) {
        addZda(l);
        l.ggaList << gga(34215000, 30.0);
    });
    ResultRecord rec;
    PingData ping;
    ping.pingTime = 34215000;
    ping.sonarLength = 50 * 13568;
    // Few enough to fit the socket's receive buffer.
    constexpr int kPings = 40;
    std::atomic<bool> done { false };
    std::thread window([&] {
        // Switches between 128 and 64 until told to stop. The bound ends the thread even if the
        // flag is never set.
        for (int i = 0; !done.load() && i < 100000000; ++i)
            ex_->setBeamCount(i % 2 ? 64 : 128);
    });
    for (int i = 0; i < kPings; ++i)
        ex_->UdpSynData(&rec.r, &s, &ping, true);
    // Must come before the join, which would otherwise wait for the loop to run to its bound.
    done.store(true);
    window.join();
    const auto got = receive(1, 10000);
    QVERIFY(!got.isEmpty());
    for (const Datagram& d : got) {
        // 256 is allowed because datagrams may go out before the first change. The size is checked
        // against the count in the same datagram: 128 beams need 3264 bytes and 64 need 1664, so
        // mixing two counts in one datagram would show.
        const int n = le::u16(d.payload, 58);
        QVERIFY2(n == 256 || n == 128 || n == 64, qPrintable(QString::number(n)));
        QCOMPARE(d.payload.size(), 64 + 25 * n);
    }
}

void TstExport::synthesisTakesClosestRecords()
{
    SenorData s;
    s.write([](SenorLists& l) {
        addZda(l);
        // 100 positions, one a second; the ping lies near the 61st.
        for (int i = 0; i < 100; ++i)
            l.ggaList << gga(36000000 + 1000 * i, double(i));
        for (int i = 0; i < 10; ++i) {
            HeadingData h;
            h.valid = true;
            h.time = TimeOfDay::fromMs(36000000 + 10000 * i);
            h.heading = float(i);
            l.headingList << h;
        }
    });
    ResultRecord rec;
    PingData ping;
    ping.pingTime = 36000000 + 60400;
    ex_->UdpSynData(&rec.r, &s, &ping, true);
    auto got = receive(1);
    QCOMPARE(got.size(), 1);
    // The ping is 400 ms after position 60 and 600 ms before position 61, so 60 wins. Headings are
    // 10 s apart, which makes number 6 the closest.
    QCOMPARE(le::f64(got[0].payload, 13), 60.0);
    QCOMPARE(le::f32(got[0].payload, 38), 6.0f);
    QCOMPARE(le::f32(got[0].payload, 42), 0.0f); // no attitude: 0
    // Unknown ping time: the newest record.
    ping.pingTime = -1;
    ex_->UdpSynData(&rec.r, &s, &ping, true);
    got = receive(1);
    QCOMPARE(got.size(), 1);
    QCOMPARE(le::f64(got[0].payload, 13), 99.0);
    QCOMPARE(le::f32(got[0].payload, 38), 9.0f);
    // Time block zero when the ping time is unknown.
    QCOMPARE(got[0].payload.mid(5, 4), QByteArray(4, '\0'));
}

// With the automatic velocity off, the stored 1490 is ignored and the manual value is used, 1500
// until one is set. Switched on again, the record wins over the manual 1520. Each call sends a
// datagram although the position is the same: the once-per-record rule doesn't apply to the
// synthesis.
void TstExport::manualVelocityWhenAutoOff()
{
    SenorData s;
    s.write([](SenorLists& l) {
        addZda(l);
        l.ggaList << gga(1000, 1.0);
        VelData v;
        v.valid = true;
        v.soundVelocity = 1490.0f;
        l.velList << v;
    });
    ResultRecord rec;
    PingData ping;
    ex_->UdpSynData(&rec.r, &s, &ping, false);
    auto got = receive(1);
    QCOMPARE(got.size(), 1);
    QCOMPARE(le::f32(got[0].payload, 54), 1500.0f);
    ex_->manualSoundVelocity = 1520.0f;
    ex_->UdpSynData(&rec.r, &s, &ping, false);
    got = receive(1);
    QCOMPARE(le::f32(got[0].payload, 54), 1520.0f);
    ex_->UdpSynData(&rec.r, &s, &ping, true);
    got = receive(1);
    QCOMPARE(le::f32(got[0].payload, 54), 1490.0f);
}

// The walk through the attitudes ends at the first invalid record and leaves it unmarked, so it
// can still go out once it becomes valid. The roll equals the index and so tells which record was
// sent.
void TstExport::recordsExportedOnce()
{
    SenorData s;
    s.write([](SenorLists& l) {
        addZda(l);
        for (int i = 0; i < 3; ++i) {
            PoseData p;
            p.valid = i != 2; // the third stops the walk
            p.time = TimeOfDay::fromMs(1000 + i);
            p.roll = float(i);
            p.pitch = 2.0f;
            p.heave = 3.0f;
            l.poseList << p;
        }
        HeadingData h;
        h.valid = true;
        h.time = TimeOfDay::fromMs(45296789); // 12:34:56.789
        h.heading = 42.0f;
        l.headingList << h;
        l.ggaList << gga(2000, 31.0);
    });
    ex_->UdpPoseData(&s);
    ex_->UdpHeadingData(&s);
    ex_->UdpGGAData(&s);
    auto got = receive(4);
    QCOMPARE(got.size(), 4);
    QCOMPARE(got[0].type, 2);
    QCOMPARE(got[0].payload.size(), 24);
    QCOMPARE(le::f32(got[0].payload, 9), 0.0f);
    QCOMPARE(le::f32(got[0].payload, 13), 2.0f);
    QCOMPARE(le::f32(got[0].payload, 17), 3.0f);
    QCOMPARE(got[1].type, 2);
    QCOMPARE(le::f32(got[1].payload, 9), 1.0f);
    QCOMPARE(got[2].type, 3);
    QCOMPARE(got[2].payload.size(), 16);
    // The date is taken from the ZDA record, the time from the heading itself: 45296789 ms is
    // 12:34:56.789, with 56789 in the seconds field.
    QCOMPARE(le::u16(got[2].payload, 1), quint16(2026));
    QCOMPARE(int(got[2].payload.at(5)), 12);
    QCOMPARE(int(got[2].payload.at(6)), 34);
    QCOMPARE(le::u16(got[2].payload, 7), quint16(56789));
    QCOMPARE(le::f32(got[2].payload, 9), 42.0f);
    QCOMPARE(got[3].type, 4);
    const QByteArray g = got[3].payload;
    QCOMPARE(g.size(), 36);
    QCOMPARE(le::f64(g, 9), 31.0);
    QCOMPARE(le::f64(g, 17), 120.125);
    QCOMPARE(le::f32(g, 25), 12.5f);
    QCOMPARE(int(g.at(29)), 4);
    QCOMPARE(int(g.at(30)), 0); // 0 satellites still occupies its byte
    // The value stays in tenths as a 16-bit integer; it is not scaled to 0.9.
    QCOMPARE(le::i16(g, 31), qint16(9));
    QCOMPARE(g.mid(33), QByteArray(3, '\0'));

    // Again: nothing new. Then the third becomes valid and is sent alone.
    ex_->UdpPoseData(&s);
    ex_->UdpHeadingData(&s);
    ex_->UdpGGAData(&s);
    QVERIFY(receive(1, 300).isEmpty());
    s.write([](SenorLists& l) { l.poseList[2].valid = true; });
    ex_->UdpPoseData(&s);
    got = receive(1);
    QCOMPARE(got.size(), 1);
    QCOMPARE(le::f32(got[0].payload, 9), 2.0f);
}

// The expected counts equal four floats for each whole 1024 bytes of sonar data: 2660 bytes hold
// two such units and give 8, 67840 hold 66 and give 264.
void TstExport::sideScanCount_data()
{
    QTest::addColumn<int>("sonarLength");
    QTest::addColumn<int>("n");
    QTest::newRow("5 x 512 + 100") << 5 * 512 + 100 << 8;
    QTest::newRow("4 x 512") << 4 * 512 << 8;
    QTest::newRow("5 m") << 67840 << 264;
    QTest::newRow("10 m") << 135680 << 528;
    QTest::newRow("300 m") << 300 * 13568 << 15900;
    QTest::newRow("empty") << 0 << 0;
}

void TstExport::sideScanCount()
{
    QFETCH(int, sonarLength);
    QFETCH(int, n);
    SenorData s;
    s.write([](SenorLists& l) { addZda(l); });
    ResultRecord rec;
    // Each value names its own index, so a shifted or skipped sample shows. The block must hold at
    // least 20000 floats for this loop.
    for (int i = 0; i < 20000; ++i)
        rec.sideScan[std::size_t(i)] = float(i) + 0.5f;
    PingData ping;
    // The same range in every row, while the count changes: the count follows the sonar length,
    // and the range is only passed on.
    ping.range = 77;
    ping.pingNumber = 9;
    ping.sonarLength = sonarLength;
    ping.pingTime = 1000;
    ex_->UpdSnippetData(&rec.r, &ping, &s);
    const auto got = receive(1);
    QCOMPARE(got.size(), 1);
    const QByteArray p = got[0].payload;
    QCOMPARE(got[0].type, 5);
    QCOMPARE(p.size(), 19 + 4 * n + 20);
    QCOMPARE(le::u16(p, 9), quint16(77));
    QCOMPARE(le::i32(p, 11), 9);
    QCOMPARE(le::i32(p, 15), n);
    // Checks about 50 samples spread over the block. The step is at least 1, since n / 50 is 0 for
    // short blocks and the loop would never end.
    for (int i = 0; i < n; i += qMax(1, n / 50))
        QCOMPARE(le::f32(p, 19 + 4 * i), float(i) + 0.5f);
    QCOMPARE(p.right(20), QByteArray(20, '\0'));
}

void TstExport::corruptSonarLengthIsCapped()
{
    SenorData s;
    s.write([](SenorLists& l) { addZda(l); });
    ResultRecord rec;
    PingData ping;
    ping.sonarLength = 0x7fffffff;
    ex_->UpdSnippetData(&rec.r, &ping, &s);
    const auto got = receive(1);
    QCOMPARE(got.size(), 1);
    // Without the cap this length would ask for over eight million floats. At 16000 the payload is
    // 19 + 64000 + 20 bytes, which still fits into one UDP datagram.
    QCOMPARE(le::i32(got[0].payload, 15), 16000);
}

// A ZDA record gives the date for its own moment, while the ping carries only a time of day. When
// the two lie almost a whole day apart, midnight fell between them and the date moves by one day.
void TstExport::dateFollowsMidnight_data()
{
    QTest::addColumn<QTime>("zda");
    QTest::addColumn<int>("pingMs");
    QTest::addColumn<QDate>("expected");
    QTest::newRow("same day") << QTime(9, 30, 15) << 34216000 << QDate(2026, 12, 20);
    // ZDA of 23:59:59, ping just after midnight: the next day.
    QTest::newRow("after midnight") << QTime(23, 59, 59) << 300 << QDate(2026, 12, 21);
    // ZDA just after midnight, a record stamped before it: the day before.
    QTest::newRow("before midnight") << QTime(0, 0, 0, 200) << 86399900 << QDate(2026, 12, 19);
}

void TstExport::dateFollowsMidnight()
{
    QFETCH(QTime, zda);
    QFETCH(int, pingMs);
    QFETCH(QDate, expected);
    SenorData s;
    s.write([&](SenorLists& l) {
        ZDAData z;
        z.valid = true;
        z.dateTime = QDateTime(QDate(2026, 12, 20), zda);
        z.time = TimeOfDay::fromQTime(zda);
        l.zdaList << z;
    });
    ResultRecord rec;
    PingData ping;
    ping.pingTime = pingMs;
    // A short side scan of 8 floats; only the date at the start of the payload matters here.
    ping.sonarLength = 4 * 512;
    ex_->UpdSnippetData(&rec.r, &ping, &s);
    const auto got = receive(1);
    QCOMPARE(got.size(), 1);
    const QByteArray p = got[0].payload;
    QCOMPARE(QDate(le::u16(p, 1), int(p.at(3)), int(p.at(4))), expected);
}

QTEST_GUILESS_MAIN(TstExport)
#include "tst_export.moc"
