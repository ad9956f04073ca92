// The session with the head: connect and its command bytes, commands
// resent only when changed, frames accepted once however the stream is
// cut, repeats dropped and recorded once, gaps reported, version replies,
// a lost connection and a reconnect with the same link, a clean disconnect.
// First against a head that plays scripted bytes, then against the
// simulator through a pass-through that keeps what it sent.
#include <QtTest>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include "LinkTestKit.h"
#include "OperatorMessage.h"
#include "SaveDebugData.h"
#include "SurveyDatMode.h"
#include "TestFrames.h"

using linktest::ScriptedHead;

namespace {
using testsupport::operatorTexts;

// Frames of a 1 m range with silent beam data: no detection, so the TVG
// table (and with it "<<SP") stays the same from ping to ping.
QByteArray quietFrame(qint32 ping)
{
    // The same ping number has to give the same bytes on each call: tests send quietFrame(p) and
    // later call it again to build the recording they expect.
    return testframes::make(ping, 13568, 200, false, '\0');
}

// Takes the pauses out and bounds the waits, so a test does not sit through the normal timing. The
// first-frame, silence and reconnect times are not touched here; tests that depend on them set
// them after the Session is built.
void fastTimeouts(SurveyDatMode& link)
{
    link.timeouts.write([](LinkTimeouts& t) {
        t.connectMs = 5000;
        t.commandMs = 5000;
        t.pauseMs = 0;
        t.disconnectDataMs = 5000;
        t.endSentMs = 2000;
        t.closePauseMs = 0;
    });
}

// One link with its own work folder, plus spies on what it reports. Members are built in the order
// they are declared, so the folder exists before the link and the link before its spies, and they
// are destroyed in reverse. Reordering them would leave a spy watching a link that is not there
// yet.
struct Session
{
    explicit Session(quint16 headPort)
    {
        dir.writeLoopbackConfig(headPort);
        fastTimeouts(link);
        // The direct connection appends the frame during the emission itself, so accepted never
        // trails the signal by an event loop turn.
        QObject::connect(
            &link, &SurveyDatMode::FrameAccepted, &link, [this](const QByteArray& f, qint32) { accepted.append(f); },
            Qt::DirectConnection);
    }
    testsupport::IsolatedWorkDir dir;
    // A UDP port picked per session keeps tests from depending on a fixed port being free.
    SurveyDatMode link { nullptr, testsupport::freeUdpPort() };
    QSignalSpy messages { &link, &SurveyDatMode::SendTBMessage };
    QSignalSpy status { &link, &SurveyDatMode::SendConnectStatus };
    QSignalSpy progress { &link, &SurveyDatMode::SendConnectMessage };
    QVector<QByteArray> accepted;
};
} // namespace

// The scripted head lives in the test's own thread, so its socket is served only while an event
// loop runs there, as in QTRY and qWait. That is why effects on the head's side are waited for,
// while the state a finished Connect() or DisConnect() leaves behind is checked at once.
class TstSurveyLink : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first test, so the types are registered before any link exists that
    // could send them between threads.
    void initTestCase() { registerPingRecordTypes(); }

    void connectSendsCommandsInOrder()
    {
        ScriptedHead head;
        Session s(head.port());
        // Connect() has its result when it returns, so running is checked without waiting. The
        // commands still have to travel to the head and are waited for below.
        s.link.Connect();
        QVERIFY(s.link.running.load());
        QVERIFY(head.waitForClient());
        QTRY_COMPARE_WITH_TIMEOUT(head.commands().size(), 4, 30000);
        const QVector<QByteArray> c = head.commands();
        QVERIFY(c[0].startsWith("<<SE"));
        QCOMPARE(c[0].size(), 44);
        QCOMPARE(c[0].mid(36, 4).toHex(), QByteArray("00001311"));
        QVERIFY(c[1].startsWith("<<SP") && c[1].endsWith("ED>>"));
        QCOMPARE(c[1].size(), 1268);
        QCOMPARE(c[2], QByteArray("<<BR"));
        QCOMPARE(c[3], QByteArray("<<OK"));
        const QStringList connected { QStringLiteral("开始连接换能器....请等待;"), QStringLiteral("连接成功;") };
        QCOMPARE(operatorTexts(s.messages), connected);
        QCOMPARE(s.status.count(), 1);
        QCOMPARE(s.status.at(0).at(0).toBool(), true);
        // Joins each progress text with its percentage, so one list comparison covers wording,
        // number and order, as in "..60" followed by "..80".
        auto steps = [&s]() {
            QStringList out;
            for (const QList<QVariant>& a : s.progress)
                out << a.at(0).toString() + QString::number(a.at(1).toInt());
            return out;
        };
        const QStringList sent { QStringLiteral("建立连接成功..60"), QStringLiteral("参数下发成功,等待数据上传..80") };
        // Progress has to stay at 80 while the head is silent; the step to 100 belongs to the
        // first frame.
        QCOMPARE(steps(), sent);
        // "Data received" once a frame has arrived, not before.
        head.send(quietFrame(1));
        QTRY_COMPARE_WITH_TIMEOUT(s.accepted.size(), 1, 30000);
        QCOMPARE(operatorTexts(s.messages), connected + QStringList { QStringLiteral("数据接收成功;") });
        QCOMPARE(steps(), sent + QStringList { QStringLiteral("数据接收成功..100") });
    }

    // A head that takes the connection and sends nothing: reported after
    // the first-frame wait, never "data received"; a stop does not wait
    // for data that never came.
    void silentHeadIsReported()
    {
        ScriptedHead head;
        Session s(head.port());
        // The first-frame wait is cut to 200 ms. The wait for data at disconnect is set to 60 s,
        // above the 30 s bound checked below, so a stop that sat it out would fail the test.
        s.link.timeouts.write([](LinkTimeouts& t) {
            t.firstFrameMs = 200;
            t.disconnectDataMs = 60000;
        });
        s.link.Connect();
        QVERIFY(s.link.running.load());
        QTRY_VERIFY_WITH_TIMEOUT(
            operatorTexts(s.messages).join(QLatin1Char('|')).contains(QStringLiteral("未收到数据")), 30000);
        QVERIFY(!operatorTexts(s.messages).contains(QStringLiteral("数据接收成功;")));
        // Progress reaches 100 here too, so the number alone does not say that data has arrived.
        QCOMPARE(s.progress.last().at(1).toInt(), 100);
        QElapsedTimer t;
        t.start();
        s.link.running.store(false);
        s.link.DisConnect();
        QVERIFY2(t.elapsed() < 30000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(s.status.last().at(0).toBool(), false);
        // Connecting sent four commands, so the stop command is the fifth, at index 4.
        QTRY_VERIFY_WITH_TIMEOUT(head.commands().size() >= 5, 30000);
        QCOMPARE(head.commands().at(4), QByteArray("<<ER"));
    }

    // After a lost link the session retries with a growing pause, sends
    // its commands again, and goes on recording into the next file; the
    // window's state stays connected throughout.
    void reconnectsAfterALostLink_data()
    {
        // The two rows lose the link in different ways: in one the head closes the socket, in the
        // other the connection stays open and nothing more arrives.
        QTest::addColumn<bool>("silent");
        QTest::newRow("head closes") << false;
        QTest::newRow("head falls silent") << true;
    }

    void reconnectsAfterALostLink()
    {
        QFETCH(bool, silent);
        ScriptedHead head;
        Session s(head.port());
        s.link.reconnect.store(true);
        // The pause doubles from 50 ms up to the longest allowed: 50, 100, 200, which the messages
        // below show as 0.05, 0.1 and 0.2 seconds. Half a second without data counts as a lost
        // link, and the silent row's message names that time.
        s.link.timeouts.write([](LinkTimeouts& t) {
            t.reconnectFirstMs = 50;
            t.reconnectLongestMs = 200;
            t.silenceMs = 500;
        });
        const QString path = s.dir.file(QStringLiteral("line.dat"));
        // Path and recording flag are set before Connect(), so the first frame already goes into
        // this file.
        s.link.recorder->setSavePath(path);
        s.link.recording.store(true);
        s.link.Connect();
        QVERIFY(head.waitForClient());
        head.send(quietFrame(1) + quietFrame(2));
        QTRY_COMPARE_WITH_TIMEOUT(s.accepted.size(), 2, 30000);
        // Acceptance and writing are separate steps. Waiting for both makes sure that the first
        // two frames are on the recorder's count before the link is cut.
        QTRY_COMPARE_WITH_TIMEOUT(s.link.recorder->framesWritten(), qint64(2), 30000);
        // The port is kept because a closed server no longer has one, and the head must come back
        // on the same address for the retries to find it.
        const quint16 port = head.port();
        // The head goes away for a while: the pause grows between attempts.
        head.server.close();
        // Closing the server only stops new connections and leaves the existing one open, which is
        // just what the silent row needs. The other row drops the client as well.
        if (!silent)
            head.client->disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(
            operatorTexts(s.messages).join(QLatin1Char('|')).contains(QStringLiteral("(第 3 次);")), 30000);
        const QString all = operatorTexts(s.messages).join(QLatin1Char('|'));
        QVERIFY2(all.contains(silent ? QStringLiteral("网络连接中断: 0.5秒内没有收到数据;")
                                     : QStringLiteral("网络连接中断: 换能器关闭了连接;")),
            qPrintable(all));
        QVERIFY(all.contains(QStringLiteral("0.05秒后重新连接 (第 1 次);")));
        QVERIFY(all.contains(QStringLiteral("0.1秒后重新连接 (第 2 次);")));
        QVERIFY(all.contains(QStringLiteral("0.2秒后重新连接 (第 3 次);")));
        QVERIFY(!all.contains(QStringLiteral("请检查固件")));
        // While retries go on, running stays true; reconnecting() is what tells this state from a
        // working link.
        QVERIFY(s.link.running.load());
        QVERIFY(s.link.reconnecting());

        // The old client is cleared so that the wait below is for the new connection and not met
        // by the lost one.
        head.client = nullptr;
        QVERIFY(head.server.listen(QHostAddress::LocalHost, port));
        QVERIFY(head.waitForClient(30000));
        // The head's list runs on across connections: four commands from the first and the same
        // four again from the second.
        QTRY_COMPARE_WITH_TIMEOUT(head.commands().size(), 8, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!s.link.reconnecting(), 30000);
        // Successful reconnections are counted, not attempts: at least three attempts were
        // announced, yet the count is 1.
        QCOMPARE(s.link.reconnections(), 1);
        QCOMPARE(head.connections, 2);
        QStringList marks;
        for (const QByteArray& c : head.commands())
            marks << QString::fromLatin1(c.left(4));
        QCOMPARE(marks.mid(4), (QStringList { "<<SE", "<<SP", "<<BR", "<<OK" }));
        head.send(quietFrame(3) + quietFrame(4));
        QTRY_COMPARE_WITH_TIMEOUT(s.accepted.size(), 4, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(s.link.recorder->framesWritten(), qint64(4), 30000);
        const QString second = s.link.recorder->currentFileName();
        QVERIFY(second != path);
        s.link.running.store(false);
        head.send(quietFrame(5)); // the head still streams when the stop comes
        s.link.DisConnect();
        // The files are read only after the recorder has closed the last one, so no frame is still
        // on its way to disk.
        QTRY_VERIFY_WITH_TIMEOUT(!s.link.recorder->hasOpenFile(), 30000);
        QCOMPARE(s.status.count(), 2); // connected, then the final disconnect
        QCOMPARE(s.status.last().at(0).toBool(), false);
        // A file that cannot be opened reads as empty, which then fails the comparison with the
        // expected frames.
        auto read = [](const QString& name) {
            QFile f(name);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        QCOMPARE(read(path), quietFrame(1) + quietFrame(2));
        // Frame 5 was sent after running was cleared, so it belongs in neither file.
        QCOMPARE(read(second), quietFrame(3) + quietFrame(4));
        // The first frame of the new connection is no gap.
        QVERIFY(!operatorTexts(s.messages).join(QLatin1Char('|')).contains(QStringLiteral("Lose Ping")));
    }

    // Stopping while the retries wait ends them.
    void stopWhileReconnecting()
    {
        ScriptedHead head;
        Session s(head.port());
        s.link.reconnect.store(true);
        // A first pause of 60 s keeps the session waiting for its first retry when the stop comes,
        // so DisConnect() has to break off that wait.
        s.link.timeouts.write([](LinkTimeouts& t) { t.reconnectFirstMs = 60000; });
        s.link.Connect();
        QVERIFY(head.waitForClient());
        head.send(quietFrame(1));
        QTRY_COMPARE_WITH_TIMEOUT(s.accepted.size(), 1, 30000);
        // The server closes before the client is dropped, so no new connection could succeed in
        // between.
        head.server.close();
        head.client->disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(s.link.reconnecting(), 30000);
        s.link.running.store(false);
        s.link.DisConnect();
        QVERIFY(!s.link.reconnecting());
        QCOMPARE(s.status.last().at(0).toBool(), false);
        // The disconnect notice has to be the last message; a retry announced after it would mean
        // the session was still alive.
        QCOMPARE(operatorTexts(s.messages).last(), QStringLiteral("网络连接已断开...;"));
    }

    void baudRatesReachTheSensorCommand()
    {
        ScriptedHead head;
        Session s(head.port());
        // Written before Connect(), so the first "<<SE" must carry it. Byte 38 is 0x13 by default;
        // 4800 (code 6) in the low half and 9600 (code 0) in the high half make it 0x06.
        s.link.settings.write([](LinkSettings& v) {
            v.poseBaud = 4800;
            v.headingBaud = 9600;
        });
        s.link.Connect();
        QVERIFY(head.waitForClient());
        QTRY_VERIFY_WITH_TIMEOUT(head.commands().size() >= 1, 30000);
        QCOMPARE(quint8(head.commands().at(0).at(38)), quint8(0x06));
    }

    // A changed setting is not sent by the write itself: the next data from the head triggers it,
    // and the command goes out once. Silent frames are used because a changing TVG table would
    // alter "<<SP" and add commands of its own.
    void changedCommandsAreSentOnceWithTheNextData()
    {
        ScriptedHead head;
        Session s(head.port());
        s.link.Connect();
        QVERIFY(head.waitForClient());
        QTRY_COMPARE_WITH_TIMEOUT(head.commands().size(), 4, 30000);
        head.send(quietFrame(1));
        QTRY_COMPARE_WITH_TIMEOUT(s.accepted.size(), 1, 30000);
        // Nothing can be waited for when no command is expected, so 50 ms are given for a wrong
        // one to show up before counting.
        QTest::qWait(50);
        QCOMPARE(head.commands().size(), 4); // nothing changed, nothing sent

        s.link.settings.write([](LinkSettings& v) { v.gain = 17; });
        QTest::qWait(50);
        QCOMPARE(head.commands().size(), 4); // sent with the next data, not before
        head.send(quietFrame(2));
        QTRY_COMPARE_WITH_TIMEOUT(head.commands().size(), 5, 30000);
        const QByteArray sp = head.commands().at(4);
        QVERIFY(sp.startsWith("<<SP"));
        // The gain is the integer at offset 12 of "<<SP", after the mark and two other integers.
        QCOMPARE(le::i32(sp, 12), 17);
        // Two more frames with the settings unchanged: a link that sent the command again with
        // each frame would go past five.
        head.send(quietFrame(3));
        head.send(quietFrame(4));
        QTRY_COMPARE_WITH_TIMEOUT(s.accepted.size(), 4, 30000);
        QTest::qWait(50);
        QCOMPARE(head.commands().size(), 5);

        // A baud rate is part of the sensor command alone, so the sixth command is "<<SE" and no
        // further "<<SP" comes with it.
        s.link.settings.write([](LinkSettings& v) { v.zdaBaud = 38400; });
        head.send(quietFrame(5));
        QTRY_COMPARE_WITH_TIMEOUT(head.commands().size(), 6, 30000);
        QVERIFY(head.commands().at(5).startsWith("<<SE"));
    }

    void everyCuttingOfTheStream_data()
    {
        QTest::addColumn<int>("chunk");
        // One byte per write splits even the four-byte marks. The row with 0 sends the whole
        // stream in one go, so several frames can arrive in a single read.
        QTest::newRow("1") << 1;
        QTest::newRow("7") << 7;
        QTest::newRow("4095") << 4095;
        QTest::newRow("one write") << 0;
    }
    void everyCuttingOfTheStream()
    {
        QFETCH(int, chunk);
        ScriptedHead head;
        Session s(head.port());
        s.link.Connect();
        QVERIFY(head.waitForClient());
        QVector<QByteArray> sent;
        QByteArray stream;
        for (int p = 1; p <= 8; ++p) {
            // The second argument changes from 3011 to 3088 over the eight frames, so no two are
            // built alike. The start mark inside the beam data would break a frame if it were
            // split wherever the mark appears.
            sent.append(testframes::make(p, 3000 + 11 * p, 150)); // "<<ST" inside the beam data
            stream += sent.last();
        }
        head.send(stream, chunk);
        QTRY_COMPARE_WITH_TIMEOUT(s.accepted.size(), sent.size(), 30000);
        // Whole frames are compared, so a byte lost or moved at a cut fails here even if the count
        // is right.
        QCOMPARE(s.accepted, sent);
        QCOMPARE(s.link.framesRepeated(), qint64(0));
        QVERIFY(!operatorTexts(s.messages).join(QLatin1Char('|')).contains(QStringLiteral("Lose Ping")));
    }

    void versionReplies()
    {
        ScriptedHead head;
        Session s(head.port());
        QSignalSpy version(&s.link, &SurveyDatMode::SendVersion);
        s.link.Connect();
        QVERIFY(head.waitForClient());
        // Version replies stand before and between frames and are cut into writes of 50 bytes, so
        // the link has to tell the two kinds apart in a broken-up stream.
        head.send(testframes::versionReply() + quietFrame(1) + testframes::versionReply(), 50);
        head.send(quietFrame(2));
        // The stream is handled in order, so once frame 2 is accepted both earlier replies have
        // been dealt with and the counts below are final.
        QTRY_COMPARE_WITH_TIMEOUT(s.accepted.size(), 2, 30000);
        QCOMPARE(version.count(), 1); // the same reply twice
        QCOMPARE(s.link.fpgaVersion(), QStringLiteral("20191205-3-1-0a0b0c0d"));
        // The argument changes the last digits of the date group, 20191205 to 20191206, so this
        // reply counts as new and the signal is emitted again.
        head.send(testframes::versionReply(0x06) + quietFrame(3));
        QTRY_COMPARE_WITH_TIMEOUT(s.accepted.size(), 3, 30000);
        QCOMPARE(version.count(), 2);
        QCOMPARE(s.link.fpgaVersion(), QStringLiteral("20191206-3-1-0a0b0c0d"));
        // The operator's text appears for each reply, so the same version is listed twice, while
        // SendVersion was emitted once for the pair.
        QCOMPARE(operatorTexts(s.messages).count(QStringLiteral("FPGA Versiong:  20191205-3-1-0a0b0c0d")), 2);
        QVERIFY(operatorTexts(s.messages).contains(QStringLiteral("Spartan Versiong:  00b2c3d4")));
    }

    void repeatsDroppedAndRecordedOnce()
    {
        ScriptedHead head;
        Session s(head.port());
        const QString path = s.dir.file(QStringLiteral("line.dat"));
        s.link.recorder->setSavePath(path);
        s.link.recording.store(true);
        s.link.Connect();
        QVERIFY(head.waitForClient());
        // Eight frames with five different numbers: ping 2 comes once too often and ping 3 twice,
        // which makes the three repeats counted below.
        for (int p : { 1, 2, 2, 3, 3, 3, 4, 5 })
            head.send(quietFrame(p));
        QByteArray expected;
        for (int p = 1; p <= 5; ++p)
            expected += quietFrame(p);
        QTRY_COMPARE_WITH_TIMEOUT(s.accepted.size(), 5, 30000);
        QCOMPARE(s.link.framesRepeated(), qint64(3));
        s.link.recording.store(false);
        head.send(quietFrame(6)); // the first frame after recording stops closes the file
        QTRY_COMPARE_WITH_TIMEOUT(s.accepted.size(), 6, 30000);
        // Frame 6 is accepted but not recorded, so six accepted frames stand against five written.
        QTRY_COMPARE_WITH_TIMEOUT(s.link.recorder->framesWritten(), qint64(5), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!s.link.recorder->hasOpenFile(), 30000);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), expected);
    }

    void gapsAreReported()
    {
        ScriptedHead head;
        Session s(head.port());
        QStringList hubLoss;
        // Queued to this thread: the hub reports from its own.
        QObject receiver; // goes first: no queued notice outlives the locals
        // The receiver lives in this thread, so the lambda runs here and hubLoss needs no lock.
        // The prefix filter leaves out the hub's other messages.
        connect(s.link.hub, &ProcessData::SendTBMessage, &receiver, [&hubLoss](const QByteArray& m) {
            if (opmsg::fromGbk(m).startsWith(QStringLiteral("数据丢包")))
                hubLoss << opmsg::fromGbk(m);
        });
        s.link.Connect();
        QVERIFY(head.waitForClient());
        // Starting at 9 shows that pings 1 to 8 are not counted as lost. From 11 to 13 one ping is
        // missing: 13 - 11 - 1 = 1.
        for (int p : { 9, 10, 11, 13 })
            head.send(quietFrame(p));
        QTRY_COMPARE_WITH_TIMEOUT(s.accepted.size(), 4, 30000);
        // The hub's count: the first frame of the connection is no gap.
        QTRY_COMPARE_WITH_TIMEOUT(hubLoss, QStringList { QStringLiteral("数据丢包 ：13   11共丢失:  1") }, 30000);
        QStringList loss;
        for (const QString& m : operatorTexts(s.messages))
            if (m.startsWith(QStringLiteral("Lose Ping")))
                loss << m;
        // The first frame of a connection is no gap; then the gap 11 -> 13.
        QCOMPARE(loss, (QStringList { QStringLiteral("Lose Ping : 13   11") }));
        QCOMPARE(s.link.framesLost(), qint64(1));
    }

    // The reconnect flag is not set here, so a lost link ends the session: running goes false and
    // the status reports a disconnect. A later Connect() has to start afresh on the same object.
    void lostConnectionThenReconnect()
    {
        ScriptedHead head;
        Session s(head.port());
        s.link.Connect();
        QVERIFY(head.waitForClient());
        // Two whole frames and the first 500 bytes of a third, so that the connection breaks with
        // an unfinished frame in the link's buffer.
        head.send(quietFrame(1) + quietFrame(2) + quietFrame(3).left(500));
        QTRY_COMPARE_WITH_TIMEOUT(s.accepted.size(), 2, 30000);
        head.client->disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(operatorTexts(s.messages).contains(QStringLiteral("数据接收失败,断开连接;")), 30000);
        QVERIFY(!s.link.running.load());
        QCOMPARE(s.status.last().at(0).toBool(), false);
        // Says that the link was lost and why, not that the firmware is at fault.
        QVERIFY(operatorTexts(s.messages).contains(QStringLiteral("网络连接中断: 换能器关闭了连接;")));
        QVERIFY(!operatorTexts(s.messages).join(QLatin1Char('|')).contains(QStringLiteral("请检查固件")));

        // The same link connects again; the half frame is gone.
        head.client = nullptr;
        s.link.Connect();
        QVERIFY(s.link.running.load());
        QVERIFY(head.waitForClient());
        QCOMPARE(head.connections, 2);
        head.send(quietFrame(3) + quietFrame(4));
        // The list runs on over both connections, two frames from each.
        QTRY_COMPARE_WITH_TIMEOUT(s.accepted.size(), 4, 30000);
        // Frame 3 has to match byte for byte; the 500 old bytes left in front of it would spoil
        // it.
        QCOMPARE(s.accepted[2], quietFrame(3));
    }

    void cleanDisconnect()
    {
        ScriptedHead head;
        Session s(head.port());
        s.link.Connect();
        QVERIFY(head.waitForClient());
        // All four connect commands must have arrived first, otherwise the indices 4 and 5 below
        // would not be the stop commands.
        QTRY_COMPARE_WITH_TIMEOUT(head.commands().size(), 4, 30000);
        head.send(quietFrame(1));
        QTRY_COMPARE_WITH_TIMEOUT(s.accepted.size(), 1, 30000);
        // The window clears running, then the disconnect runs; the head
        // is still sending.
        s.link.running.store(false);
        head.send(quietFrame(2));
        s.link.DisConnect();
        QTRY_COMPARE_WITH_TIMEOUT(head.commands().size(), 6, 30000);
        QCOMPARE(head.commands().at(4), QByteArray("<<ER"));
        // With the head still sending, the stop command is expected twice.
        QCOMPARE(head.commands().at(5), QByteArray("<<ER"));
        QVERIFY(operatorTexts(s.messages).contains(QStringLiteral("网络连接已断开...;")));
        QCOMPARE(s.status.last().at(0).toBool(), false);
        // The test does not close the head's socket itself, so this state shows that the link
        // closed the connection.
        QTRY_COMPARE_WITH_TIMEOUT(head.client->state(), QAbstractSocket::UnconnectedState, 30000);
    }

    void connectionRefused()
    {
        // Nothing listens on this port, so the attempt is refused. Connect() has to report that
        // before it returns, as the checks below do not wait.
        const quint16 port = testsupport::freeTcpPort();
        Session s(port);
        QSignalSpy about(&s.link, &SurveyDatMode::SendAboutMessage);
        s.link.Connect();
        QVERIFY(!s.link.running.load());
        QCOMPARE(about.count(), 1);
        QCOMPARE(about.at(0).at(0).toInt(), 0);
        QVERIFY(operatorTexts(s.messages).contains(QStringLiteral("连接失败...请检查设备;")));
        QCOMPARE(s.progress.last().at(0).toString(), QStringLiteral("建立连接失败.."));
        // A failed attempt also takes progress to 100; the text is what tells it from success.
        QCOMPARE(s.progress.last().at(1).toInt(), 100);
    }

    void linkOnItsOwnThread()
    {
        // As the window runs it: link moved to a thread, connect and
        // disconnect by queued calls, running cleared from this thread.
        ScriptedHead head;
        testsupport::IsolatedWorkDir dir;
        dir.writeLoopbackConfig(head.port());
        QThread thread;
        // Created without a parent, because Qt does not move an object that has one to another
        // thread. It is deleted through deleteLater when the thread finishes, so the pointer must
        // not be used after the wait at the end.
        auto* link = new SurveyDatMode(nullptr, testsupport::freeUdpPort());
        fastTimeouts(*link);
        // Received here, on this thread (a QSignalSpy would record on the link's).
        QVector<bool> status;
        // With this object as context the call is queued to the test's thread, so the status list
        // is touched by one thread only.
        QObject::connect(link, &SurveyDatMode::SendConnectStatus, this, [&status](bool on) { status.append(on); });
        link->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, link, &QObject::deleteLater);
        thread.start();
        QMetaObject::invokeMethod(link, &SurveyDatMode::Connect, Qt::QueuedConnection);
        QVERIFY(head.waitForClient());
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 30000);
        for (int p = 1; p <= 20; ++p)
            head.send(quietFrame(p));
        QTRY_COMPARE_WITH_TIMEOUT(link->framesAccepted(), qint64(20), 30000);
        // running is an atomic flag and can be cleared from here while the link is busy.
        // DisConnect() is only queued and runs when the link's thread gets back to its event loop,
        // so the flag goes first.
        link->running.store(false);
        QMetaObject::invokeMethod(link, &SurveyDatMode::DisConnect, Qt::QueuedConnection);
        head.send(quietFrame(21));
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 2, 30000);
        QCOMPARE(status.at(1), false);
        QTRY_VERIFY_WITH_TIMEOUT(head.commands().contains(QByteArray("<<ER")), 30000);
        thread.quit();
        // The thread must have ended before the QThread object leaves scope, as destroying one
        // that still runs aborts the program.
        QVERIFY(thread.wait(10000));
    }

    // Against the simulator: what it sent, minus repeats, is what the link
    // accepted and what the recorder wrote, byte for byte.
    void simulatorStream_data()
    {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<int>("frames");
        // The second column is the number of frames to wait for. It is lowest for one-byte chunks,
        // where the same frame takes the most writes.
        QTest::newRow("chunk 1") << QStringList { QStringLiteral("--chunk-bytes"), QStringLiteral("1") } << 4;
        QTest::newRow("chunk 7") << QStringList { QStringLiteral("--chunk-bytes"), QStringLiteral("7") } << 10;
        QTest::newRow("chunk 4095") << QStringList { QStringLiteral("--chunk-bytes"), QStringLiteral("4095") } << 30;
        QTest::newRow("repeats") << QStringList { QStringLiteral("--duplicate-every"), QStringLiteral("3") } << 30;
        QTest::newRow("gaps") << QStringList { QStringLiteral("--skip-every"), QStringLiteral("4") } << 30;
    }
    void simulatorStream()
    {
        QFETCH(QStringList, faults);
        QFETCH(int, frames);
        linktest::Simulator sim;
        const QString err
            = sim.start(QStringList { QStringLiteral("--rate"), QStringLiteral("max"), QStringLiteral("--depth"),
                            QStringLiteral("8"), QStringLiteral("--seed"), QStringLiteral("7") }
                + faults);
        QVERIFY2(err.isEmpty(), qPrintable(err));
        // The session connects to the proxy, not to the simulator, so fromHead holds the bytes
        // that really came from the head, independent of what the link made of them.
        linktest::RecordingProxy proxy(sim.port());
        Session s(proxy.port());
        s.link.settings.write([](LinkSettings& v) { v.range = 5; });
        const QString path = s.dir.file(QStringLiteral("sim.dat"));
        s.link.recorder->setSavePath(path);
        s.link.recording.store(true);
        s.link.Connect();
        QVERIFY(s.link.running.load());
        QTRY_VERIFY_WITH_TIMEOUT(s.accepted.size() >= frames, 60000);
        s.link.running.store(false);
        s.link.recording.store(false);
        // No event loop runs between clearing the flags and taking this count. It is the reference
        // for the recorder and for the list of sent frames below.
        const int acceptedBefore = s.accepted.size();
        QTest::qWait(100); // let the pass-through bring more data for the disconnect's check
        s.link.DisConnect();
        // Data that arrives while the link disconnects must not be accepted any more.
        QCOMPARE(s.accepted.size(), acceptedBefore);
        QTRY_VERIFY_WITH_TIMEOUT(!s.link.recorder->hasOpenFile(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(s.link.recorder->framesWritten() == acceptedBefore, 60000);

        // What the head sent up to the last accepted frame, repeats dropped.
        const QVector<QByteArray> sent = linktest::walkFrames(proxy.fromHead);
        QVector<QByteArray> distinct;
        // The integer at offset 6 is the ping number. A frame is kept if its number differs from
        // the last one kept, so 1, 2, 3, 3, 4 becomes 1, 2, 3, 4.
        for (const QByteArray& f : sent)
            if (distinct.isEmpty() || le::i32(distinct.last(), 6) != le::i32(f, 6))
                distinct.append(f);
        // The proxy may have passed on more than the link took before the stop, so the list can be
        // longer; the surplus at its end is cut off before comparing.
        QVERIFY(distinct.size() >= acceptedBefore);
        distinct.resize(acceptedBefore);
        QCOMPARE(s.accepted, distinct);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray expected;
        for (const QByteArray& fr : distinct)
            expected += fr;
        QVERIFY(f.readAll() == expected);

        const bool repeats = faults.contains(QStringLiteral("--duplicate-every"));
        const bool gaps = faults.contains(QStringLiteral("--skip-every"));
        // Works both ways: the repeats row must count some, and the other rows must count none.
        // The check of lost frames below follows the same pattern.
        QCOMPARE(s.link.framesRepeated() > 0, repeats);
        const bool lossReported
            = operatorTexts(s.messages).join(QLatin1Char('|')).contains(QStringLiteral("Lose Ping : "));
        QCOMPARE(s.link.framesLost() > 0, gaps);
        if (gaps)
            QVERIFY(lossReported);
    }

    void simulatorDropsConnection()
    {
        linktest::Simulator sim;
        const QString err = sim.start(QStringList {
            QStringLiteral("--rate"), QStringLiteral("max"), QStringLiteral("--drop-after"), QStringLiteral("5") });
        QVERIFY2(err.isEmpty(), qPrintable(err));
        Session s(sim.port());
        s.link.settings.write([](LinkSettings& v) { v.range = 5; });
        s.link.Connect();
        QTRY_VERIFY_WITH_TIMEOUT(operatorTexts(s.messages).contains(QStringLiteral("数据接收失败,断开连接;")), 30000);
        // The simulator drops the connection after five frames, and all five must have been
        // accepted before the loss is reported.
        QCOMPARE(s.accepted.size(), 5);
        QVERIFY(!s.link.running.load());
        s.link.Connect();
        QVERIFY(s.link.running.load());
        // Five frames from the first connection plus at least three from the second, on the same
        // link object.
        QTRY_VERIFY_WITH_TIMEOUT(s.accepted.size() >= 8, 30000);
        for (const QByteArray& f : s.accepted)
            QVERIFY(f.startsWith("<<ST") && f.endsWith("ED>>"));
    }
};

// The sockets, timers and queued calls need an application object with an event loop, but no
// display.
QTEST_GUILESS_MAIN(TstSurveyLink)
#include "tst_surveylink.moc"
