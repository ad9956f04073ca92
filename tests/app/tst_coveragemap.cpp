// The coverage map of the window on a desktop (X server and window manager
// of the test's own): two survey lines against the simulator side by side
// with a gap, over a floor with a mound and a slope, across a reconnect;
// then a recording played back. The map's pixels are read where the model
// says what lies there.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>
#include <cmath>
#include <memory>

#include "CoverageMap.h"
#include "DesktopSupport.h"
#include "LangSupport.h"
#include "LinkTestKit.h"
#include "PlayBackDat.h"
#include "TestSupport.h"
#include "UiPlaySurvey.h"
#include "surveyplaybackWidget.h"
#include "ui_UiPlaySurvey.h"
#include "ui_surveyplaybackWidget.h"

using namespace coverage;

namespace {

desktop::Session* desk = nullptr;

constexpr int kRangeIndex100m = 10;
constexpr double kLatitude = 30.5;
constexpr double kLongitude = 122.5;
// Line B starts this far east of line A: two swaths of some 180 m at 40 m
// with about 30 m of sea floor between them.
constexpr double kLineSpacingM = 213.0;
constexpr int kLinePings = 150;

// The simulator's options of one line: north at 8 kn over 40 m that deepens
// to the north, a mound beside line A.
QStringList lineOptions(double eastOffsetM, bool mound)
{
    const double lon = kLongitude + eastOffsetM / (111320.0 * std::cos(kLatitude * M_PI / 180.0));
    QStringList o { QStringLiteral("--depth"), QStringLiteral("40"), QStringLiteral("--range"), QStringLiteral("100"),
        QStringLiteral("--heading"), QStringLiteral("0"), QStringLiteral("--yaw-amplitude"), QStringLiteral("0"),
        QStringLiteral("--speed"), QStringLiteral("8"), QStringLiteral("--slope-north"), QStringLiteral("2"),
        QStringLiteral("--latitude"), QString::number(kLatitude, 'f', 8), QStringLiteral("--longitude"),
        QString::number(lon, 'f', 8) };
    if (mound)
        o << QStringLiteral("--mound") << QStringLiteral("-40,25,5,12");
    return o;
}

QRgb pixelAt(const QImage& shot, const CoverageMap& map, double e, double n)
{
    const QPointF p = map.toCanvas(e, n);
    return shot.pixel(int(std::floor(p.x())), int(std::floor(p.y())));
}

void saveShot(QWidget* w, const QString& name)
{
    const QString dir = qEnvironmentVariable("SONAR_COVERAGE_SHOTS");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    w->grab().save(dir + QLatin1Char('/') + name);
}

struct Window
{
    Window()
    {
        w = std::make_unique<UiPlaySurvey>();
        w->exportPort = testsupport::freeUdpPort();
        w->noticeHandler = [](const QString&, const QString&) {};
        w->resize(1800, 1000);
    }
    std::unique_ptr<UiPlaySurvey> w;
};

// Empty when the map's cell at a point is in `state` at Special Order and
// painted `colour`, else what it is.
QString cellShows(CoverageMap& map, const QImage& shot, double e, double n, CellState state, QRgb colour)
{
    const CellState is = map.model().stateAt(e, n, Order::Special);
    const QRgb painted = pixelAt(shot, map, e, n);
    // A line drawn over the map (the track, the ship) may cross the point:
    // most of the pixels around it carry the cell's colour then.
    const QPoint at = map.toCanvas(e, n).toPoint();
    int alike = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            alike += shot.pixel(at + QPoint(dx, dy)) == colour ? 1 : 0;
    if (is == state && (painted == colour || alike >= 6))
        return QString();
    return QStringLiteral("at %1, %2: state %3 (want %4), colour %5 (want %6)")
        .arg(e, 0, 'f', 1)
        .arg(n, 0, 'f', 1)
        .arg(int(is))
        .arg(int(state))
        .arg(painted, 8, 16)
        .arg(colour, 8, 16);
}

#define VERIFY_CELL(map, shot, e, n, state, colour)                                                                    \
    do {                                                                                                               \
        const QString why = cellShows(map, shot, e, n, state, colour);                                                 \
        QVERIFY2(why.isEmpty(), qPrintable(why));                                                                      \
    } while (false)

} // namespace

class tst_coveragemap : public QObject
{
    Q_OBJECT
private:
    // Waits until the map holds `pings` more pings than `from`, reading
    // them in as the window would.
    static bool waitForPings(CoverageMap& map, qint64 pings, int ms = 180000)
    {
        return QTest::qWaitFor([&] { return map.model().pings() >= pings; }, ms);
    }

    // Shows the map beside the fan, wide enough to read cells off it.
    static void showMap(UiPlaySurvey& w)
    {
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.coverageAction);
        w.coverageAction->trigger();
        QVERIFY(w.coverageDock->isVisible());
        w.resizeDocks({ w.coverageDock }, { 900 }, Qt::Horizontal);
        QTRY_VERIFY_WITH_TIMEOUT(w.coverageMap->canvas()->width() >= 700, 10000);
    }

private slots:
    void initTestCase() { testsupport::writeLoopbackConfig(QStringLiteral("config.ini"), 1); }

    void twoLinesWithAGap()
    {
        auto simA = std::make_unique<linktest::Simulator>();
        QString error = simA->start(lineOptions(0.0, true));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const quint16 port = simA->port();
        testsupport::writeLoopbackConfig(QStringLiteral("config.ini"), port);

        Window live;
        UiPlaySurvey& w = *live.w;
        w.CollectHide();
        showMap(w);
        CoverageMap& map = *w.coverageMap;
        w.SetRangeSpinBoxValue(kRangeIndex100m);
        QCOMPARE(w.ui->rangeSpinBox->value(), 100);

        QSignalSpy status(&w, &UiPlaySurvey::SendConnectStatus);
        w.ConnectSonar();
        QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty() && status.last().at(0).toBool(), 30000);
        QVERIFY(waitForPings(map, kLinePings));
        w.DisConnectSonar();
        QTRY_VERIFY_WITH_TIMEOUT(!status.last().at(0).toBool(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(w.survey->state(), SurveySession::State::Idle, 30000);
        simA.reset();
        const TrackPoint startA = map.model().track().first();
        const TrackPoint endA = map.model().ship();
        const qint64 pingsA = map.model().pings();
        QCOMPARE(map.model().cellSize(), 2.0);
        QVERIFY(map.model().zone() == 51);

        // Line B on the same head address: the map keeps line A over the reconnect.
        linktest::Simulator simB;
        error = simB.start(lineOptions(kLineSpacingM, false), port);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        w.ConnectSonar();
        QTRY_VERIFY_WITH_TIMEOUT(status.last().at(0).toBool(), 30000);
        QVERIFY(waitForPings(map, pingsA + kLinePings));
        // The window as the operator sees it at the end of line B, the fan live.
        map.setLayer(Layer::Depth);
        map.setView(map.viewCentre() + QPointF(-kLineSpacingM / 2.0, 0.0), map.canvas()->width() / 560.0);
        map.refresh();
        saveShot(&w, QStringLiteral("coverage-window.png"));
        w.DisConnectSonar();
        QTRY_VERIFY_WITH_TIMEOUT(!status.last().at(0).toBool(), 30000);
        const TrackPoint endB = map.model().ship();
        QVERIFY2(endB.eastingM - endA.eastingM > kLineSpacingM - 10, qPrintable(QString::number(endB.eastingM)));

        // Both lines in view: about 520 m across the canvas.
        const double lineLength = endA.northingM - startA.northingM;
        QVERIFY2(lineLength > 30.0, qPrintable(QString::number(lineLength)));
        const double eA = (startA.eastingM + endA.eastingM) / 2.0;
        const double eB = eA + kLineSpacingM;
        // A northing across both whole swaths. A hub that falls behind a
        // live head (a slow build) skips frames: a band across its line is
        // then a holiday, rightly, and no place to look at the beams. A
        // pitched ping's outer soundings land further along the track than
        // its nadir, so a band's edge can cut one side of a row only: the
        // inner sides are held too, or the gap between the lines may be
        // wider than a holiday.
        double north = qQNaN();
        for (double n = startA.northingM + lineLength / 2.0; n < endA.northingM && !std::isfinite(north); n += 1.0)
            for (double m : { n, 2.0 * startA.northingM + lineLength - n }) {
                bool whole = true;
                for (double e : { eA - 80.0, eA + 4.0, eA + 80.0, eB - 80.0, eB + 4.0, eB + 80.0 }) {
                    const Cell* c = map.model().cellAt(e, m);
                    whole = whole && c && c->covered();
                }
                if (whole) {
                    north = m;
                    break;
                }
            }
        QVERIFY(std::isfinite(north));
        map.setFollowShip(false);
        map.setView(QPointF(eA + kLineSpacingM / 2.0, north), map.canvas()->width() / 520.0);
        map.setLayer(Layer::Compliance);
        map.setOrder(Order::Special);
        map.refresh();
        QImage shot = map.canvas()->grab().toImage();
        saveShot(map.canvas(), QStringLiteral("coverage-compliance.png"));

        // Near nadir of each line: covered and compliant at Special Order.
        for (double e : { eA + 4.0, eB + 4.0 })
            VERIFY_CELL(map, shot, e, north, CellState::Compliant, kCompliantColour);
        // The outer beams of the wide swath (some 63° out at 80 m across
        // 40 m): covered, but beyond the order's uncertainty there.
        for (double e : { eA - 80.0, eB + 80.0 }) {
            VERIFY_CELL(map, shot, e, north, CellState::NotCompliant, kNotCompliantColour);
            const Cell* c = map.model().cellAt(e, north);
            QVERIFY(c);
            QVERIFY2(c->tvu95() > allowedTvu(Order::Special, c->meanDepth()),
                qPrintable(QStringLiteral("%1 at %2").arg(c->tvu95()).arg(c->meanDepth())));
        }
        // The legend's swatches, and the ship heading north at the end of line B.
        const int swatchX = map.canvas()->width() - 110 + 8;
        QCOMPARE(shot.pixel(swatchX, 90 + 8), kCompliantColour);
        QCOMPARE(shot.pixel(swatchX, 112 + 8), kNotCompliantColour);
        QCOMPARE(shot.pixel(swatchX, 134 + 8), kHolidayColour);
        const double heading = std::remainder(map.model().shipHeading(), 360.0);
        QVERIFY2(std::abs(heading) < 10.0, qPrintable(QString::number(heading)));
        const QPointF ship = map.toCanvas(endB.eastingM, endB.northingM);
        QCOMPARE(shot.pixel(ship.toPoint() + QPoint(0, -3)), qRgb(255, 255, 255));
        QVERIFY(shot.pixel(ship.toPoint() + QPoint(6, -6)) != qRgb(255, 255, 255));
        // Between the swaths: a holiday.
        VERIFY_CELL(map, shot, eA + kLineSpacingM / 2.0, north, CellState::Holiday, kHolidayColour);
        // West of line A and east of line B, open sea: the background.
        for (double e : { eA - 130.0, eB + 130.0 })
            VERIFY_CELL(map, shot, e, north, CellState::Empty, QColor(24, 32, 40).rgb());
        const ComplianceStats s = map.model().compliance(Order::Special);
        QVERIFY(s.compliant > 0 && s.compliant < s.covered);
        QVERIFY(s.holidays > 0);
        QVERIFY2(map.figureText().contains(QString::number(100.0 * s.share(), 'f', 1)), qPrintable(map.figureText()));

        map.setLayer(Layer::Depth);
        map.refresh();
        saveShot(map.canvas(), QStringLiteral("coverage-depth.png"));
        map.setLayer(Layer::Uncertainty);
        map.refresh();
        saveShot(map.canvas(), QStringLiteral("coverage-uncertainty.png"));
        map.setLayer(Layer::Density);
        map.refresh();
        saveShot(map.canvas(), QStringLiteral("coverage-density.png"));

        // Wheel zoom keeps the point under the cursor; a drag pans.
        const double before = map.pixelsPerMetre();
        const QPoint at(map.canvas()->width() / 3, map.canvas()->height() / 2);
        const QPointF mapPoint = map.toMap(at);
        QWheelEvent wheel(QPointF(at), QPointF(map.canvas()->mapToGlobal(at)), QPoint(), QPoint(0, 120), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(map.canvas(), &wheel);
        QVERIFY(map.pixelsPerMetre() > before * 1.2);
        QVERIFY((map.toMap(at) - mapPoint).manhattanLength() < 0.01);
        map.setFollowShip(true);
        QTest::mousePress(map.canvas(), Qt::LeftButton, Qt::NoModifier, at);
        QMouseEvent drag(QEvent::MouseMove, QPointF(at + QPoint(50, 0)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(map.canvas(), &drag);
        QTest::mouseRelease(map.canvas(), Qt::LeftButton, Qt::NoModifier, at + QPoint(50, 0));
        QVERIFY(!map.followShip());
        QVERIFY(!map.followButton->isChecked());
        map.followButton->click();
        QVERIFY(map.followShip());
        QCOMPARE(map.viewCentre(), QPointF(endB.eastingM, endB.northingM));

        // Clear: afresh.
        map.clearButton->click();
        QCOMPARE(map.model().tiles().size(), 0);
        QCOMPARE(map.model().pings(), 0);
    }

    void playback()
    {
        const QString file = QDir::current().absoluteFilePath(QStringLiteral("lineA.dat"));
        QFile::remove(file);
        QProcess sim;
        const QString failed = testsupport::startBuiltProgram(sim, QStringLiteral("sonarhead-sim"),
            lineOptions(0.0, true)
                + QStringList {
                    QStringLiteral("--write-dat"), file, QStringLiteral("--pings"), QStringLiteral("120") });
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QVERIFY(sim.waitForFinished(120000));
        QCOMPARE(sim.exitCode(), 0);

        Window play;
        UiPlaySurvey& p = *play.w;
        p.PlayHide();
        showMap(p);
        CoverageMap& map = *p.coverageMap;
        p.SetRangeSpinBoxValue(kRangeIndex100m);
        p.openFileProvider = [file](const QString&) { return file; };
        p.setPlaybackSpeed(PlaybackSession::kAsFastAsPossible);
        int finishedFrames = -1;
        QTest::mouseClick(p.playbackBar->ui->OpenButton, Qt::LeftButton);
        QVERIFY(p.player);
        connect(p.player->hub, &ProcessData::PlaybackFinished, &p, [&finishedFrames](int n) { finishedFrames = n; });
        QTest::mouseClick(p.playbackBar->ui->StartButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(finishedFrames >= 0, 180000);
        // Every ping of the file reaches the map: the feed drops none.
        QTRY_COMPARE_WITH_TIMEOUT(map.model().pings(), qint64(120), 30000);
        QCOMPARE(map.feed()->pingsDropped(), 0);
        const TrackPoint start = map.model().track().first();
        const TrackPoint end = map.model().ship();
        const double north = (start.northingM + end.northingM) / 2.0;
        const double e = (start.eastingM + end.eastingM) / 2.0;
        map.setFollowShip(false);
        map.setView(QPointF(e, north), map.canvas()->width() / 300.0);
        map.setLayer(Layer::Compliance);
        map.refresh();
        const QImage shot = map.canvas()->grab().toImage();
        saveShot(&p, QStringLiteral("coverage-playback-window.png"));
        VERIFY_CELL(map, shot, e + 4.0, north, CellState::Compliant, kCompliantColour);
        for (double x : { e - 80.0, e + 80.0 })
            VERIFY_CELL(map, shot, x, north, CellState::NotCompliant, kNotCompliantColour);
        // The depth layer: the mound beside the line is shallower than the
        // floor the same distance on the other side, in the model and in colour.
        map.setLayer(Layer::Depth);
        map.refresh();
        const Cell* onMound = map.model().cellAt(start.eastingM - 40.0, start.northingM + 25.0);
        const Cell* offMound = map.model().cellAt(start.eastingM + 40.0, start.northingM + 25.0);
        QVERIFY(onMound && offMound && onMound->covered() && offMound->covered());
        QVERIFY2(onMound->meanDepth() < offMound->meanDepth() - 2.0,
            qPrintable(QStringLiteral("%1 %2").arg(onMound->meanDepth()).arg(offMound->meanDepth())));
        const QImage depthShot = map.canvas()->grab().toImage();
        QVERIFY(pixelAt(depthShot, map, start.eastingM - 40.0, start.northingM + 25.0)
            != pixelAt(depthShot, map, start.eastingM + 40.0, start.northingM + 25.0));
        // At Order 2 the same outer beams pass.
        map.setLayer(Layer::Compliance);
        map.setOrder(Order::Order2);
        map.refresh();
        const Cell* outer = map.model().cellAt(e + 80.0, north);
        QVERIFY(outer);
        QVERIFY2(map.model().stateAt(e + 80.0, north, Order::Order2) == CellState::Compliant,
            qPrintable(QStringLiteral("%1 soundings, %2 m at %3 m")
                           .arg(outer->count)
                           .arg(outer->tvu95())
                           .arg(outer->meanDepth())));
        QCOMPARE(pixelAt(map.canvas()->grab().toImage(), map, e + 80.0, north), kCompliantColour);
    }
};

// The map's controls speak the window's language.
class tst_coveragetexts : public QObject
{
    Q_OBJECT
private slots:
    void controlTexts()
    {
        Window win;
        UiPlaySurvey& w = *win.w;
        w.CollectHide();
        QCOMPARE(w.coverageAction->text(), lang::text("覆盖图", "Coverage"));
        QCOMPARE(w.coverageDock->windowTitle(), lang::text("覆盖图", "Coverage"));
        CoverageMap& map = *w.coverageMap;
        QCOMPARE(map.layerBox->itemText(int(Layer::Compliance)), lang::text("IHO S-44 符合性", "IHO S-44 compliance"));
        QCOMPARE(map.orderBox->itemText(int(Order::Special)), lang::text("特级", "Special Order"));
        QCOMPARE(map.clearButton->text(), lang::text("清除", "Clear"));
        QCOMPARE(map.followButton->text(), lang::text("跟随船", "Follow ship"));
        QCOMPARE(map.figureText(), lang::text("等待定位和测深数据", "Waiting for positions and soundings"));
    }
};

int main(int argc, char** argv)
{
    desktop::Session session;
    if (!session.error().isEmpty()) {
        qCritical("%s", qPrintable(session.error()));
        return 1;
    }
    desk = &session;
    QApplication app(argc, argv);
    testsupport::IsolatedWorkDir dir;
    lang::keepGlDriverLoaded();
    int status = 0;
    {
        tst_coveragemap t;
        status |= QTest::qExec(&t, argc, argv);
    }
    status |= lang::runBoth<tst_coveragetexts>(argc, argv);
    return status;
}

#include "tst_coveragemap.moc"
