// The binding of the operator's controls: which hubs each reaches, what it
// writes there and under which key it is saved, without any widget.
#include <QTemporaryDir>
#include <QtTest>

#include "ByteIO.h"
#include "ExportData.h"
#include "PanelApply.h"
#include "ProcessData.h"
#include "ProcessSonarData.h"
#include "SenorData.h"

namespace p = zelph::param;
using appsettings::PanelValues;

namespace {

// A hub without a detection library: its decoder still takes the block.
std::unique_ptr<ProcessData> makeHub()
{
    return std::make_unique<ProcessData>(quint16(0), nullptr, QStringLiteral("NoSuchDetectionLibrary"));
}

// The parameter block once the hub's pending writes have been applied (by
// one ping through its decoder).
QByteArray blockOf(ProcessData& hub)
{
    SenorData s;
    PingData ping;
    ping.range = 5;
    hub.sonarDecoder->ReceiveSonarData(QByteArray(67840, '\1'), &ping, &s, true);
    return hub.sonarDecoder->parameterBlock();
}

float floatAt(const QByteArray& b, int field)
{
    return le::f32(b, field);
}

} // namespace

class TstPanelBinding : public QObject
{
    Q_OBJECT
private slots:
    void everyControlOnce();
    void reachAndKey_data();
    void reachAndKey();
    void policies();
    void changeReachesItsHubs_data();
    void changeReachesItsHubs();
    void changeIsSaved_data();
    void changeIsSaved();
    void firstCopyEqualsEveryChange_data();
    void firstCopyEqualsEveryChange();
};

void TstPanelBinding::everyControlOnce()
{
    int n = 0;
    const ControlBinding* t = panelbinding::table(&n);
    QVERIFY(n > 0);
    QSet<QString> seen;
    for (int i = 0; i < n; ++i) {
        QVERIFY2(!seen.contains(QString::fromLatin1(t[i].control)), t[i].control);
        seen.insert(QString::fromLatin1(t[i].control));
        QVERIFY(t[i].apply);
        // A saved control is saved under a key of the settings table.
        QCOMPARE(t[i].settingsKey != nullptr, t[i].saved != nullptr);
        if (t[i].settingsKey)
            QVERIFY2(appsettings::find(t[i].settingsKey), t[i].settingsKey);
    }
    QVERIFY(!panelbinding::find("noSuchControl"));
}

void TstPanelBinding::reachAndKey_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QString>("key");
    // The active hub only: survey mode, contrast, quality threshold.
    QTest::newRow("survey mode") << "comboBox_SurveyMode" << true << "ProcessPara/SurveyMode";
    QTest::newRow("contrast") << "contrastSpinBox" << true << "";
    QTest::newRow("quality") << "spinBoxQuality" << true << "ProcessPara/Quality";
    QTest::newRow("beam count") << "BeamBNum_ComboBox" << false << "";
    QTest::newRow("swath") << "BeamAngleSpinBox" << false << "";
    QTest::newRow("filter strength") << "comboBox_filterStrength" << false << "ProcessPara/FilterStrength";
    QTest::newRow("quality filter") << "checkBox_DepthGate" << false << "ProcessPara/SetQuality";
    QTest::newRow("roll") << "checkBox_RollStable" << false << "ProcessPara/RollStable";
    QTest::newRow("auto velocity") << "checkBox_AutoVel" << false << "SonarPara/AutoVel";
    QTest::newRow("manual velocity") << "VelManulPushButton" << false << "";
    QTest::newRow("depth gate") << "checkBox_threshold" << false << "";
    QTest::newRow("sidelobe") << "sidelobeEliminateSpinBox" << false << "";
}

void TstPanelBinding::reachAndKey()
{
    QFETCH(QString, control);
    QFETCH(bool, active);
    QFETCH(QString, key);
    const ControlBinding* b = panelbinding::find(control.toLatin1().constData());
    QVERIFY(b);
    QCOMPARE(b->reach == HubReach::ActiveHub, active);
    QCOMPARE(QString::fromLatin1(b->settingsKey ? b->settingsKey : ""), key);
}

void TstPanelBinding::policies()
{
    auto link = makeHub();
    auto player = makeHub();
    using L = QList<ProcessData*>;
    QCOMPARE(panelbinding::hubsFor(HubReach::AllHubs, link.get(), player.get()), (L { link.get(), player.get() }));
    QCOMPARE(panelbinding::hubsFor(HubReach::ActiveHub, link.get(), player.get()), L { link.get() });
    QCOMPARE(panelbinding::hubsFor(HubReach::ActiveHub, nullptr, player.get()), L { player.get() });
    QCOMPARE(panelbinding::hubsFor(HubReach::AllHubs, nullptr, player.get()), L { player.get() });
    QVERIFY(panelbinding::hubsFor(HubReach::ActiveHub, nullptr, nullptr).isEmpty());
}

void TstPanelBinding::changeReachesItsHubs_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("field");
    QTest::addColumn<float>("expected");
    QTest::addColumn<bool>("playerToo");
    QTest::newRow("contrast x 0.2") << "contrastSpinBox" << int(p::kContrast) << 1.0f << false;
    QTest::newRow("quality threshold") << "spinBoxQuality" << int(p::kQualityThreshold2) << 33.0f << false;
    QTest::newRow("swath") << "BeamAngleSpinBox" << int(p::kSwathAngle) << 100.0f << true;
    QTest::newRow("half angle") << "BeamAngleSpinBox" << int(p::kLeftHalfAngle) << 50.0f << true;
    QTest::newRow("filter strength") << "comboBox_filterStrength" << int(p::kFilterStrength) << 0.30f << true;
    QTest::newRow("gate minimum") << "spinBoxThresholdMin" << int(p::kDepthGateMin) << 2.0f << true;
    QTest::newRow("gate maximum") << "checkBox_threshold" << int(p::kDepthGateMax) << 30.0f << true;
    QTest::newRow("sidelobe") << "sidelobeEliminateSpinBox" << int(p::kSidelobeElimination) << 0.5f << true;
}

void TstPanelBinding::changeReachesItsHubs()
{
    QFETCH(QString, control);
    QFETCH(int, field);
    QFETCH(float, expected);
    QFETCH(bool, playerToo);
    auto link = makeHub();
    auto player = makeHub();
    const float before = floatAt(blockOf(*player), field);
    PanelValues v;
    v.contrast = 5;
    v.qualityThreshold = 33.0f;
    v.swathAngle = 100.0f;
    v.filterStrengthIndex = 2;
    v.depthGate = true;
    v.depthGateMin = 2.0f;
    v.depthGateMax = 30.0f;
    v.sidelobeElimination = 0.5f;
    panelbinding::applyControl(control.toLatin1().constData(), v, link.get(), player.get(), nullptr);
    QCOMPARE(floatAt(blockOf(*link), field), expected);
    QCOMPARE(floatAt(blockOf(*player), field), playerToo ? expected : before);
}

void TstPanelBinding::changeIsSaved_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::newRow("filter strength stored as its value") << "comboBox_filterStrength"
                                                         << "ProcessPara/FilterStrength"
                                                         << "18";
    QTest::newRow("survey mode 1 or 2") << "comboBox_SurveyMode"
                                        << "ProcessPara/SurveyMode"
                                        << "2";
    QTest::newRow("roll off") << "checkBox_RollStable"
                              << "ProcessPara/RollStable"
                              << "0";
    QTest::newRow("quality") << "spinBoxQuality"
                             << "ProcessPara/Quality"
                             << "33";
    QTest::newRow("automatic velocity off") << "checkBox_AutoVel"
                                            << "SonarPara/AutoVel"
                                            << "0";
}

void TstPanelBinding::changeIsSaved()
{
    QFETCH(QString, control);
    QFETCH(QString, key);
    QFETCH(QString, text);
    QTemporaryDir dir;
    QSettings s(dir.filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
    PanelValues v;
    v.filterStrengthIndex = 1;
    v.surveyMode = 2;
    v.rollStabilisation = false;
    v.qualityThreshold = 33.0f;
    v.autoVelocity = false;
    auto hub = makeHub();
    // Saved whether or not a hub exists.
    panelbinding::applyControl(control.toLatin1().constData(), v, nullptr, nullptr, &s);
    QCOMPARE(s.value(key).toString(), text);
    s.remove(key);
    panelbinding::applyControl(control.toLatin1().constData(), v, hub.get(), nullptr, &s);
    QCOMPARE(s.value(key).toString(), text);
}

void TstPanelBinding::firstCopyEqualsEveryChange_data()
{
    QTest::addColumn<int>("use");
    QTest::newRow("survey") << int(PanelUse::Survey);
    QTest::newRow("playback") << int(PanelUse::Playback);
}

// The first copy into a new hub writes what the controls' changes write.
void TstPanelBinding::firstCopyEqualsEveryChange()
{
    QFETCH(int, use);
    PanelValues v;
    v.contrast = 4;
    v.qualityThreshold = 25.0f;
    v.surveyMode = 2;
    v.swathAngle = 120.0f;
    v.filterStrengthIndex = 3;
    v.depthGate = true;
    v.depthGateMin = 3.0f;
    v.depthGateMax = 40.0f;
    v.sidelobeElimination = 0.3f;
    v.beamCount = 128;
    v.rollStabilisation = false;
    v.soundVelocity = 1490.0f;
    v.autoVelocity = false;
    auto first = makeHub();
    auto changed = makeHub();
    applyPanelValues(first.get(), v, PanelUse(use));
    int n = 0;
    const ControlBinding* t = panelbinding::table(&n);
    // The range and side-scan selection are not controls of the table.
    applyPanelValues(changed.get(), PanelValues(), PanelUse(use));
    for (int i = 0; i < n; ++i)
        panelbinding::applyControl(t[i].control, v, changed.get(), nullptr, nullptr, PanelUse(use));
    QCOMPARE(blockOf(*first), blockOf(*changed));
    QCOMPARE(first->exporter->beamCount(), 128);
    QCOMPARE(changed->exporter->beamCount(), 128);
    QCOMPARE(first->exporter->rollFlag.load(), quint8(1));
    QCOMPARE(changed->exporter->rollFlag.load(), quint8(1));
    QCOMPARE(first->exporter->manualSoundVelocity.load(), 1490.0f);
    QCOMPARE(changed->exporter->manualSoundVelocity.load(), 1490.0f);
    QCOMPARE(first->autoVelocity.load(), false);
    QCOMPARE(changed->autoVelocity.load(), false);
    QCOMPARE(int(quint8(blockOf(*first).at(p::kDepthGateMode))), 2);
}

QTEST_GUILESS_MAIN(TstPanelBinding)
#include "tst_panelbinding.moc"
