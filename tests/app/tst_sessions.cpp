// Settings, parameter rules, automatic range and the sessions of the main
// window, the end-to-end ones against the simulator on a loopback port.

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "ByteIO.h"
#include "ExportData.h"
#include "Guarded.h"
#include "LangSupport.h"
#include "LinkTestKit.h"
#include "Opengl_Widget.h"
#include "PingObserver.h"
#include "PingRecords.h"
#include "PlayBackDat.h"
#include "ProcessData.h"
#include "ProcessSonarData.h"
#include "SaveDebugData.h"
#include "SenorData.h"
#include "SurveyDatMode.h"
#include "UiPlaySurvey.h"
#include "surveyplaybackWidget.h"
#include "ui_UiPlaySurvey.h"
#include "ui_surveyplaybackWidget.h"
#include <zelph/ZelphAbi.h>

namespace {

// A result whose beams all look straight down and see the given depths.
std::unique_ptr<BottomCalculationResult> flatBottom(double depth, double velocity = 1500.0)
{
    auto r = std::make_unique<BottomCalculationResult>();
    for (int i = 0; i < zelph::kMaxBeamEntries; ++i) {
        r->beamAngles[i] = 0.0f;
        r->travelTimes[i] = float(depth * 40000.0 / velocity);
        r->qualityFlags[i] = 1;
    }
    return r;
}

void setBeamDepth(BottomCalculationResult& r, int beam, double depth, double velocity = 1500.0)
{
    r.travelTimes[beam] = float(depth * 40000.0 / velocity);
}

// The sonar address of every test points at loopback; the port is given.
void pointAtLoopback(quint16 port)
{
    testsupport::writeLoopbackConfig(QStringLiteral("config.ini"), port);
}

struct Window
{
    Window()
    {
        w = std::make_unique<UiPlaySurvey>();
        w->exportPort = testsupport::freeUdpPort();
        w->noticeHandler = [this](const QString& title, const QString& text) { notices << title + ": " + text; };
    }
    std::unique_ptr<UiPlaySurvey> w;
    QStringList notices;
};

// Bottom depth under the head at 1500 m/s: the median over the first 256
// beams' vertical depths (0 without any).
double bottomDepth(const BottomCalculationResult& r)
{
    std::vector<double> depths;
    for (int i = 0; i < 256; ++i)
        if (r.travelTimes[i] > 0)
            depths.push_back(r.travelTimes[i] * 0.0375 * std::cos(r.beamAngles[i] * M_PI / 180.0));
    if (depths.empty())
        return 0;
    std::nth_element(depths.begin(), depths.begin() + depths.size() / 2, depths.end());
    return depths[depths.size() / 2];
}

// Every ping a hub detects, on its own thread: its number and bottom depth.
struct DetectedPing
{
    qint32 number = 0;
    double depth = 0;
};

class PingLog : public PingObserver
{
public:
    void pingDetected(
        const PingData& ping, const BottomCalculationResult& result, const std::uint8_t*, const SenorLists&) override
    {
        DetectedPing d;
        d.number = ping.pingNumber;
        d.depth = bottomDepth(result);
        pings.write([&](QVector<DetectedPing>& v) { v.append(d); });
    }
    // A deep copy: a shared one would let the hub append in place once the
    // copy is gone, unordered with the reads made of it.
    QVector<DetectedPing> detected() const
    {
        return pings.read([](const QVector<DetectedPing>& v) { return QVector<DetectedPing>(v.cbegin(), v.cend()); });
    }
    Guarded<QVector<DetectedPing>> pings;
};

// Ping numbers of a recording's frames, in file order.
QVector<qint32> recordedPingNumbers(const QString& file)
{
    QVector<qint32> numbers;
    QFile dat(file);
    if (!dat.open(QIODevice::ReadOnly))
        return numbers;
    for (const PingInfo& info : PlayBackDat::buildIndex(file)) {
        dat.seek(info.fileOffset);
        numbers << le::i32(dat.read(info.frameBytes), frame::kPingNumber);
    }
    return numbers;
}

// A recording written by the simulator; empty when that worked, else why not.
QString writeRecording(const QString& file, int pings, const QString& depth)
{
    QProcess sim;
    const QString failed = testsupport::startBuiltProgram(sim, QStringLiteral("sonarhead-sim"),
        { QStringLiteral("--write-dat"), file, QStringLiteral("--pings"), QString::number(pings),
            QStringLiteral("--depth"), depth });
    if (!failed.isEmpty())
        return failed;
    if (!sim.waitForFinished(120000) || sim.exitCode() != 0)
        return QStringLiteral("sonarhead-sim --write-dat failed: ")
            + QString::fromLocal8Bit(sim.readAllStandardError());
    return QString();
}

// "<<SP" commands the simulator has taken so far (it logs each on stderr).
struct HeadLog
{
    explicit HeadLog(linktest::Simulator& s)
        : sim(s)
    { }
    int sonarCommands()
    {
        text += sim.process.readAllStandardError();
        return text.count("\"<<SP\": range");
    }
    QByteArray lastSonarCommand()
    {
        sonarCommands();
        const int at = text.lastIndexOf("\"<<SP\": range");
        return at < 0 ? QByteArray() : text.mid(at, text.indexOf('\n', at) - at);
    }
    // The "<<SP" lines taken after the first `after` of them.
    QList<QByteArray> commandsSince(int after)
    {
        sonarCommands();
        QList<QByteArray> lines;
        int at = -1;
        for (int i = 0; i <= after; ++i) {
            at = text.indexOf("\"<<SP\": range", at + 1);
            if (at < 0)
                return lines;
        }
        while (at >= 0) {
            lines << text.mid(at, text.indexOf('\n', at) - at);
            at = text.indexOf("\"<<SP\": range", at + 1);
        }
        return lines;
    }
    // Waits for a "<<SP" after the first `after` whose line holds every part;
    // its index among all commands, or -1 when none came within the bound.
    int waitForCommand(int after, const QByteArrayList& parts, int timeoutMs = 60000)
    {
        QElapsedTimer t;
        t.start();
        do {
            const QList<QByteArray> lines = commandsSince(after);
            for (int i = 0; i < lines.size(); ++i) {
                if (std::all_of(parts.begin(), parts.end(), [&](const QByteArray& p) { return lines[i].contains(p); }))
                    return after + i;
            }
            QTest::qWait(20);
        } while (t.elapsed() < timeoutMs);
        return -1;
    }
    linktest::Simulator& sim;
    QByteArray text;
};

// The simulator started at 12 m and the survey window shown and connected
// to it with its connect button; empty once connected, else why not.
QString connectFromTheWindow(UiPlaySurvey& w, linktest::Simulator& sim, QSignalSpy& status)
{
    const QString error = sim.start({ QStringLiteral("--depth"), QStringLiteral("12") });
    if (!error.isEmpty())
        return error;
    w.CollectHide();
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        return QStringLiteral("the window is not shown");
    pointAtLoopback(sim.port());
    QTest::mouseClick(w.playbackBar->ui->ConnectButton, Qt::LeftButton);
    if (!QTest::qWaitFor([&status] { return !status.isEmpty() && status.last().at(0).toBool(); }, 20000))
        return QStringLiteral("not connected");
    return QString();
}

// Recorded time between the first and the last frame of a recording (the
// head's PPS count and millisecond counter), milliseconds.
qint64 recordedSpanMs(const QString& file)
{
    QFile dat(file);
    const QVector<PingInfo> index = PlayBackDat::buildIndex(file);
    if (index.size() < 2 || !dat.open(QIODevice::ReadOnly))
        return 0;
    auto at = [&dat](const PingInfo& e) {
        dat.seek(e.fileOffset);
        PingData h;
        readFrameHeader(dat.read(e.frameBytes), &h);
        return qint64(h.ppsCount) * 1000 + h.ppsMillisecond;
    };
    return at(index.last()) - at(index.first());
}

// The playback window shown with `file` opened; empty when that worked.
QString openInPlayback(UiPlaySurvey& p, const QString& file)
{
    p.PlayHide();
    p.show();
    if (!QTest::qWaitForWindowExposed(&p))
        return QStringLiteral("the window is not shown");
    p.openFileProvider = [file](const QString&) { return file; };
    QTest::mouseClick(p.playbackBar->ui->OpenButton, Qt::LeftButton);
    if (!p.player || !p.player->pingIndex || p.player->pingIndex->isEmpty())
        return QStringLiteral("nothing opened");
    return QString();
}

bool lightIs(QAction* a, const QIcon& icon)
{
    return a->icon().pixmap(16, 16).toImage() == icon.pixmap(16, 16).toImage();
}

} // namespace

class SessionTests : public QObject
{
    Q_OBJECT
private slots:
    void init() { QFile::remove(QStringLiteral("config.ini")); }

    void firstStartWritesEveryDefault_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        const char* rows[][2] = {
            { "ProjSetting/Proj", "D:" },
            { "ProjSetting/ProjSave", "D:" },
            { "IPConfig/RemoteIPAdress", "192.168.4.101" },
            { "IPConfig/RemotePort", "8000" },
            { "SonarPara/AutoRange", "0" },
            { "SonarPara/Range", "0" },
            { "SonarPara/Absorb", "15" },
            { "SonarPara/Gain", "0" },
            { "SonarPara/Spread", "15" },
            { "SonarPara/AutoVel", "1" },
            { "SonarPara/Vel", "1500" },
            { "SonarPara/Pluse", "0" },
            { "SonarPara/BeamNum", "256" },
            { "ProcessPara/SurveyMode", "1" },
            { "ProcessPara/SetQuality", "1" },
            { "ProcessPara/Quality", "20" },
            { "ProcessPara/SetRatio", "1" },
            { "ProcessPara/Ratio", "2" },
            { "ProcessPara/SetReduce", "1" },
            { "ProcessPara/Reduce", "0.1" },
            { "ProcessPara/BeamAngle", "140" },
            { "ProcessPara/FilterStrength", "13" },
            { "ProcessPara/RollStable", "1" },
            { "SenorBaudrate/GGA", "19200" },
            { "SenorBaudrate/ZDA", "19200" },
            { "SenorBaudrate/Pose", "38400" },
            { "SenorBaudrate/Heading", "38400" },
            { "SenorBaudrate/Vel", "9600" },
        };
        for (const auto& r : rows)
            QTest::newRow(r[0]) << QString::fromLatin1(r[0]) << QString::fromLatin1(r[1]);
    }

    void firstStartWritesEveryDefault()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        UiPlaySurvey w;
        QSettings s(QStringLiteral("config.ini"), QSettings::IniFormat);
        QCOMPARE(s.value(key).toString(), value);
        QCOMPARE(w.surveyMode, 1);
        QCOMPARE(w.ggaBaud, 19200);
        QCOMPARE(w.zdaBaud, 19200);
        QCOMPARE(w.poseBaud, 38400);
        QCOMPARE(w.headingBaud, 38400);
        QCOMPARE(w.velBaud, 9600);
        // The form's values stay until the next start.
        QCOMPARE(w.ui->absorbSpinBox->value(), 50);
    }

    void savedValuesComeBack()
    {
        {
            UiPlaySurvey first;
            first.ui->gainSlider->setValue(12);
            first.ui->absorbSpinBox->setValue(33);
            first.ui->rangeSlider->setValue(6);
        }
        UiPlaySurvey second;
        QCOMPARE(second.ui->gainSpinBox->value(), 12);
        QCOMPARE(second.ui->absorbSlider->value(), 33);
        QCOMPARE(second.ui->rangeSlider->value(), 6);
        QCOMPARE(second.ui->rangeSpinBox->value(), 60);
    }

    void filterStrengthSelectsItsEntry_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("index");
        QTest::newRow("17 Low") << 17 << 0;
        QTest::newRow("18 Mid") << 18 << 1;
        QTest::newRow("29 Mid") << 29 << 1;
        QTest::newRow("30 High") << 30 << 2;
        QTest::newRow("0 Close") << 0 << 3;
        QTest::newRow("negative") << -4 << 0;
    }

    void filterStrengthSelectsItsEntry()
    {
        QFETCH(int, stored);
        QFETCH(int, index);
        {
            QSettings s(QStringLiteral("config.ini"), QSettings::IniFormat);
            s.setValue(QStringLiteral("ProcessPara/FilterStrength"), stored);
        }
        UiPlaySurvey w;
        QCOMPARE(w.ui->comboBox_filterStrength->currentIndex(), index);
    }

    void rangeIndexOutsideTheTableLeavesTheSpinBox()
    {
        {
            QSettings s(QStringLiteral("config.ini"), QSettings::IniFormat);
            s.setValue(QStringLiteral("SonarPara/Range"), 20);
        }
        UiPlaySurvey w;
        // Not a range of the table: the default, shown alike by both controls.
        QCOMPARE(w.ui->rangeSlider->value(), 0);
        QCOMPARE(w.ui->rangeSpinBox->value(), 5);
    }

    void pulseAndPowerReachTheLink_data()
    {
        QTest::addColumn<int>("rangeIndex");
        QTest::addColumn<int>("pulse");
        QTest::addColumn<int>("expected");
        QTest::newRow("long 40 m") << 4 << 2 << 200;
        QTest::newRow("long 30 m") << 3 << 2 << 100;
        QTest::newRow("middle 100 m") << 10 << 1 << 250;
        QTest::newRow("middle 30 m") << 3 << 1 << 50;
        QTest::newRow("short 100 m") << 10 << 0 << 50;
        QTest::newRow("long 100 m") << 10 << 2 << 500;
    }

    void pulseAndPowerReachTheLink()
    {
        QFETCH(int, rangeIndex);
        QFETCH(int, pulse);
        QFETCH(int, expected);
        Window win;
        UiPlaySurvey& w = *win.w;
        // Nobody listens there: the connection is refused at once.
        pointAtLoopback(testsupport::freeTcpPort());
        w.ConnectSonar();
        QVERIFY(w.link);
        w.ui->rangeSlider->setValue(rangeIndex);
        w.ui->Pluse_ComboBox->setCurrentIndex(pulse);
        w.SetPluse();
        QCOMPARE(w.link->settings.snapshot().pulseLength, expected);

        w.settings->sync();
        const QStringList keysBefore = w.settings->allKeys();
        const QString fileBefore = QString::fromUtf8([] {
            QFile f(QStringLiteral("config.ini"));
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }());
        w.ui->powerSlider->setValue(3);
        QCOMPARE(w.ui->powerSpinBox->value(), 205);
        QCOMPARE(w.link->settings.snapshot().transmitPower, 205);
        w.settings->sync();
        QFile f(QStringLiteral("config.ini"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()), fileBefore);
        QCOMPARE(w.settings->allKeys(), keysBefore);
        QTRY_VERIFY_WITH_TIMEOUT(!win.notices.isEmpty(), 30000);
    }

    void automaticRangeTakesOneStep_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("depth");
        QTest::addColumn<int>("step"); // +1 up, -1 down, 0 none
        QTest::newRow("40 m, 15 m deep: up") << 4 << 15.0 << 1;
        QTest::newRow("50 m, 15 m deep: stays") << 5 << 15.0 << 0;
        QTest::newRow("50 m, 8 m deep: down") << 5 << 8.0 << -1;
        QTest::newRow("250 m, deeper than E: stays") << 14 << 120.0 << 0;
        QTest::newRow("200 m, deep: up to 250") << 13 << 120.0 << 1;
        QTest::newRow("5 m, nothing seen: stays") << 0 << 0.0 << 0;
        QTest::newRow("100 m, 25 m deep: stays within R/3") << 10 << 25.0 << 0;
        QTest::newRow("100 m, 10 m deep: down") << 10 << 10.0 << -1;
    }

    void automaticRangeTakesOneStep()
    {
        QFETCH(int, index);
        QFETCH(double, depth);
        QFETCH(int, step);
        auto r = flatBottom(depth);
        const auto got = UiPlaySurvey::autoRangeStep(*r, 1500.0, 256, UiPlaySurvey::rangeMetres(index), index, 15);
        const auto want = step > 0 ? UiPlaySurvey::RangeStep::Up
            : step < 0             ? UiPlaySurvey::RangeStep::Down
                                   : UiPlaySurvey::RangeStep::None;
        QCOMPARE(int(got), int(want));
    }

    void anOuterBeamOutlierDoesNotDriveTheRange()
    {
        auto r = flatBottom(10.0);
        setBeamDepth(*r, 5, 40.0); // 30 m deeper than its partner, beam 20
        QCOMPARE(int(UiPlaySurvey::autoRangeStep(*r, 1500.0, 256, 40, 4, 15)), int(UiPlaySurvey::RangeStep::None));
        // The same depth on the centre beam is real.
        auto c = flatBottom(10.0);
        setBeamDepth(*c, 130, 40.0);
        QCOMPARE(int(UiPlaySurvey::autoRangeStep(*c, 1500.0, 256, 40, 4, 15)), int(UiPlaySurvey::RangeStep::Up));
    }

    void playbackFollowsThePingRange()
    {
        Window win;
        UiPlaySurvey& w = *win.w;
        w.openFileProvider = [](const QString&) { return QStringLiteral("missing.dat"); };
        w.OpenFile();
        QVERIFY(w.player);
        auto r = flatBottom(10.0);
        PingData ping;
        ping.range = 125;
        w.UpdateImageData(r.get(), &ping, 1500.0f);
        QCOMPARE(w.ui->rangeSlider->value(), 11);
        QCOMPARE(w.ui->rangeSpinBox->value(), 125);
        QCOMPARE(w.settings->value(QStringLiteral("SonarPara/Range")).toInt(), 11);
        // A range outside the table changes nothing.
        ping.range = 33;
        w.UpdateImageData(r.get(), &ping, 1500.0f);
        QCOMPARE(w.ui->rangeSpinBox->value(), 125);
        QCOMPARE(w.fanDisplay->ping, &ping);
    }

    void aDraggedHandleLeavesTheSwathSlider()
    {
        Window win;
        UiPlaySurvey& w = *win.w;
        w.ui->BeamAngleSlider->setValue(14); // 100 degrees
        QCOMPARE(w.ui->BeamAngleSpinBox->value(), 100);
        QCOMPARE(w.fanDisplay->leftAngle, 50);
        w.fanDisplay->draggingHandle = true;
        emit w.fanDisplay->sendAngle(35, 60);
        QCOMPARE(w.fanDisplay->leftAngle, 35);
        QCOMPARE(w.fanDisplay->rightAngle, 60);
        QCOMPARE(w.ui->BeamAngleSlider->value(), 14);
        w.fanDisplay->draggingHandle = false;
        w.ui->BeamAngleSlider->setValue(12);
        QCOMPARE(w.fanDisplay->leftAngle, 45);
        QCOMPARE(w.fanDisplay->rightAngle, 45);
    }

    // Live, the velocity light and field follow the sensor only while the
    // velocity is automatic.
    void velocityLightFollowsTheAutomaticSwitch_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::newRow("automatic") << true;
        QTest::newRow("manual") << false;
    }

    void velocityLightFollowsTheAutomaticSwitch()
    {
        QFETCH(bool, automatic);
        Window win;
        UiPlaySurvey& w = *win.w;
        pointAtLoopback(testsupport::freeTcpPort());
        w.ConnectSonar();
        if (!automatic)
            w.ui->checkBox_AutoVel->click();
        QCOMPARE(w.autoVelocity, automatic);
        w.ui->VelLineEdit->setText(QStringLiteral("1480"));
        SenorData senor;
        senor.write([](SenorLists& l) {
            l.presence.velPresent = true;
            l.presence.posePresent = true;
            VelData v;
            v.soundVelocity = 1523.5f;
            l.velList.append(v);
        });
        emit w.link->hub->SendSenorStatus(&senor);
        const QImage green = w.iconGreen.pixmap(16, 16).toImage();
        const QImage red = w.iconRed.pixmap(16, 16).toImage();
        QCOMPARE(w.ui->action_RollTest->icon().pixmap(16, 16).toImage(), green);
        QCOMPARE(w.ui->action_GPSTest->icon().pixmap(16, 16).toImage(), red);
        QCOMPARE(w.ui->action_VelTest->icon().pixmap(16, 16).toImage(), automatic ? green : red);
        QCOMPARE(w.ui->VelLineEdit->text(), automatic ? QStringLiteral("1523.5") : QStringLiteral("1480"));
    }

    // The side-lobe pair settles on the value typed, also where x * 100 is
    // just below a whole number in floating point.
    void sidelobePairKeepsTheTypedValue_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::newRow("0.29") << 0.29;
        QTest::newRow("0.57") << 0.57;
        QTest::newRow("1.00") << 1.0;
    }

    void sidelobePairKeepsTheTypedValue()
    {
        QFETCH(double, ratio);
        Window win;
        UiPlaySurvey& w = *win.w;
        w.ui->sidelobeEliminateSpinBox->setValue(ratio);
        QCOMPARE(w.ui->sidelobeEliminateSlider->value(), qRound(ratio * 100));
        QCOMPARE(w.ui->sidelobeEliminateSpinBox->value(), ratio);
    }

    void startWithoutAFileAsksForOne()
    {
        Window win;
        win.w->StartFile();
        QCOMPARE(win.notices, QStringList { lang::text("提示: 请打开一组数据！", "Notice: Please open a data file!") });
    }

    // Connect, pings reach the fan display, record, stop, disconnect; open
    // the recording in a playback window and play it to the end.
    void surveyRecordAndPlayBack()
    {
        // Ten pings a second: the instrumented hub must decode some of the
        // recorded pings live, and at the head's 48 a second at 5 m a slow
        // machine skips them all as backlog.
        linktest::Simulator sim;
        const QString error = sim.start(
            { QStringLiteral("--depth"), QStringLiteral("3"), QStringLiteral("--rate"), QStringLiteral("10") });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString folder = QDir::current().absoluteFilePath(QStringLiteral("survey"));
        // A fresh folder for each language's run: an earlier line1.dat would
        // be kept and the recording would go to another name.
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));

        Window live;
        UiPlaySurvey& w = *live.w;
        w.CollectHide();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        pointAtLoopback(sim.port());
        QSignalSpy status(&w, &UiPlaySurvey::SendConnectStatus);
        QTest::mouseClick(w.playbackBar->ui->ConnectButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty() && status.last().at(0).toBool(), 30000);
        QVERIFY(w.playbackBar->ui->ConnectButton->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(w.fanDisplay->ping && w.fanDisplay->ping->pingNumber > 0, 30000);
        PingLog detectedLive;
        w.link->hub->setPingObserver(&detectedLive);
        // No recorded frame is skipped as backlog, however slow the hub.
        w.link->hub->setUndecodedBounds(std::numeric_limits<int>::max(), std::numeric_limits<qint64>::max());

        w.saveNameProvider = [folder](const QString&) { return folder + QStringLiteral("/line1"); };
        QTest::mouseClick(w.playbackBar->ui->save_Button, Qt::LeftButton);
        QCOMPARE(w.savePath, folder + QStringLiteral("/line1.dat"));
        QCOMPARE(w.settings->value(QStringLiteral("ProjSetting/ProjSave")).toString(), folder);
        QCOMPARE(w.playbackBar->ui->save_Button->toolTip(), lang::text("停止保存", "Stop recording"));
        const qint64 startFrames = w.link->framesAccepted();
        QTRY_VERIFY_WITH_TIMEOUT(w.link->framesAccepted() >= startFrames + 20, 30000);
        // Pressed while recording, the button stops without asking.
        w.saveNameProvider = [](const QString&) -> QString {
            qFatal("asked for a name while recording");
            return QString();
        };
        QTest::mouseClick(w.playbackBar->ui->save_Button, Qt::LeftButton);
        QVERIFY(w.savePath.isEmpty());
        QCOMPARE(w.playbackBar->ui->save_Button->toolTip(), lang::text("保存数据", "Record data"));
        // A slow, instrumented hub lags the link: before the session ends it
        // decodes live a good part of what was recorded, to compare below.
        QTRY_VERIFY_WITH_TIMEOUT(!w.link->recorder->hasOpenFile(), 60000);
        const QVector<qint32> recordedNumbers = recordedPingNumbers(folder + QStringLiteral("/line1.dat"));
        QVERIFY(recordedNumbers.size() >= 20);
        auto recordedDecodedLive = [&detectedLive, &recordedNumbers] {
            int n = 0;
            const QVector<DetectedPing> decoded = detectedLive.detected();
            for (const DetectedPing& d : decoded)
                n += recordedNumbers.contains(d.number) ? 1 : 0;
            return n;
        };
        QTRY_VERIFY_WITH_TIMEOUT(recordedDecodedLive() >= 10, 120000);
        w.link->hub->setUndecodedBounds(ProcessData::kMaxUndecodedFrames, ProcessData::kMaxUndecodedBytes);
        QTest::mouseClick(w.playbackBar->ui->DisConnectButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!status.last().at(0).toBool(), 30000);
        QVERIFY(!w.playbackBar->ui->ConnectButton->isHidden());
        w.link->hub->setPingObserver(nullptr);

        // A second connect reuses the link; closing the window while
        // recording stops the recording and disconnects.
        SurveyDatMode* first = w.link;
        w.ConnectSonar();
        QCOMPARE(w.link, first);
        QTRY_VERIFY_WITH_TIMEOUT(status.last().at(0).toBool(), 30000);
        w.saveNameProvider = [folder](const QString&) { return folder + QStringLiteral("/line2"); };
        w.OpenSaveDatDataDlg();
        QVERIFY(w.link->recording.load());
        QSignalSpy closed(&w, &UiPlaySurvey::CloseSignal);
        w.close();
        QCOMPARE(closed.count(), 1);
        QVERIFY(w.savePath.isEmpty());
        QVERIFY(!w.link->recording.load());
        QCOMPARE(w.playbackBar->ui->save_Button->toolTip(), lang::text("保存数据", "Record data"));
        QTRY_VERIFY_WITH_TIMEOUT(!status.last().at(0).toBool(), 30000);

        const QString file = folder + QStringLiteral("/line1.dat");
        const QVector<PingInfo> recorded = PlayBackDat::buildIndex(file);
        QVERIFY(recorded.size() >= 20);

        Window replay;
        UiPlaySurvey& p = *replay.w;
        p.PlayHide();
        p.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p));
        p.openFileProvider = [file](const QString&) { return file; };
        QSignalSpy playState(&p, &UiPlaySurvey::SendPlayFileStatus);
        QTest::mouseClick(p.playbackBar->ui->OpenButton, Qt::LeftButton);
        QVERIFY(p.player && p.player->pingIndex);
        QCOMPARE(p.player->pingIndex->size(), recorded.size());
        QCOMPARE(p.settings->value(QStringLiteral("ProjSetting/Proj")).toString(), folder);
        QCOMPARE(p.playbackBar->ui->StartButton->toolTip(), lang::text("开始", "Start"));
        PingLog detectedPlayed;
        p.player->hub->setPingObserver(&detectedPlayed);
        // Emitted on the hub's thread: taken over to this one by a queued call.
        int finishedFrames = -1;
        connect(p.player->hub, &ProcessData::PlaybackFinished, &p, [&finishedFrames](int n) { finishedFrames = n; });
        QTest::mouseClick(p.playbackBar->ui->StartButton, Qt::LeftButton);
        QCOMPARE(p.playbackBar->ui->StartButton->toolTip(), lang::text("暂停", "Pause"));
        // Pressed again: paused, then playing again.
        QTest::mouseClick(p.playbackBar->ui->StartButton, Qt::LeftButton);
        QVERIFY(p.player->hub->paused.load());
        QCOMPARE(p.playbackBar->ui->StartButton->toolTip(), lang::text("开始", "Start"));
        QTest::mouseClick(p.playbackBar->ui->StartButton, Qt::LeftButton);
        QVERIFY(!p.player->hub->paused.load());
        QCOMPARE(p.playbackBar->ui->StartButton->toolTip(), lang::text("暂停", "Pause"));
        QTRY_VERIFY_WITH_TIMEOUT(finishedFrames >= 0, 60000);
        QCOMPARE(finishedFrames, recorded.size());
        QTRY_COMPARE_WITH_TIMEOUT(p.ui->PlaybackSlider->value(), recorded.size() - 1, 30000);
        // The end of the file lets the hub decode the last frame's beams
        // too: the last ping shown is the last one recorded.
        QFile dat(file);
        QVERIFY(dat.open(QIODevice::ReadOnly));
        const PingInfo& lastDecoded = recorded[recorded.size() - 1];
        QVERIFY(dat.seek(lastDecoded.fileOffset));
        const QByteArray lastFrame = dat.read(lastDecoded.frameBytes);
        const qint32 lastPing = le::i32(lastFrame, frame::kPingNumber);
        QTRY_VERIFY_WITH_TIMEOUT(p.fanDisplay->ping && p.fanDisplay->ping->pingNumber == lastPing, 30000);
        QVERIFY(live.notices.isEmpty());

        // The played pings are the recorded ones with the bottom found live.
        p.player->hub->setPingObserver(nullptr);
        QHash<qint32, DetectedPing> liveByNumber;
        for (const DetectedPing& d : detectedLive.detected())
            liveByNumber.insert(d.number, d);
        const QVector<DetectedPing> played = detectedPlayed.detected();
        QCOMPARE(played.size(), recorded.size());
        QCOMPARE(played.last().number, lastPing);
        // A hub that falls behind skips frames (the recording keeps them),
        // and frames still queued when the session ended were never decoded
        // live: the comparison takes the pings decoded both ways.
        int compared = 0;
        for (const DetectedPing& d : played) {
            if (!liveByNumber.contains(d.number))
                continue;
            ++compared;
            const DetectedPing& l = liveByNumber[d.number];
            QVERIFY2(qAbs(d.depth - 3.0) < 1.0, qPrintable(QString::number(d.depth)));
            // The detection's smoothing over earlier pings starts afresh
            // in playback: millimetres, not a different bottom.
            QVERIFY2(qAbs(d.depth - l.depth) < 0.05,
                qPrintable(QStringLiteral("ping %1: %2 m played, %3 m live").arg(d.number).arg(d.depth).arg(l.depth)));
        }
        QVERIFY2(compared >= 10, qPrintable(QString::number(compared)));
    }

    // The head is told each change once: the link resends "<<SP" only when
    // its bytes change, so one step of the gain slider is one command.
    void gainChangeReachesTheHeadOnce()
    {
        linktest::Simulator sim;
        HeadLog head(sim);
        Window win;
        UiPlaySurvey& w = *win.w;
        QSignalSpy status(&w, &UiPlaySurvey::SendConnectStatus);
        const QString error = connectFromTheWindow(w, sim, status);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(head.waitForCommand(0, {}) >= 0, "no \"<<SP\" after connecting");
        const int gainBefore = w.ui->gainSpinBox->value();
        const QByteArray absorption = " absorption " + QByteArray::number(w.ui->absorbSpinBox->value()) + " ";

        QTest::keyClick(w.ui->gainSlider, Qt::Key_PageUp);
        QCOMPARE(w.ui->gainSpinBox->value(), gainBefore + 10);
        const QByteArray gain = " gain " + QByteArray::number(gainBefore + 10) + " ";
        const int stepped = head.waitForCommand(0, { gain, absorption });
        QVERIFY2(stepped >= 0, "the gain step never reached the head");
        // A second, different change marks the end of what the first one sent.
        w.ui->absorbSpinBox->setValue(w.ui->absorbSpinBox->value() + 1);
        const QByteArray nextAbsorption = " absorption " + QByteArray::number(w.ui->absorbSpinBox->value()) + " ";
        const int marker = head.waitForCommand(stepped, { gain, nextAbsorption });
        QVERIFY2(marker > stepped, "the absorption change never reached the head");
        const QList<QByteArray> between = head.commandsSince(stepped).mid(0, marker - stepped);
        QCOMPARE(between.size(), 1);
        QVERIFY2(between.first().contains(gain), between.first().constData());
        QCOMPARE(w.settings->value(QStringLiteral("SonarPara/Gain")).toInt(), gainBefore + 10);
    }

    // Automatic gain takes the three TVG controls from the operator, sets
    // them to 0 / 50 / 15 and tells the head; off again hands them back.
    void automaticGainSetsTheCurveAndLocksItsControls()
    {
        linktest::Simulator sim;
        HeadLog head(sim);
        Window win;
        UiPlaySurvey& w = *win.w;
        QSignalSpy status(&w, &UiPlaySurvey::SendConnectStatus);
        const QString error = connectFromTheWindow(w, sim, status);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        w.ui->gainSpinBox->setValue(12);
        w.ui->absorbSpinBox->setValue(30);
        w.ui->spreadSpinBox->setValue(25);
        const int manual = head.waitForCommand(0, { " gain 12 ", " absorption 30 ", " spreading 25 " });
        QVERIFY2(manual >= 0, "the manual curve never reached the head");

        QList<QWidget*> locked { w.ui->gainSlider, w.ui->gainSpinBox, w.ui->absorbSlider, w.ui->absorbSpinBox,
            w.ui->spreadSlider, w.ui->spreadSpinBox };
        w.ui->gain_CheckBox->click();
        QVERIFY(w.ui->gain_CheckBox->isChecked());
        for (QWidget* c : locked)
            QVERIFY2(!c->isEnabled(), qPrintable(c->objectName()));
        QCOMPARE(w.ui->gainSpinBox->value(), 0);
        QCOMPARE(w.ui->absorbSpinBox->value(), 50);
        QCOMPARE(w.ui->spreadSpinBox->value(), 15);
        QCOMPARE(w.settings->value(QStringLiteral("SonarPara/Gain")).toInt(), 0);
        QCOMPARE(w.settings->value(QStringLiteral("SonarPara/Absorb")).toInt(), 50);
        QCOMPARE(w.settings->value(QStringLiteral("SonarPara/Spread")).toInt(), 15);
        const LinkSettings on = w.link->settings.snapshot();
        QVERIFY(on.autoGain);
        QCOMPARE(on.gain, 0);
        QCOMPARE(on.absorption, 50);
        QCOMPARE(on.spreading, 15);
        QVERIFY2(head.waitForCommand(manual, { " gain 0 ", " absorption 50 ", " spreading 15 " }) > manual,
            head.lastSonarCommand().constData());

        w.ui->gain_CheckBox->click();
        for (QWidget* c : locked)
            QVERIFY2(c->isEnabled(), qPrintable(c->objectName()));
        QVERIFY(!w.link->settings.snapshot().autoGain);
        QCOMPARE(w.ui->gainSpinBox->value(), 0);

        // The box's state is what a new connection starts with.
        w.ui->gain_CheckBox->click();
        w.DisConnectSonar();
        QTRY_VERIFY_WITH_TIMEOUT(!status.last().at(0).toBool(), 30000);
        w.link->settings.write([](LinkSettings& s) { s.autoGain = false; });
        w.ConnectSonar();
        QTRY_VERIFY_WITH_TIMEOUT(status.last().at(0).toBool(), 30000);
        QVERIFY(w.link->settings.snapshot().autoGain);
    }

    // Opening another file while one plays stops the first: from then on the
    // hub detects each ping of the new file once, in order, and the window
    // shows none of the old file and none twice.
    void aSecondFilePlaysEachPingOnce()
    {
        const QString first = QDir::current().absoluteFilePath(QStringLiteral("shallow.dat"));
        const QString second = QDir::current().absoluteFilePath(QStringLiteral("deep.dat"));
        QString error = writeRecording(first, 200, QStringLiteral("8"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = writeRecording(second, 40, QStringLiteral("20"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QVector<qint32> secondPings = recordedPingNumbers(second);
        QCOMPARE(secondPings.size(), 40);

        Window win;
        UiPlaySurvey& p = *win.w;
        p.PlayHide();
        p.show();
        QVERIFY(QTest::qWaitForWindowExposed(&p));
        p.openFileProvider = [first](const QString&) { return first; };
        QTest::mouseClick(p.playbackBar->ui->OpenButton, Qt::LeftButton);
        QVERIFY(p.player && p.player->pingIndex);
        QTest::mouseClick(p.playbackBar->ui->StartButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(p.ui->PlaybackSlider->value() >= 10, 30000);

        PingLog detected;
        p.player->hub->setPingObserver(&detected);
        p.openFileProvider = [second](const QString&) { return second; };
        QTest::mouseClick(p.playbackBar->ui->OpenButton, Qt::LeftButton);
        QCOMPARE(p.player->pingIndex->size(), secondPings.size());
        detected.pings.write([](QVector<DetectedPing>& v) { v.clear(); });
        // What is on screen now is the old file's; a ping the window takes
        // puts its own there.
        p.fanDisplay->ping = nullptr;
        p.fanDisplay->result = nullptr;
        QVector<QPair<qint32, double>> shown;
        connect(p.player->hub, &ProcessData::SendImageData, &p, [&shown, &p] {
            if (p.fanDisplay->ping && p.fanDisplay->result)
                shown.append({ p.fanDisplay->ping->pingNumber, bottomDepth(*p.fanDisplay->result) });
        });
        int finishedFrames = -1;
        connect(p.player->hub, &ProcessData::PlaybackFinished, &p, [&finishedFrames](int n) { finishedFrames = n; });
        QTest::mouseClick(p.playbackBar->ui->StartButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(finishedFrames >= 0, 60000);
        QCOMPARE(finishedFrames, secondPings.size());
        QTRY_VERIFY_WITH_TIMEOUT(detected.detected().size() >= secondPings.size(), 30000);
        p.player->hub->setPingObserver(nullptr);

        // Every ping of the file, the last one too.
        QVector<qint32> numbers;
        for (const DetectedPing& d : detected.detected())
            numbers << d.number;
        QCOMPARE(numbers, secondPings);
        QVERIFY(!shown.isEmpty());
        for (int i = 0; i < shown.size(); ++i) {
            QVERIFY2(qAbs(shown[i].second - 20.0) < 2.0, qPrintable(QString::number(shown[i].second)));
            if (i > 0)
                QVERIFY2(shown[i].first > shown[i - 1].first, qPrintable(QString::number(shown[i].first)));
        }
        QCOMPARE(shown.last().first, secondPings.last());
    }

    // Without reconnection, a connection lost while recording ends the
    // recording: the next session does not continue the old file unnoticed.
    void aLostConnectionEndsTheRecording()
    {
        linktest::Simulator sim;
        const QString error = sim.start({});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Window win;
        UiPlaySurvey& w = *win.w;
        w.CollectHide();
        pointAtLoopback(sim.port());
        QSignalSpy status(&w, &UiPlaySurvey::SendConnectStatus);
        w.ConnectSonar();
        QVERIFY(w.link->reconnect.load()); // on by default
        w.link->reconnect.store(false);
        QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty() && status.last().at(0).toBool(), 30000);
        const QString name = QDir::current().absoluteFilePath(QStringLiteral("lost"));
        w.saveNameProvider = [name](const QString&) { return name; };
        w.OpenSaveDatDataDlg();
        QVERIFY(w.link->recording.load());
        sim.process.kill();
        QTRY_VERIFY_WITH_TIMEOUT(!status.last().at(0).toBool(), 30000);
        QVERIFY(w.savePath.isEmpty());
        QVERIFY(!w.link->recording.load());
        QCOMPARE(w.playbackBar->ui->save_Button->toolTip(), lang::text("保存数据", "Record data"));
    }
    // One session at a time: while the link connects the connect button
    // waits, and a second connect changes nothing.
    void connectWaitsWhileConnecting()
    {
        linktest::Simulator sim;
        const QString error = sim.start({});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Window win;
        UiPlaySurvey& w = *win.w;
        w.CollectHide();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        pointAtLoopback(sim.port());
        QSignalSpy status(&w, &UiPlaySurvey::SendConnectStatus);
        QSignalSpy asked(&w, &UiPlaySurvey::SendConnect);
        QPushButton* connectButton = w.playbackBar->ui->ConnectButton;
        QTest::mouseClick(connectButton, Qt::LeftButton);
        QCOMPARE(asked.count(), 1);
        QVERIFY(!connectButton->isEnabled());
        w.ConnectSonar();
        QCOMPARE(asked.count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty() && status.last().at(0).toBool(), 30000);
        QVERIFY(connectButton->isEnabled());
        // One connection: its frames arrive without a gap.
        const qint64 from = w.link->framesAccepted();
        QTRY_VERIFY_WITH_TIMEOUT(w.link->framesAccepted() >= from + 5, 30000);
        QCOMPARE(w.link->framesLost(), 0);
        QCOMPARE(w.survey->state(), SurveySession::State::Connected);
    }

    // Only what the velocity field accepts reaches the decoder and the export.
    void manualVelocityTakesOnlyAcceptableInput_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<float>("applied");
        QTest::newRow("too slow") << QStringLiteral("5") << 1500.0f;
        QTest::newRow("too fast") << QStringLiteral("5000") << 1500.0f;
        QTest::newRow("in range") << QStringLiteral("1480.5") << 1480.5f;
    }

    void manualVelocityTakesOnlyAcceptableInput()
    {
        QFETCH(QString, typed);
        QFETCH(float, applied);
        Window win;
        UiPlaySurvey& w = *win.w;
        pointAtLoopback(testsupport::freeTcpPort());
        w.ConnectSonar();
        w.ui->checkBox_AutoVel->click();
        QVERIFY(!w.autoVelocity);
        w.ui->VelLineEdit->setText(typed);
        w.ui->VelManulPushButton->click();
        QCOMPARE(w.link->hub->sonarDecoder->manualSoundVelocity.load(), applied);
        QCOMPARE(w.link->hub->exporter->manualSoundVelocity.load(), applied);
        QCOMPARE(w.manualVelocity, applied);
        QCOMPARE(w.ui->VelLineEdit->text().toFloat(), applied);
    }

    // Starting a playback keeps the depth gate as the operator set it.
    void playbackKeepsTheDepthGate()
    {
        const QString file = QDir::current().absoluteFilePath(QStringLiteral("gated.dat"));
        const QString error = writeRecording(file, 20, QStringLiteral("8"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Window win;
        UiPlaySurvey& p = *win.w;
        p.ui->spinBoxThresholdMin->setValue(2);
        p.ui->spinBoxThresholdMax->setValue(30);
        QVERIFY(!p.ui->checkBox_threshold->isChecked());
        p.ui->checkBox_threshold->click();
        const QString opened = openInPlayback(p, file);
        QVERIFY2(opened.isEmpty(), qPrintable(opened));
        p.playbackBar->speedBox->setCurrentIndex(4);
        QSignalSpy finished(p.player->hub, &ProcessData::PlaybackFinished);
        QTest::mouseClick(p.playbackBar->ui->StartButton, Qt::LeftButton);
        QVERIFY(finished.wait(60000));
        const QByteArray block = p.player->hub->sonarDecoder->parameterBlock();
        QCOMPARE(int(quint8(block.at(zelph::param::kDepthGateMode))), 2);
        QCOMPARE(le::f32(block, zelph::param::kDepthGateMin), 2.0f);
        QCOMPARE(le::f32(block, zelph::param::kDepthGateMax), 30.0f);
        QVERIFY(p.fanDisplay->showDepthGate);
    }

    // At its end a playback is offered again from its start.
    void theEndOffersThePlaybackAgain()
    {
        const QString file = QDir::current().absoluteFilePath(QStringLiteral("again.dat"));
        const QString error = writeRecording(file, 20, QStringLiteral("8"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Window win;
        UiPlaySurvey& p = *win.w;
        const QString opened = openInPlayback(p, file);
        QVERIFY2(opened.isEmpty(), qPrintable(opened));
        p.playbackBar->speedBox->setCurrentIndex(4);
        QCOMPARE(p.player->hub->playbackSpeed(), 0.0);
        QSignalSpy finished(p.player->hub, &ProcessData::PlaybackFinished);
        QTest::mouseClick(p.playbackBar->ui->StartButton, Qt::LeftButton);
        QVERIFY(finished.wait(60000));
        QTRY_COMPARE_WITH_TIMEOUT(p.playbackBar->ui->StartButton->toolTip(), lang::text("开始", "Start"), 30000);
        QCOMPARE(p.playback->state(), PlaybackSession::State::Finished);
        QTest::mouseClick(p.playbackBar->ui->StartButton, Qt::LeftButton);
        QCOMPARE(p.playbackBar->ui->StartButton->toolTip(), lang::text("暂停", "Pause"));
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.count(), 2);
        QCOMPARE(finished.last().at(0).toInt(), 20);
        QTRY_COMPARE_WITH_TIMEOUT(p.playbackBar->ui->StartButton->toolTip(), lang::text("开始", "Start"), 30000);
    }

    // The window plays at the recorded pace unless told otherwise.
    void playbackRunsInRealTimeByDefault()
    {
        const QString file = QDir::current().absoluteFilePath(QStringLiteral("paced.dat"));
        QProcess sim;
        const QString failed = testsupport::startBuiltProgram(sim, QStringLiteral("sonarhead-sim"),
            { QStringLiteral("--write-dat"), file, QStringLiteral("--pings"), QStringLiteral("30"),
                QStringLiteral("--range"), QStringLiteral("50") });
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QVERIFY(sim.waitForFinished(60000) && sim.exitCode() == 0);
        const qint64 span = recordedSpanMs(file);
        QVERIFY2(span > 1000, qPrintable(QString::number(span)));
        Window win;
        UiPlaySurvey& p = *win.w;
        const QString opened = openInPlayback(p, file);
        QVERIFY2(opened.isEmpty(), qPrintable(opened));
        QCOMPARE(p.playbackBar->speedBox->currentIndex(), 0);
        QCOMPARE(p.player->hub->playbackSpeed(), 1.0);
        QSignalSpy finished(p.player->hub, &ProcessData::PlaybackFinished);
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(p.playbackBar->ui->StartButton, Qt::LeftButton);
        QVERIFY(finished.wait(120000));
        // Never faster than recorded (a slow machine only adds to it).
        QVERIFY2(
            clock.elapsed() >= span - 50, qPrintable(QStringLiteral("%1 ms for %2 ms").arg(clock.elapsed()).arg(span)));
        QCOMPARE(finished.last().at(0).toInt(), 30);
    }

    // With no session running the sensor lights are off, the fan shows no
    // ping and the window says nothing is connected.
    void lightsGoOffWithTheSession_data()
    {
        QTest::addColumn<bool>("lost");
        QTest::newRow("disconnect") << false;
        QTest::newRow("lost connection") << true;
    }

    void lightsGoOffWithTheSession()
    {
        QFETCH(bool, lost);
        linktest::Simulator sim;
        Window win;
        UiPlaySurvey& w = *win.w;
        QSignalSpy status(&w, &UiPlaySurvey::SendConnectStatus);
        const QString error = connectFromTheWindow(w, sim, status);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(lightIs(w.ui->action_ZDATest, w.iconGreen), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(w.fanDisplay->ping != nullptr, 30000);
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("sessionStateLabel"))->text(), lang::text("已连接", "Connected"));
        if (lost) {
            // The link's own reconnection would keep the session running.
            w.link->reconnect.store(false);
            sim.process.kill();
        } else
            QTest::mouseClick(w.playbackBar->ui->DisConnectButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!status.last().at(0).toBool(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(w.survey->state(), SurveySession::State::Idle, 30000);
        // A notice that was on its way when the session ended lights nothing.
        SenorData senor;
        senor.write([](SenorLists& l) {
            l.presence.zdaPresent = true;
            l.presence.posePresent = true;
        });
        emit w.link->hub->SendSenorStatus(&senor);
        for (QAction* a : { w.ui->action_RollTest, w.ui->action_HeadingTest, w.ui->action_VelTest, w.ui->action_GPSTest,
                 w.ui->action_ZDATest, w.ui->action_PPSTest, w.ui->action_DataStatus })
            QVERIFY2(lightIs(a, w.iconRed), qPrintable(a->objectName()));
        QVERIFY(w.fanDisplay->ping == nullptr);
        QCOMPARE(
            w.findChild<QLabel*>(QStringLiteral("sessionStateLabel"))->text(), lang::text("未连接", "Not connected"));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    testsupport::IsolatedWorkDir dir;
    return lang::runBoth<SessionTests>(argc, argv);
}

#include "tst_sessions.moc"
