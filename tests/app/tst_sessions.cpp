// Settings, parameter rules, automatic range and the sessions of the main
// window, the end-to-end ones against the simulator on a loopback port.

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "../link/LinkTestKit.h"
#include "ByteIO.h"
#include "Guarded.h"
#include "LangSupport.h"
#include "Opengl_Widget.h"
#include "PingObserver.h"
#include "PingRecords.h"
#include "PlayBackDat.h"
#include "ProcessData.h"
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
    QSettings s(QStringLiteral("config.ini"), QSettings::IniFormat);
    s.setValue(QStringLiteral("IPConfig/RemoteIPAdress"), QStringLiteral("127.0.0.1"));
    s.setValue(QStringLiteral("IPConfig/RemotePort"), int(port));
    s.sync();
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
    void pingDetected(const PingData& ping, const BottomCalculationResult& result, const std::uint8_t*,
        const SenorLists&) override
    {
        DetectedPing d;
        d.number = ping.pingNumber;
        d.depth = bottomDepth(result);
        pings.write([&](QVector<DetectedPing>& v) { v.append(d); });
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
    if (!sim.waitForFinished(60000) || sim.exitCode() != 0)
        return QStringLiteral("sonarhead-sim --write-dat failed: ") + QString::fromLocal8Bit(sim.readAllStandardError());
    return QString();
}

// "<<SP" commands the simulator has taken so far (it logs each on stderr).
struct HeadLog
{
    explicit HeadLog(linktest::Simulator& s)
        : sim(s)
    {
    }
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
    // Waits until the command stays the same for `frames` frames in a row.
    bool settle(SurveyDatMode* link, int frames)
    {
        int seen = sonarCommands();
        qint64 since = link->framesAccepted();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            QTest::qWait(20);
            const int now = sonarCommands();
            if (now != seen) {
                seen = now;
                since = link->framesAccepted();
            } else if (link->framesAccepted() >= since + frames) {
                return true;
            }
        }
        return false;
    }
    // Lets `frames` more frames arrive.
    static bool waitFrames(SurveyDatMode* link, int frames)
    {
        const qint64 from = link->framesAccepted();
        QElapsedTimer t;
        t.start();
        while (link->framesAccepted() < from + frames && t.elapsed() < 20000)
            QTest::qWait(20);
        return link->framesAccepted() >= from + frames;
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
        QCOMPARE(w.ui->rangeSlider->value(), 15);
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
        QTRY_VERIFY_WITH_TIMEOUT(!win.notices.isEmpty(), 10000);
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
        linktest::Simulator sim;
        const QString error = sim.start({ QStringLiteral("--depth"), QStringLiteral("3") });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString folder = QDir::current().absoluteFilePath(QStringLiteral("survey"));
        QVERIFY(QDir().mkpath(folder));

        Window live;
        UiPlaySurvey& w = *live.w;
        w.CollectHide();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        pointAtLoopback(sim.port());
        QSignalSpy status(&w, &UiPlaySurvey::SendConnectStatus);
        QTest::mouseClick(w.playbackBar->ui->ConnectButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty() && status.last().at(0).toBool(), 20000);
        QVERIFY(w.playbackBar->ui->ConnectButton->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(w.fanDisplay->ping && w.fanDisplay->ping->pingNumber > 0, 20000);
        PingLog detectedLive;
        w.link->hub->setPingObserver(&detectedLive);

        w.saveNameProvider = [folder](const QString&) { return folder + QStringLiteral("/line1"); };
        QTest::mouseClick(w.playbackBar->ui->save_Button, Qt::LeftButton);
        QCOMPARE(w.savePath, folder + QStringLiteral("/line1.dat"));
        QCOMPARE(w.settings->value(QStringLiteral("ProjSetting/ProjSave")).toString(), folder);
        QCOMPARE(w.playbackBar->ui->save_Button->toolTip(), lang::text("停止保存", "Stop recording"));
        const qint64 startFrames = w.link->framesAccepted();
        QTRY_VERIFY_WITH_TIMEOUT(w.link->framesAccepted() >= startFrames + 20, 20000);
        // Pressed while recording, the button stops without asking.
        w.saveNameProvider = [](const QString&) -> QString {
            qFatal("asked for a name while recording");
            return QString();
        };
        QTest::mouseClick(w.playbackBar->ui->save_Button, Qt::LeftButton);
        QVERIFY(w.savePath.isEmpty());
        QCOMPARE(w.playbackBar->ui->save_Button->toolTip(), lang::text("保存数据", "Record data"));
        QTest::mouseClick(w.playbackBar->ui->DisConnectButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!status.last().at(0).toBool(), 20000);
        QVERIFY(!w.playbackBar->ui->ConnectButton->isHidden());
        w.link->hub->setPingObserver(nullptr);

        // A second connect reuses the link; closing the window while
        // recording stops the recording and disconnects.
        SurveyDatMode* first = w.link;
        w.ConnectSonar();
        QCOMPARE(w.link, first);
        QTRY_VERIFY_WITH_TIMEOUT(status.last().at(0).toBool(), 20000);
        w.saveNameProvider = [folder](const QString&) { return folder + QStringLiteral("/line2"); };
        w.OpenSaveDatDataDlg();
        QVERIFY(w.link->recording.load());
        QSignalSpy closed(&w, &UiPlaySurvey::CloseSignal);
        w.close();
        QCOMPARE(closed.count(), 1);
        QVERIFY(w.savePath.isEmpty());
        QVERIFY(!w.link->recording.load());
        QCOMPARE(w.playbackBar->ui->save_Button->toolTip(), lang::text("保存数据", "Record data"));
        QTRY_VERIFY_WITH_TIMEOUT(!status.last().at(0).toBool(), 20000);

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
        QTRY_COMPARE_WITH_TIMEOUT(p.ui->PlaybackSlider->value(), recorded.size() - 1, 10000);
        // Beam data are decoded with the next frame's arrival, so the last
        // ping shown is the last but one recorded.
        QFile dat(file);
        QVERIFY(dat.open(QIODevice::ReadOnly));
        const PingInfo& lastDecoded = recorded[recorded.size() - 2];
        QVERIFY(dat.seek(lastDecoded.fileOffset));
        const QByteArray lastFrame = dat.read(lastDecoded.frameBytes);
        const qint32 lastPing = le::i32(lastFrame, frame::kPingNumber);
        QTRY_VERIFY_WITH_TIMEOUT(p.fanDisplay->ping != nullptr, 10000);
        QTest::qWait(500);
        QCOMPARE(p.fanDisplay->ping->pingNumber, lastPing);
        QVERIFY(live.notices.isEmpty());

        // The played pings are the recorded ones with the bottom found live.
        p.player->hub->setPingObserver(nullptr);
        QHash<qint32, DetectedPing> liveByNumber;
        for (const DetectedPing& d : detectedLive.pings.snapshot())
            liveByNumber.insert(d.number, d);
        const QVector<DetectedPing> played = detectedPlayed.pings.snapshot();
        QCOMPARE(played.size(), recorded.size() - 1);
        QCOMPARE(played.last().number, lastPing);
        // Frames still queued at the hub when the session ended were recorded
        // but never decoded live (a slow, instrumented run lags a few): the
        // comparison runs up to the last ping decoded live.
        qint32 lastLive = 0;
        for (const DetectedPing& d : liveByNumber)
            lastLive = std::max(lastLive, d.number);
        QVERIFY2(lastLive >= played.first().number + 10, qPrintable(QString::number(lastLive)));
        for (const DetectedPing& d : played) {
            if (d.number > lastLive)
                continue;
            QVERIFY2(liveByNumber.contains(d.number), qPrintable(QString::number(d.number)));
            const DetectedPing& l = liveByNumber[d.number];
            QVERIFY2(qAbs(d.depth - 3.0) < 1.0, qPrintable(QString::number(d.depth)));
            // The detection's smoothing over earlier pings starts afresh
            // in playback: millimetres, not a different bottom.
            QVERIFY2(qAbs(d.depth - l.depth) < 0.05,
                qPrintable(QStringLiteral("ping %1: %2 m played, %3 m live").arg(d.number).arg(d.depth).arg(l.depth)));
        }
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
        QVERIFY(head.settle(w.link, 15));
        const int before = head.sonarCommands();
        QVERIFY(before >= 1);

        QTest::keyClick(w.ui->gainSlider, Qt::Key_PageUp);
        QCOMPARE(w.ui->gainSpinBox->value(), 10);
        QVERIFY(HeadLog::waitFrames(w.link, 20));
        QCOMPARE(head.sonarCommands() - before, 1);
        QVERIFY2(head.lastSonarCommand().contains(" gain 10 "), head.lastSonarCommand().constData());
        QCOMPARE(w.settings->value(QStringLiteral("SonarPara/Gain")).toInt(), 10);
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
        QVERIFY(head.settle(w.link, 10));
        QVERIFY(head.lastSonarCommand().contains(" gain 12 "));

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
        QVERIFY(head.settle(w.link, 10));
        const QByteArray sent = head.lastSonarCommand();
        QVERIFY2(sent.contains(" gain 0 ") && sent.contains(" absorption 50 ") && sent.contains(" spreading 15 "),
            sent.constData());

        w.ui->gain_CheckBox->click();
        for (QWidget* c : locked)
            QVERIFY2(c->isEnabled(), qPrintable(c->objectName()));
        QVERIFY(!w.link->settings.snapshot().autoGain);
        QCOMPARE(w.ui->gainSpinBox->value(), 0);

        // The box's state is what a new connection starts with.
        w.ui->gain_CheckBox->click();
        w.DisConnectSonar();
        QTRY_VERIFY_WITH_TIMEOUT(!status.last().at(0).toBool(), 20000);
        w.link->settings.write([](LinkSettings& s) { s.autoGain = false; });
        w.ConnectSonar();
        QTRY_VERIFY_WITH_TIMEOUT(status.last().at(0).toBool(), 20000);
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
        QTRY_VERIFY_WITH_TIMEOUT(p.ui->PlaybackSlider->value() >= 10, 20000);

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
        QTest::qWait(300);
        p.player->hub->setPingObserver(nullptr);

        // Beam data are decoded when the next frame comes: all but the last.
        QVector<qint32> numbers;
        for (const DetectedPing& d : detected.pings.snapshot())
            numbers << d.number;
        QCOMPARE(numbers, secondPings.mid(0, secondPings.size() - 1));
        QVERIFY(!shown.isEmpty());
        for (int i = 0; i < shown.size(); ++i) {
            QVERIFY2(qAbs(shown[i].second - 20.0) < 2.0, qPrintable(QString::number(shown[i].second)));
            if (i > 0)
                QVERIFY2(shown[i].first > shown[i - 1].first, qPrintable(QString::number(shown[i].first)));
        }
        QCOMPARE(shown.last().first, secondPings[secondPings.size() - 2]);
    }

    // A connection lost while recording ends the recording: the next
    // session does not continue the old file unnoticed.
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
        QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty() && status.last().at(0).toBool(), 20000);
        const QString name = QDir::current().absoluteFilePath(QStringLiteral("lost"));
        w.saveNameProvider = [name](const QString&) { return name; };
        w.OpenSaveDatDataDlg();
        QVERIFY(w.link->recording.load());
        sim.process.kill();
        QTRY_VERIFY_WITH_TIMEOUT(!status.last().at(0).toBool(), 20000);
        QVERIFY(w.savePath.isEmpty());
        QVERIFY(!w.link->recording.load());
        QCOMPARE(w.playbackBar->ui->save_Button->toolTip(), lang::text("保存数据", "Record data"));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    testsupport::IsolatedWorkDir dir;
    return lang::runBoth<SessionTests>(argc, argv);
}

#include "tst_sessions.moc"
