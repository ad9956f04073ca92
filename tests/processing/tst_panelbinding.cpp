// The binding of the operator's controls: which hubs each reaches, what it
// writes there and under which key it is saved, without any widget.
#include <QTemporaryDir>
#include <QtTest>

#include "ByteIO.h"
#include "ExportData.h"
#include "PanelApply.h"
#include "ProcessData.h"
#include "ProcessSenorData.h"
#include "ProcessSonarData.h"
#include "SenorData.h"
#include "TestSupport.h"

namespace p = zelph::param;
using appsettings::PanelValues;

namespace {

// A hub without a detection library: its decoder still takes the block.
std::unique_ptr<ProcessData> makeHub()
{
    // The caller owns the hub. Each call builds a fresh one, so a test can hold a link hub and a
    // player hub and compare their blocks without shared state between them.
    return std::make_unique<ProcessData>(quint16(0), nullptr, QStringLiteral("NoSuchDetectionLibrary"));
}

// The parameter block once the hub's pending writes have been applied (by
// one ping through its decoder).
QByteArray blockOf(ProcessData& hub)
{
    SenorData s;
    PingData ping;
    ping.range = 5;
    // The length of the frame fits ping.range: 5 x 13568 = 67840, the same ratio the hand-over
    // test uses for its sonarLength. Change the two together.
    hub.sonarDecoder->ReceiveSonarData(QByteArray(67840, '\1'), &ping, &s, true);
    // The block has to be read after the ping, since a pending write does not show in it before
    // then. Each call therefore sends one more ping through the hub, and a test that compares two
    // results also relies on a ping alone leaving the block as it was.
    return hub.sonarDecoder->parameterBlock();
}

// The field is a byte offset into the block, not the index of a float, and suits only fields
// stored as 32-bit floats. The side scan selection is read with le::i32 and the depth gate mode as
// one byte instead.
float floatAt(const QByteArray& b, int field)
{
    return le::f32(b, field);
}

// The hubs are borrowed, so they must outlive the targets, and either may be null. Neither
// settings nor a link is set here, which confines a change applied through these targets to the
// hubs.
PanelTargets hubsOnly(ProcessData* linkHub, ProcessData* playerHub)
{
    PanelTargets to;
    to.linkHub = linkHub;
    to.playerHub = playerHub;
    return to;
}

// No hub and no link is set, so whatever a change does through these targets must show in the
// settings. The pointer is borrowed and must stay valid while the targets are used.
PanelTargets savedIn(QSettings* s)
{
    PanelTargets to;
    to.settings = s;
    return to;
}

// A loaded value as the settings file would hold it: what a change saves,
// else what the control shows.
QString storedText(const ControlBinding& b, const PanelValues& v)
{
    // Two keyed rows, contrast and manual velocity, are read but not saved by a change, so their
    // text comes from the shown number. Both branches must give the exact spelling of the settings
    // table's default, because the caller compares text.
    return b.saved ? b.saved(v) : QString::number(b.shown(v));
}

// Values unlike the defaults in every field a control saves.
PanelValues unlikeTheDefaults()
{
    // The 17 assignments match the 17 saving controls that the round trip counts. A control that
    // starts to save needs its field set here too, or its text equals the default's and the round
    // trip fails.
    PanelValues v;
    // The file holds the range as an index, not in metres, so this has to be a distance the index
    // can name: 125 m is stored as 11 and comes back as 125.
    v.rangeMetres = 125;
    v.gain = 7;
    v.absorption = 40;
    v.spreading = 22;
    v.autoRange = true;
    v.autoVelocity = false;
    v.surveyMode = 2;
    v.qualityFilter = false;
    v.qualityThreshold = 27.0f;
    v.sonarImage = false;
    v.filterStrengthIndex = 2;
    v.rollStabilisation = false;
    // The five baud rates differ from one another, so a row that loaded its rate into another
    // port's field would not pass the round trip.
    v.poseBaud = 115200;
    v.ggaBaud = 4800;
    v.zdaBaud = 9600;
    v.headingBaud = 57600;
    v.velBaud = 2400;
    return v;
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to get its rows. The tests share no members: each builds its own hubs and settings, so
// they can run singly or in another order.
class TstPanelBinding : public QObject
{
    Q_OBJECT
private slots:
    void everyControlOnce();
    void reachAndKey_data();
    void reachAndKey();
    void policies();
    void loadGivesTheDefaults_data();
    void loadGivesTheDefaults();
    void panelValuesFromFile_data();
    void panelValuesFromFile();
    void headlessPanelStaysInsideControls();
    void saveThenLoadRoundTrips();
    void changeReachesItsHubs_data();
    void changeReachesItsHubs();
    void changeReachesTheLink_data();
    void changeReachesTheLink();
    void timeOffsetAndSideScanReachBothHubs();
    void changeIsSaved_data();
    void changeIsSaved();
    void firstCopyEqualsEveryChange_data();
    void firstCopyEqualsEveryChange();
};

// Checks the rules the table must keep for the other tests to mean anything. Rows are looked up by
// control name, so with a name used twice one of the rows could not be reached by it.
void TstPanelBinding::everyControlOnce()
{
    int n = 0;
    const ControlBinding* t = panelbinding::table(&n);
    // With an empty table the loop below would pass without having checked a row.
    QVERIFY(n > 0);
    QSet<QString> seen, keys;
    for (int i = 0; i < n; ++i) {
        const ControlBinding& b = t[i];
        QVERIFY2(!seen.contains(QString::fromLatin1(b.control)), b.control);
        seen.insert(QString::fromLatin1(b.control));
        // Every row does something: a hub, the link or a key.
        QVERIFY2(b.apply || b.linkField != LinkField::None || b.settingsKey, b.control);
        // A transform reaches hubs on a change, or only the first copy.
        if (b.reach != HubReach::NoHub)
            QVERIFY2(b.apply, b.control);
        else if (b.apply)
            QVERIFY2(b.inFirstCopy, b.control);
        // A key is the settings table's, read by one control, and what is
        // read is shown or saved.
        if (b.saved || b.load)
            QVERIFY2(b.settingsKey, b.control);
        // A key is optional, but a row that has one must be able to load it, and the key must be
        // known to the settings table, where its default comes from. Two rows with one key would
        // overwrite each other's saved value.
        if (b.settingsKey) {
            QVERIFY2(appsettings::find(b.settingsKey), b.settingsKey);
            QVERIFY2(b.load, b.control);
            QVERIFY2(b.saved || b.shown, b.control);
            QVERIFY2(!keys.contains(QString::fromLatin1(b.settingsKey)), b.settingsKey);
            keys.insert(QString::fromLatin1(b.settingsKey));
        }
        if (b.twin || b.twinShown)
            QVERIFY2(b.shown, b.control);
    }
    // An unknown name gives null, not some fallback row, so a misspelt control in a test is caught
    // by its null check.
    QVERIFY(!panelbinding::find("noSuchControl"));
}

// The enums travel as int, which needs no metatype declaration, and an empty key stands for a row
// without one. The list is written out by hand and does not cover the whole table:
// spinBoxThresholdMin, for one, is used further down but not listed. A new control is checked here
// only once it gets a row.
void TstPanelBinding::reachAndKey_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("reach");
    QTest::addColumn<int>("linkField");
    QTest::addColumn<QString>("key");
    const int none = int(HubReach::NoHub), all = int(HubReach::AllHubs), active = int(HubReach::ActiveHub);
    using F = LinkField;
    // The link's command fields.
    QTest::newRow("range") << "rangeSlider" << none << int(F::Range) << "SonarPara/Range";
    QTest::newRow("gain") << "gainSlider" << none << int(F::Gain) << "SonarPara/Gain";
    QTest::newRow("absorption") << "absorbSlider" << none << int(F::Absorption) << "SonarPara/Absorb";
    QTest::newRow("spreading") << "spreadSlider" << none << int(F::Spreading) << "SonarPara/Spread";
    QTest::newRow("power") << "powerSlider" << none << int(F::TransmitPower) << "";
    QTest::newRow("pulse") << "Pluse_ComboBox" << none << int(F::PulseLength) << "";
    QTest::newRow("automatic gain") << "gain_CheckBox" << none << int(F::AutoGain) << "";
    QTest::newRow("attitude baud") << "action_RollTest" << none << int(F::PoseBaud) << "SenorBaudrate/Pose";
    QTest::newRow("position baud") << "action_GPSTest" << none << int(F::GgaBaud) << "SenorBaudrate/GGA";
    QTest::newRow("time baud") << "action_ZDATest" << none << int(F::ZdaBaud) << "SenorBaudrate/ZDA";
    QTest::newRow("heading baud") << "action_HeadingTest" << none << int(F::HeadingBaud) << "SenorBaudrate/Heading";
    // Two keys end in Vel: this one is the baud rate of the velocity port, while SonarPara/Vel
    // holds the manual sound velocity.
    QTest::newRow("velocity baud") << "action_VelTest" << none << int(F::VelBaud) << "SenorBaudrate/Vel";
    // The window's own.
    QTest::newRow("automatic range") << "checkBox_AutoRange" << none << int(F::None) << "SonarPara/AutoRange";
    // SetRatio is the switch for the fan image and Ratio, below, the contrast. The keys look alike
    // but belong to different controls with a different reach.
    QTest::newRow("fan image") << "action_image" << none << int(F::None) << "ProcessPara/SetRatio";
    // The active hub only: survey mode, contrast, quality threshold.
    QTest::newRow("survey mode") << "comboBox_SurveyMode" << active << int(F::None) << "ProcessPara/SurveyMode";
    QTest::newRow("contrast") << "contrastSpinBox" << active << int(F::None) << "ProcessPara/Ratio";
    QTest::newRow("quality") << "spinBoxQuality" << active << int(F::None) << "ProcessPara/Quality";
    // Every hub.
    QTest::newRow("beam count") << "BeamBNum_ComboBox" << all << int(F::None) << "";
    QTest::newRow("swath") << "BeamAngleSpinBox" << all << int(F::None) << "";
    QTest::newRow("dragged handles") << "fanDisplay" << all << int(F::None) << "";
    QTest::newRow("filter strength") << "comboBox_filterStrength" << all << int(F::None)
                                     << "ProcessPara/FilterStrength";
    // The control's name misleads: checkBox_DepthGate carries the quality filter, and the depth
    // gate itself is checkBox_threshold.
    QTest::newRow("quality filter") << "checkBox_DepthGate" << all << int(F::None) << "ProcessPara/SetQuality";
    QTest::newRow("roll") << "checkBox_RollStable" << all << int(F::None) << "ProcessPara/RollStable";
    QTest::newRow("auto velocity") << "checkBox_AutoVel" << all << int(F::None) << "SonarPara/AutoVel";
    QTest::newRow("manual velocity") << "VelLineEdit" << all << int(F::None) << "SonarPara/Vel";
    QTest::newRow("depth gate") << "checkBox_threshold" << all << int(F::None) << "";
    QTest::newRow("sidelobe") << "sidelobeEliminateSpinBox" << all << int(F::None) << "";
    QTest::newRow("time offset") << "sliderTime" << all << int(F::None) << "";
    QTest::newRow("side scan") << "checkBox_Side" << all << int(F::None) << "";
    QTest::newRow("snippets") << "checkBox_snippetData" << all << int(F::None) << "";
}

void TstPanelBinding::reachAndKey()
{
    QFETCH(QString, control);
    QFETCH(int, reach);
    QFETCH(int, linkField);
    QFETCH(QString, key);
    const ControlBinding* b = panelbinding::find(control.toLatin1().constData());
    // Stops the test on an unknown control before the row is dereferenced.
    QVERIFY(b);
    QCOMPARE(int(b->reach), reach);
    QCOMPARE(int(b->linkField), linkField);
    // A row without a key holds a null pointer, which is turned into an empty text here to match
    // the empty cell in the data.
    QCOMPARE(QString::fromLatin1(b->settingsKey ? b->settingsKey : ""), key);
}

// The link's hub comes first in the list and counts as the active one whenever it exists. The
// player's hub is active only when there is no link hub, and a null hub is left out, so callers
// need not test the entries.
void TstPanelBinding::policies()
{
    auto link = makeHub();
    auto player = makeHub();
    using L = QList<ProcessData*>;
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    // The lists with one hub need none.
    QCOMPARE(panelbinding::hubsFor(HubReach::AllHubs, link.get(), player.get()), (L { link.get(), player.get() }));
    QCOMPARE(panelbinding::hubsFor(HubReach::ActiveHub, link.get(), player.get()), L { link.get() });
    QCOMPARE(panelbinding::hubsFor(HubReach::ActiveHub, nullptr, player.get()), L { player.get() });
    QCOMPARE(panelbinding::hubsFor(HubReach::AllHubs, nullptr, player.get()), L { player.get() });
    QVERIFY(panelbinding::hubsFor(HubReach::ActiveHub, nullptr, nullptr).isEmpty());
    QVERIFY(panelbinding::hubsFor(HubReach::NoHub, link.get(), player.get()).isEmpty());
}

void TstPanelBinding::loadGivesTheDefaults_data()
{
    QTest::addColumn<QString>("stored"); // written under every key the table reads
    QTest::newRow("missing") << "";
    QTest::newRow("letters") << "abc";
    QTest::newRow("not a number") << "NaN";
    // A parser that stops at the first odd character would read 1 here and 20 from the next row.
    // The load has to refuse the whole text instead.
    QTest::newRow("decimal comma") << "1,5";
    QTest::newRow("with a unit") << "20 m";
    // An empty cell makes the test write nothing at all, so a key that is present but holds no
    // text needs this marker, which the test turns into an empty string.
    QTest::newRow("empty") << "<empty>";
}

// Every key the bindings read falls back to the settings table's default.
void TstPanelBinding::loadGivesTheDefaults()
{
    QFETCH(QString, stored);
    // The directory has to be in place before openConfig, which is given no path and so cannot be
    // told to keep to a test file.
    testsupport::IsolatedWorkDir dir;
    auto s = appsettings::openConfig();
    int n = 0;
    const ControlBinding* t = panelbinding::table(&n);
    for (int i = 0; i < n; ++i)
        if (t[i].load && !stored.isEmpty())
            s->setValue(QLatin1String(t[i].settingsKey), stored == QLatin1String("<empty>") ? QString() : stored);
    const PanelValues v = panelbinding::load(*s);
    for (int i = 0; i < n; ++i) {
        if (!t[i].load)
            continue;
        // The loaded value is turned back into stored form before it is compared. The range
        // default of 5 m, for example, is index 0 in the file, and the Low filter strength is 13,
        // so the table's default must be spelt just as a save would write it.
        const QString def = QString::fromLatin1(appsettings::find(t[i].settingsKey)->defaultText);
        QVERIFY2(storedText(t[i], v) == def, t[i].settingsKey);
    }
    // The window's defaults as the controls show them.
    const PanelValues d;
    // Fixed numbers, so that a default changed in the settings table and in PanelValues alike is
    // still noticed.
    QCOMPARE(v.rangeMetres, 5);
    QCOMPARE(v.absorption, 15);
    QCOMPARE(v.spreading, 15);
    QCOMPARE(v.soundVelocity, 1500.0f);
    QCOMPARE(v.autoVelocity, true);
    QCOMPARE(v.autoRange, false);
    QCOMPARE(v.sonarImage, true);
    QCOMPARE(v.contrast, 2);
    QCOMPARE(v.poseBaud, 38400);
    QCOMPARE(v.headingBaud, 38400);
    QCOMPARE(v.velBaud, 9600);
    QCOMPARE(v.ggaBaud, d.ggaBaud);
}

// The filter settings sit on the limits between the steps: 17 is still Low, 18 and 29 are both
// Mid, and 30 is High. Zero is a case of its own, Close, while -4 falls back to Low. Range index
// 15 gives 300 m, and 16 is past the end and gives the default 5 m.
void TstPanelBinding::panelValuesFromFile_data()
{
    QTest::addColumn<int>("filterSetting");
    QTest::addColumn<int>("filterIndex");
    QTest::addColumn<int>("rangeIndex");
    QTest::addColumn<int>("metres");
    QTest::newRow("17 Low, 300 m") << 17 << 0 << 15 << 300;
    QTest::newRow("18 Mid, 5 m") << 18 << 1 << 0 << 5;
    QTest::newRow("29 Mid, 125 m") << 29 << 1 << 11 << 125;
    QTest::newRow("30 High") << 30 << 2 << 3 << 30;
    QTest::newRow("0 Close") << 0 << 3 << 1 << 10;
    QTest::newRow("negative Low, index outside") << -4 << 0 << 16 << 5;
}

void TstPanelBinding::panelValuesFromFile()
{
    QFETCH(int, filterSetting);
    QFETCH(int, filterIndex);
    QFETCH(int, rangeIndex);
    QFETCH(int, metres);
    testsupport::IsolatedWorkDir dir;
    auto s = appsettings::openConfig();
    // Loaded before anything is written, so these are the values of a file without entries.
    const appsettings::PanelValues defaults = panelbinding::load(*s);
    QCOMPARE(defaults.rangeMetres, 5);
    QCOMPARE(defaults.absorption, 15);
    QCOMPARE(defaults.poseBaud, 38400);
    QCOMPARE(defaults.velBaud, 9600);
    QCOMPARE(defaults.filterStrengthIndex, 0); // 13: Low
    QCOMPARE(defaults.surveyMode, 1);
    s->setValue(QLatin1String(appsettings::kFilterStrengthKey), filterSetting);
    s->setValue(QLatin1String(appsettings::kRangeKey), rangeIndex);
    s->setValue(QLatin1String(appsettings::kSurveyModeKey), 2);
    // One unreadable entry among good ones: it must fall back alone and leave the survey mode,
    // range and filter strength as stored.
    s->setValue(QLatin1String(appsettings::kQualityKey), QStringLiteral("junk"));
    const appsettings::PanelValues v = panelbinding::load(*s);
    QCOMPARE(v.filterStrengthIndex, filterIndex);
    QCOMPARE(v.rangeMetres, metres);
    QCOMPARE(v.surveyMode, 2);
    QCOMPARE(v.qualityThreshold, 20.0f); // unreadable: the default
    // Indexed by the step, not sorted by strength: Close comes last with factor 0. The factor
    // belongs to the step and not to the stored number, so a file with 17 gives Low and 0.13, not
    // 0.17.
    const float factors[] = { 0.13f, 0.18f, 0.30f, 0.0f };
    QCOMPARE(appsettings::filterStrengthFactor(filterIndex), factors[filterIndex]);
}

void TstPanelBinding::headlessPanelStaysInsideControls()
{
    testsupport::IsolatedWorkDir dir;
    {
        // Written as plain text, past QSettings, to get entries no control would save. The block
        // closes the file, and so flushes it, before openConfig reads it.
        QFile f(appsettings::configFilePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The entries fail in different ways: no number at all, too large for an int, a fraction
        // where a whole number is needed, or a proper number the control does not offer, such as
        // survey mode 7 or 12345 baud.
        f.write("[SonarPara]\nGain=2147483647\nAbsorb=-2147483648\nSpread=NaN\nRange=1e30\nVel=0\n"
                "[ProcessPara]\nSurveyMode=7\nRatio=abc\n"
                "[SenorBaudrate]\nGGA=12345\nZDA=-1\nPose=abc\nHeading=1e12\nVel=9600.5\n");
    }
    auto s = appsettings::openConfig();
    const appsettings::PanelValues v = panelbinding::load(*s);
    const appsettings::PanelValues d;
    // A value out of range gives the default and is not moved to the nearest limit: an absorption
    // of -2147483648 loads as 15.
    QCOMPARE(v.gain, d.gain);
    QCOMPARE(v.absorption, d.absorption);
    QCOMPARE(v.spreading, d.spreading);
    QCOMPARE(v.rangeMetres, d.rangeMetres);
    QCOMPARE(v.soundVelocity, d.soundVelocity);
    QCOMPARE(v.surveyMode, d.surveyMode);
    QCOMPARE(v.contrast, d.contrast);
    QCOMPARE(v.ggaBaud, d.ggaBaud);
    QCOMPARE(v.zdaBaud, d.zdaBaud);
    QCOMPARE(v.poseBaud, d.poseBaud);
    QCOMPARE(v.headingBaud, d.headingBaud);
    QCOMPARE(v.velBaud, d.velBaud);
    // One complaint for each entry written above: 5 under SonarPara, 2 under ProcessPara and 5
    // under SenorBaudrate make 12. An entry added to the text must be counted here.
    QCOMPARE(appsettings::check(*s).size(), 12);
}

void TstPanelBinding::saveThenLoadRoundTrips()
{
    testsupport::IsolatedWorkDir dir;
    const PanelValues v = unlikeTheDefaults();
    int n = 0;
    const ControlBinding* t = panelbinding::table(&n);
    {
        // The settings object is destroyed at the end of this block, which writes out what is
        // pending, so the load below works on what was really saved. Controls without a key find
        // nothing to do with these targets.
        auto s = appsettings::openConfig();
        for (int i = 0; i < n; ++i)
            panelbinding::applyControl(t[i].control, v, savedIn(s.get()));
    }
    auto s = appsettings::openConfig();
    QVERIFY(appsettings::check(*s).isEmpty());
    const PanelValues back = panelbinding::load(*s);
    int saved = 0;
    for (int i = 0; i < n; ++i) {
        if (!t[i].saved)
            continue;
        ++saved;
        QVERIFY2(t[i].saved(back) == t[i].saved(v), t[i].control);
        // Without this a save that wrote nothing would pass for any field left at its default, as
        // the load would supply the same value.
        QVERIFY2(t[i].saved(back) != t[i].saved(PanelValues()), t[i].control);
    }
    // The 19 keyed rows listed in reachAndKey_data, less contrast and manual velocity, which are
    // only read. The count also catches a row that has lost its saved function and would be
    // skipped by the loop.
    QCOMPARE(saved, 17);
}

void TstPanelBinding::changeReachesItsHubs_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("field");
    QTest::addColumn<float>("expected");
    QTest::addColumn<bool>("playerToo");
    // The test sets a contrast of 5, and 5 x 0.2 = 1.0 is what the block holds.
    QTest::newRow("contrast x 0.2") << "contrastSpinBox" << int(p::kContrast) << 1.0f << false;
    QTest::newRow("quality threshold") << "spinBoxQuality" << int(p::kQualityThreshold2) << 33.0f << false;
    QTest::newRow("swath") << "BeamAngleSpinBox" << int(p::kSwathAngle) << 100.0f << true;
    // The swath control writes half of its 100 degrees, 50, although the values also carry a left
    // half angle of 33. That one reaches the block through the fan display's row at the end, which
    // uses the same field.
    QTest::newRow("half angle") << "BeamAngleSpinBox" << int(p::kLeftHalfAngle) << 50.0f << true;
    QTest::newRow("filter strength") << "comboBox_filterStrength" << int(p::kFilterStrength) << 0.30f << true;
    QTest::newRow("gate minimum") << "spinBoxThresholdMin" << int(p::kDepthGateMin) << 2.0f << true;
    // The gate's maximum is checked through the check box and its minimum through the spin box, so
    // both controls are seen to write the limits.
    QTest::newRow("gate maximum") << "checkBox_threshold" << int(p::kDepthGateMax) << 30.0f << true;
    QTest::newRow("sidelobe") << "sidelobeEliminateSpinBox" << int(p::kSidelobeElimination) << 0.5f << true;
    QTest::newRow("dragged handle") << "fanDisplay" << int(p::kLeftHalfAngle) << 33.0f << true;
}

void TstPanelBinding::changeReachesTheLink_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("value");
    using F = LinkField;
    // The link is sent metres, whereas the settings file gets the index 11 for the same 125 m.
    QTest::newRow("range in metres") << "rangeSlider" << int(F::Range) << 125;
    QTest::newRow("gain") << "gainSlider" << int(F::Gain) << 7;
    QTest::newRow("absorption") << "absorbSlider" << int(F::Absorption) << 40;
    QTest::newRow("spreading") << "spreadSlider" << int(F::Spreading) << 22;
    QTest::newRow("power") << "powerSlider" << int(F::TransmitPower) << 205;
    QTest::newRow("pulse") << "Pluse_ComboBox" << int(F::PulseLength) << 250;
    QTest::newRow("automatic gain") << "gain_CheckBox" << int(F::AutoGain) << 1;
    QTest::newRow("attitude baud") << "action_RollTest" << int(F::PoseBaud) << 115200;
    QTest::newRow("velocity baud") << "action_VelTest" << int(F::VelBaud) << 2400;
}

// A command field goes to the link alone, and only while there is one.
void TstPanelBinding::changeReachesTheLink()
{
    QFETCH(QString, control);
    QFETCH(int, field);
    QFETCH(int, value);
    PanelValues v = unlikeTheDefaults();
    // Power, pulse length and automatic gain have no key, so unlikeTheDefaults does not set them
    // and they are given here.
    v.transmitPower = 205;
    v.pulseLength = 250;
    v.autoGain = true;
    auto link = makeHub();
    const QByteArray before = blockOf(*link);
    QList<QPair<int, int>> sent;
    PanelTargets to = hubsOnly(link.get(), nullptr);
    // The lambda keeps a reference to the list, so the list has to outlive the targets.
    to.link = [&sent](LinkField f, int x) { sent.append({ int(f), x }); };
    panelbinding::applyControl(control.toLatin1().constData(), v, to);
    // Comparing the whole list shows that the control sent its own field once and no other field
    // with it.
    QCOMPARE(sent, (QList<QPair<int, int>> { { field, value } }));
    QCOMPARE(blockOf(*link), before);
    // Without a link the same change must be dropped quietly: the list still has its one entry
    // from the first call.
    to.link = nullptr;
    panelbinding::applyControl(control.toLatin1().constData(), v, to);
    QCOMPARE(sent.size(), 1);
}

// Kept apart from the table of float fields: the time offset lives in the sensor decoder and not
// in the parameter block, and the side scan selection is a 32-bit integer.
void TstPanelBinding::timeOffsetAndSideScanReachBothHubs()
{
    auto link = makeHub();
    auto player = makeHub();
    PanelValues v;
    v.timeOffsetMs = -120;
    v.sideScanSelection = 2;
    panelbinding::applyControl("sliderTime", v, hubsOnly(link.get(), player.get()));
    panelbinding::applyControl("checkBox_Side", v, hubsOnly(link.get(), player.get()));
    for (ProcessData* hub : { link.get(), player.get() }) {
        QCOMPARE(hub->senorDecoder->timeOffsetMs.load(), -120);
        QCOMPARE(le::i32(blockOf(*hub), p::kSideScanSelection), 2);
    }
}

void TstPanelBinding::changeReachesItsHubs()
{
    QFETCH(QString, control);
    QFETCH(int, field);
    QFETCH(float, expected);
    QFETCH(bool, playerToo);
    auto link = makeHub();
    auto player = makeHub();
    // Read before the change, as the player's hub must still hold this value afterwards when the
    // control reaches the active hub alone.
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
    // Chosen unlike half of the swath, 50, so that the row for the dragged handle cannot pass with
    // the swath control's value.
    v.leftHalfAngle = 33.0f;
    panelbinding::applyControl(control.toLatin1().constData(), v, hubsOnly(link.get(), player.get()));
    QCOMPARE(floatAt(blockOf(*link), field), expected);
    QCOMPARE(floatAt(blockOf(*player), field), playerToo ? expected : before);
}

// The texts are what the file holds, not what the control shows: filter index 1 is stored as 18, a
// range of 125 m as index 11, a switch as 0 or 1 and a threshold of 33.0 without decimals.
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
    QTest::newRow("range as its index") << "rangeSlider"
                                        << "SonarPara/Range"
                                        << "11";
    QTest::newRow("gain") << "gainSlider"
                          << "SonarPara/Gain"
                          << "9";
    QTest::newRow("automatic range on") << "checkBox_AutoRange"
                                        << "SonarPara/AutoRange"
                                        << "1";
    QTest::newRow("fan image off") << "action_image"
                                   << "ProcessPara/SetRatio"
                                   << "0";
    QTest::newRow("a port's baud rate") << "action_GPSTest"
                                        << "SenorBaudrate/GGA"
                                        << "57600";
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
    v.rangeMetres = 125;
    v.gain = 9;
    v.autoRange = true;
    v.sonarImage = false;
    v.ggaBaud = 57600;
    auto hub = makeHub();
    // Saved whether or not a hub exists.
    panelbinding::applyControl(control.toLatin1().constData(), v, savedIn(&s));
    QCOMPARE(s.value(key).toString(), text);
    // Removed so that the second check cannot pass on the text left by the first save.
    s.remove(key);
    PanelTargets to = savedIn(&s);
    to.linkHub = hub.get();
    panelbinding::applyControl(control.toLatin1().constData(), v, to);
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
    // Handles not dragged: half the swath, as the first copy has it.
    v.leftHalfAngle = v.rightHalfAngle = 60.0f;
    // Index 3 is Close, factor 0, which differs from the default Low, so a copy that left this
    // field out would show.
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
    // One hub gets all values in a single first copy. The other starts from a first copy of the
    // defaults and then has each control's change applied in turn, and both must end in the same
    // state.
    applyPanelValues(first.get(), v, PanelUse(use));
    int n = 0;
    const ControlBinding* t = panelbinding::table(&n);
    // The range reaches no hub on a change: the playback's block has it
    // from its first copy.
    applyPanelValues(changed.get(), PanelValues(), PanelUse(use));
    // Controls that reach no hub are run as well. With neither link nor settings in the targets
    // they must leave the hub alone, or the blocks below would differ.
    for (int i = 0; i < n; ++i)
        panelbinding::applyControl(t[i].control, v, hubsOnly(changed.get(), nullptr), PanelUse(use));
    // The blocks are compared byte for byte, so a field written by just one of the two ways fails
    // here without being named.
    QCOMPARE(blockOf(*first), blockOf(*changed));
    // The exporter's values and the automatic velocity switch are held outside the parameter
    // block, so the comparison above does not cover them.
    QCOMPARE(first->exporter->beamCount(), 128);
    QCOMPARE(changed->exporter->beamCount(), 128);
    // The flag runs opposite to the setting: rollStabilisation is false in these values and
    // rollFlag is 1.
    QCOMPARE(first->exporter->rollFlag.load(), quint8(1));
    QCOMPARE(changed->exporter->rollFlag.load(), quint8(1));
    QCOMPARE(first->exporter->manualSoundVelocity.load(), 1490.0f);
    QCOMPARE(changed->exporter->manualSoundVelocity.load(), 1490.0f);
    QCOMPARE(first->autoVelocity.load(), false);
    QCOMPARE(changed->autoVelocity.load(), false);
    // The mode is a single byte in the block, so it is read with at() and made unsigned, not
    // passed to floatAt. With the gate on it is 2.
    QCOMPARE(int(quint8(blockOf(*first).at(p::kDepthGateMode))), 2);
}

// Starts a QCoreApplication only, so the tests run without a display and nothing in them may
// create a widget. The moc file is included below because the Q_OBJECT class is declared in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TstPanelBinding)
#include "tst_panelbinding.moc"
