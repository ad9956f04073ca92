// The hub's side of the coverage map under a playback session's hub on its
// own thread: every ping georeferenced, one notice in flight however long
// the window takes, a bounded queue that drops the oldest and counts them.
#include <QProcess>
#include <QtTest>
#include <atomic>

#include "CoverageFeed.h"
#include "CoverageModel.h"
#include "PlaybackSession.h"
#include "TestSupport.h"

using namespace coverage;

namespace {

constexpr int kPings = 120;

QString writeRecording(const QString& file)
{
    QProcess sim;
    const QString failed = testsupport::startBuiltProgram(sim, QStringLiteral("sonarhead-sim"),
        { QStringLiteral("--write-dat"), file, QStringLiteral("--pings"), QString::number(kPings),
            QStringLiteral("--depth"), QStringLiteral("20"), QStringLiteral("--range"), QStringLiteral("50") });
    if (!failed.isEmpty())
        return failed;
    if (!sim.waitForFinished(120000) || sim.exitCode() != 0)
        return QStringLiteral("sonarhead-sim failed: ") + QString::fromLocal8Bit(sim.readAllStandardError());
    return QString();
}

} // namespace

class tst_coveragefeed : public QObject
{
    Q_OBJECT
    testsupport::IsolatedWorkDir dir;
    QString file;

private slots:
    void initTestCase()
    {
        file = dir.file(QStringLiteral("line.dat"));
        const QString error = writeRecording(file);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // The queue holds `cap` pings; a window that takes nothing while the
    // whole file plays is told once, and then gets the newest.
    void boundedAndToldOnce_data()
    {
        QTest::addColumn<int>("cap");
        QTest::newRow("room for all") << CoverageFeed::kMaxPending;
        QTest::newRow("room for 50") << 50;
    }
    void boundedAndToldOnce()
    {
        QFETCH(int, cap);
        std::atomic<int> notices { 0 };
        CoverageFeed feed([&notices] { ++notices; }, cap);
        PlaybackSession session;
        session.setPingObserver(&feed);
        session.setSpeed(PlaybackSession::kAsFastAsPossible);
        QVERIFY(session.open(file));
        QSignalSpy finished(&session, &PlaybackSession::stateChanged);
        QVERIFY(session.play());
        QTRY_COMPARE_WITH_TIMEOUT(session.state(), PlaybackSession::State::Finished, 120000);
        QCOMPARE(notices.load(), 1);
        const QVector<CoveragePing> pings = feed.take();
        const int placed = std::min(cap, kPings);
        QCOMPARE(pings.size(), placed);
        QCOMPARE(feed.pingsDropped(), qint64(kPings - placed));
        QCOMPARE(pings.last().pingNumber, kPings);
        for (int i = 1; i < pings.size(); ++i)
            QCOMPARE(pings[i].pingNumber, pings[i - 1].pingNumber + 1);
        // What the headless soundings give: depths about the floor's.
        CoverageModel model;
        for (const CoveragePing& p : pings) {
            QVERIFY(p.hasShip);
            QCOMPARE(p.zone, 51);
            QVERIFY(p.points.size() > 100);
            model.addPing(p);
        }
        QVERIFY2(std::abs(model.minDepth() - 20.0f) < 2.0f && std::abs(model.maxDepth() - 20.0f) < 2.0f,
            qPrintable(QStringLiteral("%1..%2").arg(model.minDepth()).arg(model.maxDepth())));
        QCOMPARE(model.cellSize(), 1.0);
        // Taken: the gate is open again for the next ping.
        QVERIFY(feed.take().isEmpty());
        session.setPingObserver(nullptr);
    }

    // Switched off (settings that cannot place soundings): nothing queued.
    void offLetsPingsPass()
    {
        std::atomic<int> notices { 0 };
        CoverageFeed feed([&notices] { ++notices; });
        feed.setEnabled(false);
        PlaybackSession session;
        session.setPingObserver(&feed);
        session.setSpeed(PlaybackSession::kAsFastAsPossible);
        QVERIFY(session.open(file));
        QVERIFY(session.play());
        QTRY_COMPARE_WITH_TIMEOUT(session.state(), PlaybackSession::State::Finished, 120000);
        QCOMPARE(notices.load(), 0);
        QVERIFY(feed.take().isEmpty());
        session.setPingObserver(nullptr);
    }
};

QTEST_GUILESS_MAIN(tst_coveragefeed)
#include "tst_coveragefeed.moc"
