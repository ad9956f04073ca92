// Which data source is active and where a change of a control goes, with a
// survey session (its link made, never connected) and a playback session
// (its reader made, nothing played), without widgets.
#include <QtTest>

#include "ByteIO.h"
#include "DataSources.h"
#include "ExportData.h"
#include "PanelApply.h"
#include "PlaybackSession.h"
#include "ProcessData.h"
#include "ProcessSenorData.h"
#include "ProcessSonarData.h"
#include "SenorData.h"
#include "SurveySession.h"
#include "TestSupport.h"

namespace p = zelph::param;
using appsettings::PanelValues;

namespace {

// The player's parameter block once its pending writes are applied. The
// player's hub thread runs only while a file plays, so the decoder is idle.
QByteArray playerBlock(ProcessData* hub)
{
    SenorData s;
    PingData ping;
    ping.range = 5;
    // One synthetic ping, pushed through on the test's own thread, makes the decoder take over the
    // queued writes. The parameter block has to be read after this call to show them.
    hub->sonarDecoder->ReceiveSonarData(QByteArray(67840, '\1'), &ping, &s, true);
    return hub->sonarDecoder->parameterBlock();
}

// The link's command fields, each unlike its default.
PanelValues commandValues()
{
    // The twelve values also differ from one another, so a value that ends up in the wrong link
    // field is noticed. The rows of commandFieldsReachTheLinkOnly_data repeat these numbers and
    // must change with them.
    PanelValues v;
    v.rangeMetres = 150;
    v.gain = 12;
    v.absorption = 60;
    v.spreading = 30;
    v.transmitPower = 195;
    v.pulseLength = 375;
    v.autoGain = true;
    v.poseBaud = 57600;
    v.ggaBaud = 4800;
    v.zdaBaud = 9600;
    v.headingBaud = 115200;
    v.velBaud = 2400;
    return v;
}

} // namespace

// Checks how DataSources picks the active hub and routes control changes by the control's name.
// Both sessions exist from init() on, but they count as sources only after createLink() or
// player(), so each test sets up its situation by calling these. Changes then go to both hubs, to
// the active hub alone, or to the link's command fields. The results are read back from the hubs,
// from the player's parameter block or through linkField().
class TstDataSources : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void activeSourceIsTheLinkWhenThereIsOne();
    void everyHubChangeReachesBothHubs();
    void activeHubChangeSkipsThePlayerBesideALink_data();
    void activeHubChangeSkipsThePlayerBesideALink();
    void commandFieldsReachTheLinkOnly_data();
    void commandFieldsReachTheLinkOnly();
    void firstCopyTakesEveryCommandField();

private:
    // Members are destroyed in reverse order, so the work directory, declared first, outlives the
    // sessions.
    std::unique_ptr<testsupport::IsolatedWorkDir> dir_;
    std::unique_ptr<SurveySession> survey_;
    std::unique_ptr<PlaybackSession> playback_;
};

void TstDataSources::init()
{
    // Qt calls init() before every test function and every data row, so no link, player or saved
    // setting carries over. The directory and its configuration come before the sessions that use
    // them.
    dir_ = std::make_unique<testsupport::IsolatedWorkDir>();
    dir_->writeLoopbackConfig(testsupport::freeTcpPort());
    survey_ = std::make_unique<SurveySession>(testsupport::freeUdpPort());
    playback_ = std::make_unique<PlaybackSession>(testsupport::freeUdpPort(), nullptr, QStringLiteral("NoSuchLibrary"));
}

void TstDataSources::cleanup()
{
    // The sessions are ended while their work directory still exists.
    survey_.reset();
    playback_.reset();
    dir_.reset();
}

void TstDataSources::activeSourceIsTheLinkWhenThereIsOne()
{
    // Two sessions without a link or player are no source at all. The queries must cope with that
    // and return a null hub and a rate of 0.
    DataSources none(survey_.get(), playback_.get());
    QVERIFY(!none.any());
    QVERIFY(!none.activeHub());
    QCOMPARE(none.pingRate(), 0.0);
    QVERIFY(!none.targets(nullptr).link);

    // player() turns the playback session into a source. With no link beside it, its hub becomes
    // the active one, yet it does not count as live.
    playback_->player();
    DataSources played(survey_.get(), playback_.get());
    QCOMPARE(played.activeHub(), playback_->hub());
    QVERIFY(!played.isLive(playback_->hub()));
    QVERIFY(!played.targets(nullptr).link);

    survey_->createLink(PanelValues());
    DataSources both(survey_.get(), playback_.get());
    // The link takes over as active although the player was there first.
    QCOMPARE(both.activeHub(), survey_->hub());
    QVERIFY(both.isLive(survey_->hub()));
    // The list comparison depends on order: the link's hub comes before the player's.
    QCOMPARE(both.hubs(), (QList<ProcessData*> { survey_->hub(), playback_->hub() }));
    QCOMPARE(both.hubs(HubReach::ActiveHub), QList<ProcessData*> { survey_->hub() });
    QVERIFY(both.targets(nullptr).link);
}

void TstDataSources::everyHubChangeReachesBothHubs()
{
    survey_->createLink(PanelValues());
    playback_->player();
    const DataSources sources(survey_.get(), playback_.get());
    PanelValues v;
    v.autoVelocity = false;
    v.beamCount = 64;
    v.timeOffsetMs = 40;
    // applyControl() uses the name to choose which field of v to pass on, so three calls are
    // needed for three changed fields. No settings object is given, so only the effect on the hubs
    // is tested.
    sources.applyControl("checkBox_AutoVel", v, nullptr);
    sources.applyControl("BeamBNum_ComboBox", v, nullptr);
    sources.applyControl("sliderTime", v, nullptr);
    for (ProcessData* hub : { survey_->hub(), playback_->hub() }) {
        QVERIFY(!hub->autoVelocity.load());
        QCOMPARE(hub->exporter->beamCount(), 64);
        QCOMPARE(hub->senorDecoder->timeOffsetMs.load(), 40);
    }
}

void TstDataSources::activeHubChangeSkipsThePlayerBesideALink_data()
{
    QTest::addColumn<bool>("withLink");
    QTest::newRow("playback alone") << false;
    QTest::newRow("beside a link") << true;
}

void TstDataSources::activeHubChangeSkipsThePlayerBesideALink()
{
    QFETCH(bool, withLink);
    playback_->player();
    if (withLink)
        survey_->createLink(PanelValues());
    // Only the player's block is examined. Alone, the player is the active hub and must take both
    // values; beside a link, the changes belong to the survey hub and must not show up here.
    PanelValues v;
    v.qualityThreshold = 28.0f;
    v.contrast = 5;
    const DataSources sources(survey_.get(), playback_.get());
    sources.applyControl("spinBoxQuality", v, nullptr);
    sources.applyControl("contrastSpinBox", v, nullptr);
    const QByteArray block = playerBlock(playback_->hub());
    // Comparing with !withLink tests both directions in one line: the value must be there without
    // a link and must be absent with one.
    QCOMPARE(le::f32(block, p::kQualityThreshold) == 28.0f, !withLink);
    // The panel's contrast of 5 appears in the block as 1.0, so the control's number is converted
    // on the way.
    QCOMPARE(le::f32(block, p::kContrast) == 1.0f, !withLink);
}

void TstDataSources::commandFieldsReachTheLinkOnly_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("value");
    using F = LinkField;
    // The enum travels through the table as an int and is cast back in the test. Each value has to
    // equal the matching field of commandValues().
    QTest::newRow("range") << "rangeSlider" << int(F::Range) << 150;
    QTest::newRow("gain") << "gainSlider" << int(F::Gain) << 12;
    QTest::newRow("absorption") << "absorbSlider" << int(F::Absorption) << 60;
    QTest::newRow("spreading") << "spreadSlider" << int(F::Spreading) << 30;
    QTest::newRow("power") << "powerSlider" << int(F::TransmitPower) << 195;
    QTest::newRow("pulse") << "Pluse_ComboBox" << int(F::PulseLength) << 375;
    // The link holds its fields as integers, so a checked box is expected as 1.
    QTest::newRow("automatic gain") << "gain_CheckBox" << int(F::AutoGain) << 1;
    QTest::newRow("attitude baud") << "action_RollTest" << int(F::PoseBaud) << 57600;
    QTest::newRow("position baud") << "action_GPSTest" << int(F::GgaBaud) << 4800;
    QTest::newRow("time baud") << "action_ZDATest" << int(F::ZdaBaud) << 9600;
    QTest::newRow("heading baud") << "action_HeadingTest" << int(F::HeadingBaud) << 115200;
    QTest::newRow("velocity baud") << "action_VelTest" << int(F::VelBaud) << 2400;
}

// Saved with or without a link; the link takes it once it exists.
void TstDataSources::commandFieldsReachTheLinkOnly()
{
    QFETCH(QString, control);
    QFETCH(int, field);
    QFETCH(int, value);
    const PanelValues v = commandValues();
    // Kept in a variable so that the pointers from constData() stay valid for all the calls below.
    const QByteArray c = control.toLatin1();
    auto settings = appsettings::openConfig();
    DataSources(survey_.get(), playback_.get()).applyControl(c.constData(), v, settings.get());
    // Without a link the field reads 0 and the change is not held back for later. The control has
    // to be applied again once a link exists.
    QCOMPARE(survey_->linkField(LinkField(field)), 0);

    // The link starts from default values, not from v. Otherwise the field would already hold the
    // expected value and the second applyControl() would prove nothing.
    survey_->createLink(PanelValues());
    QVERIFY(survey_->linkField(LinkField(field)) != value);
    DataSources(survey_.get(), playback_.get()).applyControl(c.constData(), v, settings.get());
    QCOMPARE(survey_->linkField(LinkField(field)), value);
    const char* key = panelbinding::find(c.constData())->settingsKey;
    // Not every control has a settings key. For those that do, the value is reloaded from the
    // settings and compared through the binding's own accessor.
    if (key)
        QCOMPARE(panelbinding::find(c.constData())->saved(panelbinding::load(*settings)),
            panelbinding::find(c.constData())->saved(v));
}

// A new link takes the panel's command fields in one copy, the transmit
// power too; the automatic gain goes with every connect instead.
void TstDataSources::firstCopyTakesEveryCommandField()
{
    const PanelValues v = commandValues();
    survey_->createLink(v);
    int n = 0;
    const ControlBinding* t = panelbinding::table(&n);
    int fields = 0;
    // Walking the binding table itself brings a newly added link field into the check without a
    // new row here.
    for (int i = 0; i < n; ++i) {
        const LinkField f = t[i].linkField;
        if (f == LinkField::None)
            continue;
        ++fields;
        // AutoGain must still be 0 although v.autoGain is true, because createLink() does not copy
        // it.
        const int expected = f == LinkField::AutoGain ? 0 : panelbinding::linkValue(f, v);
        QVERIFY2(survey_->linkField(f) == expected, t[i].control);
    }
    // Guards against a loop that skipped bindings. A control added with a link field changes this
    // number.
    QCOMPARE(fields, 12);
    // The loop takes its expected values from linkValue(), so this literal checks one field
    // independently of that conversion.
    QCOMPARE(survey_->linkField(LinkField::TransmitPower), 195);
}

QTEST_GUILESS_MAIN(TstDataSources)
#include "tst_datasources.moc"
