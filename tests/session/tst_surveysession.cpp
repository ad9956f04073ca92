// What the headless modes ask of the sessions, without widgets: a survey
// against the simulator that ends by frame count, its statistics, the
// drain and the closed recording, then the same recording played with an
// observer on the player's hub.
#include <QElapsedTimer>
#include <QThread>
#include <QtTest>
#include <atomic>

#include "LinkTestKit.h"
#include "PingObserver.h"
#include "PlaybackSession.h"
#include "SurveySession.h"
#include "TestSupport.h"

namespace {

using State = SurveySession::State;

class CountingObserver : public PingObserver
{
public:
    void pingDetected(const PingData&, const BottomCalculationResult&, const std::uint8_t*, const SenorLists&) override
    {
        pings.fetch_add(1);
    }
    std::atomic<int> pings { 0 };
};

LinkTimeouts fastTimeouts(LinkTimeouts t)
{
    t.connectMs = 10000;
    t.commandMs = 10000;
    t.pauseMs = 0;
    t.disconnectDataMs = 10000;
    t.closePauseMs = 0;
    return t;
}

} // namespace

class TstSurveySession : public QObject
{
    Q_OBJECT
private slots:
    void withoutALinkNothingHappens();
    void endsAtTheTargetFrame_data();
    void endsAtTheTargetFrame();
    void playbackIndex_data();
    void playbackIndex();
};

void TstSurveySession::withoutALinkNothingHappens()
{
    testsupport::IsolatedWorkDir dir;
    SurveySession s(testsupport::freeUdpPort());
    LinkTimeouts t;
    t.connectMs = 1;
    s.setTimeouts(t);
    QCOMPARE(s.timeouts().connectMs, LinkTimeouts().connectMs);
    s.setEndpoint({ QStringLiteral("127.0.0.1"), 1 });
    s.stopReceiving();
    s.closeRecording();
    s.abortConnect();
    s.setPingObserver(nullptr);
    QCOMPARE(s.drain(1000), 0);
    QVERIFY(!s.isReceiving());
    QCOMPARE(s.statistics().framesAccepted, 0);
}

void TstSurveySession::endsAtTheTargetFrame_data()
{
    QTest::addColumn<int>("target");
    // The window's thread busy until the link has met the target: the
    // connection is reported after the link has stopped recording.
    QTest::addColumn<bool>("reportedLate");
    QTest::newRow("one frame") << 1 << false;
    QTest::newRow("twelve frames") << 12 << false;
    QTest::newRow("one frame, connection reported late") << 1 << true;
}

// The address of config.ini leads nowhere: only the endpoint set on the
// session reaches the head.
void TstSurveySession::endsAtTheTargetFrame()
{
    QFETCH(int, target);
    QFETCH(bool, reportedLate);
    testsupport::IsolatedWorkDir dir;
    dir.writeLoopbackConfig(testsupport::freeTcpPort());
    linktest::Simulator sim;
    const QString err = sim.start(QStringList { QStringLiteral("--rate"), QStringLiteral("max"),
        QStringLiteral("--depth"), QStringLiteral("8"), QStringLiteral("--seed"), QStringLiteral("3") });
    QVERIFY2(err.isEmpty(), qPrintable(err));

    const QString path = dir.file(QStringLiteral("target.dat"));
    CountingObserver live;
    {
        SurveySession s(testsupport::freeUdpPort());
        appsettings::PanelValues values;
        values.rangeMetres = 10;
        s.createLink(values);
        s.setTimeouts(fastTimeouts(s.timeouts()));
        QCOMPARE(s.timeouts().pauseMs, 0);
        s.setEndpoint({ QStringLiteral("127.0.0.1"), sim.port() });
        s.setPingObserver(&live);
        QSignalSpy reached(&s, &SurveySession::frameTargetReached);
        QSignalSpy states(&s, &SurveySession::stateChanged);
        s.stopAfterFrames(target);
        QVERIFY(s.startRecording(path));
        QVERIFY(s.connectSonar());
        if (reportedLate) {
            QElapsedTimer busy;
            busy.start();
            while (!s.targetReached() && busy.elapsed() < 60000)
                QThread::msleep(5);
        }

        QVERIFY(reached.wait(60000));
        QVERIFY(s.targetReached());
        QCOMPARE(s.state(), State::Recording);
        // The frame after the target is the last one the link takes.
        QTRY_VERIFY_WITH_TIMEOUT(!s.isReceiving(), 60000);
        QCOMPARE(s.statistics().framesAccepted, qint64(target) + 1);

        s.stopReceiving();
        QCOMPARE(s.state(), State::Connected);
        QCOMPARE(s.drain(60000), 0);
        QCOMPARE(s.statistics().framesQueued, 0);
        s.disconnectSonar();
        QTRY_COMPARE_WITH_TIMEOUT(s.state(), State::Idle, 60000);
        s.closeRecording();
        s.setPingObserver(nullptr);

        const SurveyStatistics st = s.statistics();
        QCOMPARE(st.framesAccepted, qint64(target) + 1);
        QCOMPARE(st.bytesRecorded, QFileInfo(path).size());
        QCOMPARE(st.framesNotSaved, 0);
        QCOMPARE(st.framesLost, 0);
        QCOMPARE(st.reconnections, 0);
        // Beam data are decoded with the next frame: the frames up to the target.
        QCOMPARE(st.imagesDecoded, quint64(target));
        QVERIFY(st.nadirMetres > 0.0);
        QCOMPARE(live.pings.load(), target);
        QCOMPARE(reached.size(), 1);
        s.shutDown();
    }
    QCOMPARE(linktest::pingNumbers(path).size(), target);

    // Every frame of the recording reaches an observer of the playback.
    PlaybackSession p(testsupport::freeUdpPort());
    CountingObserver played;
    QVERIFY(p.open(path));
    QVERIFY(p.hasIndex());
    QCOMPARE(p.pingCount(), target);
    p.setPingObserver(&played);
    QSignalSpy playStates(&p, &PlaybackSession::stateChanged);
    QVERIFY(p.play());
    QTRY_COMPARE_WITH_TIMEOUT(p.state(), PlaybackSession::State::Finished, 60000);
    QCOMPARE(played.pings.load(), target);
    p.setPingObserver(nullptr);
}

void TstSurveySession::playbackIndex_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("missing");
    QTest::addColumn<bool>("indexed");
    QTest::newRow("no such file") << QByteArray() << true << false;
    QTest::newRow("no ping in it") << QByteArray("not a recording") << false << true;
}

// Which of the headless replay's two faults a file gives: not read, or
// read without a ping.
void TstSurveySession::playbackIndex()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, missing);
    QFETCH(bool, indexed);
    testsupport::IsolatedWorkDir dir;
    const QString path = dir.file(QStringLiteral("file.dat"));
    if (!missing) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    PlaybackSession p(testsupport::freeUdpPort(), nullptr, QStringLiteral("NoSuchLibrary"));
    QVERIFY(!p.hasIndex());
    QVERIFY(!p.open(path));
    QCOMPARE(p.hasIndex(), indexed);
    QCOMPARE(p.pingCount(), 0);
    QCOMPARE(p.state(), PlaybackSession::State::Empty);
}

QTEST_GUILESS_MAIN(TstSurveySession)
#include "tst_surveysession.moc"
