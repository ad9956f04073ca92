// The head's reading of the console's commands, its fixed replies and its
// command line.
#include <QtTest>

#include <cmath>

#include "EchoSynth.h"
#include "HeadCommands.h"
#include "SimOptions.h"
#include "SimTestUtil.h"

using namespace sim;

// Checks the head's command handling from raw bytes to decoded values, then its replies, its gain
// curve and its command line. Streams built by the simtest helpers go through CommandParser, which
// cuts them into HeadCommand pieces and notes a problem for bytes it had to skip; the decoders are
// mostly tested on whole commands directly. Replies are checked by reading fields back at fixed
// offsets, and options by parsing argument lists into SimOptions. The test class holds no fields,
// so the slots share no state, and a slot whose name ends in _data supplies the rows for its
// namesake.
Q_DECLARE_METATYPE(QVector<int>)

namespace {

// Joins the four-byte markers of the cut commands with spaces, so one string comparison checks
// both their number and their order. No commands give an empty string.
QString kinds(const QVector<HeadCommand>& cs)
{
    QStringList s;
    for (const HeadCommand& c : cs)
        s << QString::fromLatin1(c.bytes.left(4));
    return s.join(' ');
}

// Reads a version reply the way the console does.
QString decimalGroup(const QByteArray& r, int off, int divide = 1)
{
    // The four bytes carry decimal digits in their hex nibbles: 20 19 12 05 becomes the text
    // "20191205", which is then parsed in base 10. A nibble from a to f makes the parse fail and
    // the group reads as 0. The divisor drops trailing digits, so 00 00 01 00 with divide 100
    // gives 1.
    const QString hex = QString::fromLatin1(r.mid(off, 4).toHex());
    bool ok = false;
    const qint64 v = hex.toLongLong(&ok, 10);
    return QString::number(ok ? v / divide : 0);
}

// Keeps the bytes as eight lower-case hex digits with leading zeros, so expected version texts
// must be written in lower case and at full width.
QString hexGroup(const QByteArray& r, int off)
{
    return QString::fromLatin1(r.mid(off, 4).toHex());
}

} // namespace

class TestSimCommands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parserCutsStream_data();
    void parserCutsStream();
    void parserSurvivesByteByByte();
    void incompleteCommandCanBeDropped();
    void parserSurvivesRandomBytes();
    void parameterCommandDecodes();
    void parameterCommandRejectsImpossibleRange_data();
    void parameterCommandRejectsImpossibleRange();
    void sensorCommandDecodes();
    void upgradeCommandDecodes();
    void versionReplyReadsBack();
    void upgradeAnswer();
    void plainTvgCurve();
    void plainTvgMatchesEchoDefault();
    void options_data();
    void options();
    void optionValues();
};

void TestSimCommands::parserCutsStream_data()
{
    // Each row gives the bytes fed in one call, the markers that must come out in order, and how
    // many problems the parser must report on the way.
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("problems");

    const QByteArray se = simtest::sensorCommand();
    const QByteArray sp = simtest::parameterCommand(50, 0, 50, 20, simtest::flatTvg(30));
    QByteArray badSp = sp;
    // The trailer of a parameter command starts at 1264: 4 marker bytes, 20 for five words, 1200
    // for the curve, 20 for five more words, 16 zeros and a last word of 4. Overwriting four bytes
    // there keeps the length at 1268, so only the trailer is wrong.
    badSp.replace(1264, 4, "XXXX");
    // 30 of the 44 bytes. Followed by sp, the parser completes the length with the first 14 bytes
    // of sp and finds no trailer there, so it must search again from inside those bytes or the
    // valid command would be lost.
    QByteArray shortSe = se.left(30);

    QTest::newRow("console connect") << se + sp + "<<BR" + "<<OK"
                                     << "<<SE <<SP <<BR <<OK" << 0;
    QTest::newRow("stop") << QByteArray("<<ER<<ER") << "<<ER <<ER" << 0;
    // A skipped run counts as one problem however many bytes it has; the four bytes here and the
    // five of "hello" in the next row both give 1.
    QTest::newRow("unknown marker skipped") << QByteArray("<<XY<<OK") << "<<OK" << 1;
    QTest::newRow("garbage before") << QByteArray("hello<<OK") << "<<OK" << 1;
    QTest::newRow("bad trailer skipped") << badSp + "<<OK"
                                         << "<<OK" << 1;
    // A truncated command swallows what follows only until its length is
    // reached; the resync then finds the next command.
    QTest::newRow("truncated then valid") << shortSe + sp << "<<SP" << 1;
    QTest::newRow("upgrade") << simtest::upgradeCommand("zelph6530_KTMW.hdf", "127.0.0.1") + "<<OK"
                             << "<<UP <<OK" << 0;
    // A name length of 100000 has to be refused as soon as it is read. Waiting for that many bytes
    // would hold back the "<<OK" behind it and leave the parser stuck.
    QByteArray badUp("<<UP");
    le::append<quint32>(badUp, 100000);
    QTest::newRow("upgrade with impossible name length") << badUp + "<<OK"
                                                         << "<<OK" << 1;
}

void TestSimCommands::parserCutsStream()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, expected);
    QFETCH(int, problems);
    CommandParser p;
    QCOMPARE(kinds(p.feed(stream)), expected);
    QCOMPARE(p.takeProblems().size(), problems);
    // Nothing may stay buffered: each row's stream ends on a complete command, so leftover bytes
    // would mean the parser is still waiting for a length it misjudged.
    QCOMPARE(p.pendingBytes(), 0);
}

void TestSimCommands::parserSurvivesByteByByte()
{
    const QByteArray stream
        = simtest::sensorCommand() + simtest::parameterCommand(30, 0, 50, 20, simtest::flatTvg(20)) + "<<BR<<OK";
    // One parser must live through the whole loop, since a marker, a length or a trailer is now
    // split over many calls and has to be put together from what earlier calls left behind.
    CommandParser p;
    QVector<HeadCommand> all;
    for (char c : stream)
        all += p.feed(QByteArray(1, c));
    QCOMPARE(kinds(all), QString("<<SE <<SP <<BR <<OK"));
    // The sensor command takes bytes 0 to 43, so the parameter command is the 1268 bytes from 44
    // on. Comparing them in full shows that no byte is lost or doubled at a call boundary, which
    // the markers alone would not show.
    QCOMPARE(all[1].bytes, stream.mid(44, 1268));
    QVERIFY(p.takeProblems().isEmpty());
}

void TestSimCommands::incompleteCommandCanBeDropped()
{
    CommandParser p;
    // An unfinished command is no error yet: it yields nothing and its 20 bytes wait. Dropping
    // them returns their count and records one problem, and the parser must then start afresh on
    // the next marker.
    QVERIFY(p.feed(simtest::sensorCommand().left(20)).isEmpty());
    QCOMPARE(p.pendingBytes(), 20);
    QCOMPARE(p.discardPending(), 20);
    QCOMPARE(p.takeProblems().size(), 1);
    QCOMPARE(kinds(p.feed("<<OK")), QString("<<OK"));
}

void TestSimCommands::parserSurvivesRandomBytes()
{
    // Random bytes with command markers and length words sprinkled in: no
    // crash, no read outside the buffer, and the next good command after the
    // rubbish is dropped still gets through.
    quint64 x = 12345;
    // A xorshift generator with a fixed start value, so a failing round comes back the same on the
    // next run. The start value must not be 0, because shifts and XORs of 0 stay 0.
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    const QByteArray markers[] = { "<<SE", "<<SP", "<<UP", "<<OK", "<<ER", "<<BR", "ED>>", "UD>>", "<<" };
    CommandParser p;
    int commands = 0;
    for (int round = 0; round < 300; ++round) {
        QByteArray junk;
        const int n = int(next() % 3000);
        // About a quarter of the picks are markers, a quarter length words from 0 to 63 and half
        // single random bytes. Small lengths let an upgrade command sometimes complete instead of
        // being refused at its first length. The last pick may carry the junk up to three bytes
        // past n.
        while (junk.size() < n) {
            switch (next() % 4) {
            case 0:
                junk += markers[next() % 9];
                break;
            case 1:
                le::append<quint32>(junk, quint32(next() % 64));
                break;
            default:
                junk += char(next() & 0xFF);
            }
        }
        commands += p.feed(junk).size();
        // The junk may end inside a command. Without this drop the "<<OK" below would be taken as
        // part of that command's missing bytes.
        p.discardPending();
        p.takeProblems();
        const QVector<HeadCommand> ok = p.feed("<<OK");
        QCOMPARE(ok.size(), 1);
        QCOMPARE(ok[0].kind, HeadCommand::Confirm);
        QString error;
        // The same junk goes in again, and whatever is cut out of it is given to all three
        // decoders, whatever its kind. Their results are ignored: a decoder may refuse a command
        // but must cope with a wrong marker or length.
        for (const HeadCommand& c : p.feed(junk)) {
            AcquisitionSettings a;
            SensorPortConfig s;
            UpgradeRequest u;
            decodeSonarParameters(c.bytes, &a, &error);
            decodeSensorConfig(c.bytes, &s, &error);
            decodeUpgrade(c.bytes, &u, &error);
        }
        p.discardPending();
    }
    // Guards against an empty test: if the junk never formed a command, the decoders would not
    // have been exercised.
    QVERIFY(commands > 0);
}

void TestSimCommands::parameterCommandDecodes()
{
    // A ramp gives every point its own value, so a curve read one entry off or with swapped bytes
    // shows up. The last point is 599 * 50 = 29950, well within 16 bits.
    std::array<quint16, 600> tvg {};
    for (int i = 0; i < 600; ++i)
        tvg[size_t(i)] = quint16(i * 50);
    AcquisitionSettings a;
    QString error;
    QVERIFY(decodeSonarParameters(simtest::parameterCommand(125, 7, 40, 15, tvg, 205, 312), &a, &error));
    QCOMPARE(a.range, 125);
    QCOMPARE(a.gain, 7);
    QCOMPARE(a.absorption, 40);
    QCOMPARE(a.spreading, 15);
    QCOMPARE(a.transmitPower, 205);
    QCOMPARE(a.pulseLength, 312);
    QCOMPARE(a.tvg[0], quint16(0));
    QCOMPARE(a.tvg[599], quint16(29950));
}

void TestSimCommands::parameterCommandRejectsImpossibleRange_data()
{
    QTest::addColumn<int>("range");
    QTest::newRow("zero") << 0;
    QTest::newRow("negative") << -5;
    // 301 is the first whole value past the 300 m limit. In the next row, 100000000 at 13568 bytes
    // of sonar data per metre would ask for about 1.36 TB, far more than a 32-bit size can hold.
    QTest::newRow("beyond 300") << 301;
    QTest::newRow("huge") << 100000000;
}

void TestSimCommands::parameterCommandRejectsImpossibleRange()
{
    // The frame size follows the range: a wild value must not become a wild allocation.
    QFETCH(int, range);
    AcquisitionSettings a;
    // A marker value: a refused command must leave the caller's range as it was, so the check for
    // 42 below would catch a decoder that writes before it validates.
    a.range = 42;
    QString error;
    QVERIFY(!decodeSonarParameters(simtest::parameterCommand(range, 0, 0, 0, simtest::flatTvg(0)), &a, &error));
    QCOMPARE(a.range, 42);
    QVERIFY(!error.isEmpty());
}

void TestSimCommands::sensorCommandDecodes()
{
    // The word at bytes 36 to 39, just before the trailer, carries the baud rate codes. The
    // sensors get different rates so that a mix-up of two fields cannot pass. A code without a
    // known rate reads as 0 and does not make the decoding fail.
    QByteArray c = simtest::sensorCommand();
    c[37] = char(0x30); // velocity 115200
    c[38] = char(0x06); // heading 9600, motion 4800
    c[39] = char(0x1B); // GGA 19200, ZDA other
    SensorPortConfig p;
    QString error;
    QVERIFY(decodeSensorConfig(c, &p, &error));
    QCOMPARE(baudRateOfCode(p.velBaudCode), 115200);
    QCOMPARE(baudRateOfCode(p.headingBaudCode), 9600);
    QCOMPARE(baudRateOfCode(p.poseBaudCode), 4800);
    QCOMPARE(baudRateOfCode(p.ggaBaudCode), 19200);
    QCOMPARE(baudRateOfCode(p.zdaBaudCode), 0);
    // Still 44 bytes long, so the refusal can come only from the damaged last trailer byte and not
    // from the length.
    QVERIFY(!decodeSensorConfig(c.left(43) + "X", &p, &error));
}

void TestSimCommands::upgradeCommandDecodes()
{
    const QByteArray c = simtest::upgradeCommand("zelph6530_KTMW.hdf", "198.51.100.2");
    // 4 marker bytes, 4 + 18 for the name, 4 + 12 for the address and 4 for the trailer make 46.
    // Both texts have a length word in front, so an empty address is valid and simply has length
    // 0.
    QCOMPARE(c.size(), 46);
    UpgradeRequest r;
    QString error;
    QVERIFY(decodeUpgrade(c, &r, &error));
    QCOMPARE(r.fileName, QByteArray("zelph6530_KTMW.hdf"));
    QCOMPARE(r.address, QByteArray("198.51.100.2"));
    QVERIFY(decodeUpgrade(simtest::upgradeCommand("a.hdf", ""), &r, &error));
    QVERIFY(r.address.isEmpty());
}

void TestSimCommands::versionReplyReadsBack()
{
    HeadVersions v;
    v.fpga = "20191205-3-1-0a0b0c0d";
    v.spartan = "0000b201";
    v.linuxVersion = "20231201-7-2-4-0000c0de-00000001";
    const QByteArray r = buildVersionReply(v);
    QCOMPARE(r.size(), 132);
    QVERIFY(r.startsWith("<<SS"));
    // Date, second number and third number in that order, each in four bytes with the digits as
    // nibbles. The third is stored times 100, so 1 appears as 00000100 and is divided again when
    // read.
    QCOMPARE(r.mid(4, 12).toHex(), QByteArray("201912050000000300000100"));
    const QString fpga
        = QStringList { decimalGroup(r, 4), decimalGroup(r, 8), decimalGroup(r, 12, 100), hexGroup(r, 16) }.join('-');
    QCOMPARE(fpga, v.fpga);
    QCOMPARE(hexGroup(r, 20), v.spartan);
    // The order in the text is not the order in the reply: the fourth number sits at offset 52,
    // behind the hex group at 48. Reading the offsets in ascending order would swap the two.
    const QString lin = QStringList { decimalGroup(r, 36), decimalGroup(r, 40), decimalGroup(r, 44, 100),
        decimalGroup(r, 52), hexGroup(r, 48), hexGroup(r, 56) }
                            .join('-');
    QCOMPARE(lin, v.linuxVersion);
}

void TestSimCommands::upgradeAnswer()
{
    QCOMPARE(le::i32(buildUpgradeAnswer(true), 4), 1);
    QCOMPARE(le::i32(buildUpgradeAnswer(false), 4), 0);
    QVERIFY(buildUpgradeAnswer(false).size() >= 8);
}

void TestSimCommands::plainTvgCurve()
{
    // 80 dB corresponds to code 39000, or 487.5 codes per dB, and the fraction is cut off, not
    // rounded. Point 39 is 30 m: 29.54 dB of spreading plus 3 dB of absorption give 32.54 dB and
    // code 15864.
    const auto t = plainTvgCodes(50, 20, 0);
    // Point j stands for 0.75 (j + 1) metres.
    auto code = [](double db) { return quint16(qBound(0.0, db, 80.0) * 39000.0 / 80.0); };
    QCOMPARE(t[0], quint16(0)); // 20 log 0.75 < 0 dB, clamped
    QCOMPARE(t[39], code(20 * std::log10(30.0) + 0.0015 * 50 * 40));
    QCOMPARE(t[399], code(20 * std::log10(300.0) + 0.0015 * 50 * 400));
    // Past point 399, at 300 m, the curve is held flat. The value there is 79.54 dB, just under
    // the 80 dB limit, so the equality comes from the hold and not from the clamp.
    QCOMPARE(t[599], t[399]);
    for (int j = 1; j < 400; ++j)
        QVERIFY(t[size_t(j)] >= t[size_t(j - 1)]);
    // With 90 as the third argument the curve runs into the upper limit, which must stop at 39000
    // and not go on towards the end of the 16-bit range.
    const auto loud = plainTvgCodes(50, 20, 90);
    QCOMPARE(loud[10], quint16(39000));
}

void TestSimCommands::plainTvgMatchesEchoDefault()
{
    // The echo physics' own default curve is the same within the ranges the
    // head serves (300 m is point 399).
    const auto mine = plainTvgCodes(50, 20, 0);
    const auto theirs = plainTvgTable(0.0);
    for (int j = 0; j < 400; ++j)
        QVERIFY2(qAbs(int(mine[size_t(j)]) - int(theirs[size_t(j)])) <= 1, qPrintable(QString::number(j)));
}

void TestSimCommands::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("ok");
    // Text the message must contain when parsing fails, so that the user learns which option is at
    // fault. Rows that succeed leave it empty and it is not looked at.
    QTest::addColumn<QString>("errorPart");

    QTest::newRow("none") << QStringList {} << true << "";
    QTest::newRow("all named") << QStringList { "--port", "9100", "--depth", "42", "--slope", "5", "--sound-speed",
        "1490", "--snr", "20", "--roll-amplitude", "0", "--pitch-amplitude", "0", "--heave-amplitude", "0",
        "--roll-period", "9", "--heading", "270", "--rate", "max", "--seed", "7" }
                               << true << "";
    QTest::newRow("write-dat") << QStringList { "--write-dat", "x.dat", "--pings", "5", "--range", "100" } << true
                               << "";
    QTest::newRow("faults") << QStringList { "--drop-after", "3", "--duplicate-every", "4", "--skip-every", "5",
        "--chunk-bytes", "1000", "--stall-ms", "200" }
                            << true << "";
    QTest::newRow("port 0") << QStringList { "--port", "0" } << false << "--port";
    QTest::newRow("port too big") << QStringList { "--port", "70000" } << false << "--port";
    QTest::newRow("port not a number") << QStringList { "--port", "abc" } << false << "--port";
    QTest::newRow("port without value") << QStringList { "--port" } << false << "port";
    QTest::newRow("unknown option") << QStringList { "--depht", "3" } << false << "depht";
    QTest::newRow("stray argument") << QStringList { "30" } << false << "30";
    QTest::newRow("rate other") << QStringList { "--rate", "fast" } << false << "--rate";
    QTest::newRow("rate capped") << QStringList { "--rate", "12.5" } << true << "";
    QTest::newRow("rate cap too low") << QStringList { "--rate", "0.01" } << false << "--rate";
    QTest::newRow("rate cap too high") << QStringList { "--rate", "51" } << false << "--rate";
    // "nan" converts to a double without error, and every comparison with it is false, so a check
    // of the form below minimum or above maximum would let it through. It needs its own test, here
    // and in the other nan rows.
    QTest::newRow("rate cap nan") << QStringList { "--rate", "nan" } << false << "--rate";
    QTest::newRow("range 0") << QStringList { "--range", "0" } << false << "--range";
    // The two options need each other, and the message must name the one that is absent, not the
    // one that was given.
    QTest::newRow("write-dat without pings") << QStringList { "--write-dat", "x.dat" } << false << "--pings";
    QTest::newRow("pings without write-dat") << QStringList { "--pings", "3" } << false << "--write-dat";
    QTest::newRow("depth negative") << QStringList { "--depth", "-3" } << false << "--depth";
    QTest::newRow("nan") << QStringList { "--snr", "nan" } << false << "--snr";
    QTest::newRow("bad target") << QStringList { "--target", "1" } << false << "--target";
    QTest::newRow("target across nan") << QStringList { "--target", "nan,5" } << false << "--target";
    QTest::newRow("target depth nan") << QStringList { "--target", "0,nan" } << false << "--target";
    QTest::newRow("target strength nan") << QStringList { "--target", "0,5,nan" } << false << "--target";
    QTest::newRow("target strength huge") << QStringList { "--target", "0,5,1e30" } << false << "--target";
    QTest::newRow("target across inf") << QStringList { "--target", "inf,5" } << false << "--target";
    QTest::newRow("bad version") << QStringList { "--fpga-version", "1-2" } << false << "--fpga-version";
    QTest::newRow("skip every 1") << QStringList { "--skip-every", "1" } << false << "--skip-every";
    QTest::newRow("sensor rates") << QStringList { "--gga-rate", "1", "--hdt-rate", "0.5", "--tss1-rate", "20",
        "--velocity-rate", "0.2" } << true
                                  << "";
    QTest::newRow("gga rate 0") << QStringList { "--gga-rate", "0" } << false << "--gga-rate";
    QTest::newRow("hdt rate too fast") << QStringList { "--hdt-rate", "100" } << false << "--hdt-rate";
    // The limits differ by sensor: 0.5 is accepted for --hdt-rate above but is too slow here.
    QTest::newRow("tss1 rate 0.5") << QStringList { "--tss1-rate", "0.5" } << false << "--tss1-rate";
    QTest::newRow("velocity rate nan") << QStringList { "--velocity-rate", "nan" } << false << "--velocity-rate";
}

void TestSimCommands::options()
{
    QFETCH(QStringList, args);
    QFETCH(bool, ok);
    QFETCH(QString, errorPart);
    SimOptions o;
    QString message;
    // The program name goes first because the parser treats the first entry as such and not as an
    // option.
    const ParseResult r = parseSimOptions(QStringList { "sonarhead-sim" } + args, &o, &message);
    QCOMPARE(r == ParseResult::Ok, ok);
    if (!ok) {
        // Not being Ok is not enough, since a request for help is not Ok either.
        QCOMPARE(r, ParseResult::Error);
        QVERIFY2(message.contains(errorPart), qPrintable(message));
    }
}

void TestSimCommands::optionValues()
{
    SimOptions o;
    QString message;
    // The second target starts with a minus sign and must still be read as the value of --target,
    // not as an option. It also leaves out the strength, which then takes the default of -20 dB
    // checked below.
    QCOMPARE(parseSimOptions({ "sonarhead-sim", "--depth", "42.5", "--target", "3,12,-15", "--target", "-4,20",
                                 "--start-time", "2025-01-02T03:04:05Z", "--rate", "max", "--seed", "99" },
                 &o, &message),
        ParseResult::Ok);
    QCOMPARE(o.depthM, 42.5);
    QCOMPARE(o.targets.size(), 2);
    QCOMPARE(o.targets[1].strengthDb, -20.0);
    QCOMPARE(o.effectiveStartTime(), QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC));
    QVERIFY(o.rateMax);
    QCOMPARE(o.seed, quint64(99));
    QCOMPARE(o.port, quint16(8000));
    QCOMPARE(o.tftpPort, quint16(69));
    QCOMPARE(parseSimOptions({ "sonarhead-sim", "--gga-rate", "1", "--hdt-rate", "5", "--tss1-rate", "50",
                                 "--velocity-rate", "0.2" },
                 &o, &message),
        ParseResult::Ok);
    QCOMPARE(o.ggaRateHz, 1.0);
    QCOMPARE(o.hdtRateHz, 5.0);
    QCOMPARE(o.tss1RateHz, 50.0);
    QCOMPARE(o.velocityRateHz, 0.2);
    // A fresh object, because o already has rateMax set by the first call and could not show that
    // a numeric rate leaves it off.
    SimOptions capped;
    QCOMPARE(parseSimOptions({ "sonarhead-sim", "--rate", "12.5" }, &capped, &message), ParseResult::Ok);
    QVERIFY(!capped.rateMax);
    QCOMPARE(capped.pingRateCapHz, 12.5);

    // The amplitudes are read before any parsing, so these are the built-in defaults. The help
    // request that follows returns its text in message, where each listed option must appear.
    SimOptions d;
    QVERIFY(d.rollAmplitudeDeg > 0 && d.pitchAmplitudeDeg > 0 && d.heaveAmplitudeM > 0); // a demo looks alive
    QCOMPARE(parseSimOptions({ "sonarhead-sim", "--help" }, &d, &message), ParseResult::Help);
    for (const char* name : { "--port", "--depth", "--slope", "--sound-speed", "--snr", "--roll-amplitude",
             "--pitch-amplitude", "--heave-amplitude", "--roll-period", "--heading", "--rate", "--seed", "--write-dat",
             "--pings", "--range", "--drop-after", "--duplicate-every", "--skip-every", "--chunk-bytes", "--stall-ms",
             "--tftp-port", "--gga-rate", "--hdt-rate", "--tss1-rate", "--velocity-rate" })
        QVERIFY2(message.contains(name), name);
}

QTEST_GUILESS_MAIN(TestSimCommands)
#include "tst_simcommands.moc"
