// Sessions: connecting to the sonar, recording, opening and playing files,
// closing the window.

#include "UiPlaySurvey.h"

#include "AppSettings.h"
#include "DataSources.h"
#include "Opengl_Widget.h"
#include "PanelApply.h"
#include "PlayBackDat.h"
#include "PlaybackSession.h"
#include "ProcessData.h"
#include "SaveDebugData.h"
#include "SurveyDatMode.h"
#include "SurveySession.h"
#include "surveyplaybackWidget.h"
#include "ui_UiPlaySurvey.h"
#include "widget_textBrowser_message.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QSettings>
#include <QStatusBar>

// Runs the window's live and playback sessions, from connecting or opening a file through
// recording and state display to teardown. The session objects are created on first use;
// ConnectSonar() and OpenFile() wire a hub once through connectHub(), so both sources deliver
// pings to the same slots. State changes come back to surveyStateChanged() and
// playbackStateChanged(), which set the lights and the status text. savePath is the shared mark of
// a recording: set before the recorder starts, cleared by stopRecording(). panelValues() supplies
// one copy of the panel for seeding a hub or applying a control.
appsettings::PanelValues UiPlaySurvey::panelValues() const
{
    appsettings::PanelValues v;
    const Ui::UiPlaySurvey* u = ui;
    v.rangeMetres = u->rangeSpinBox->value();
    v.gain = u->gainSpinBox->value();
    v.absorption = u->absorbSpinBox->value();
    v.spreading = u->spreadSpinBox->value();
    // Pulse length and, further down, beam count are constants here and not read from a widget.
    v.pulseLength = appsettings::kShortPulse;
    v.autoVelocity = autoVelocity;
    // The last accepted manual value, not the text of VelLineEdit, which ReceiveSenorDataStatus()
    // may have replaced with the sensor's reading.
    v.soundVelocity = manualVelocity;
    v.surveyMode = surveyMode;
    v.qualityThreshold = float(u->spinBoxQuality->value());
    v.qualityFilter = u->checkBox_DepthGate->isChecked();
    v.contrast = u->contrastSpinBox->value();
    v.filterStrengthIndex = u->comboBox_filterStrength->currentIndex();
    v.rollStabilisation = u->checkBox_RollStable->isChecked();
    v.swathAngle = float(u->BeamAngleSpinBox->value());
    v.beamCount = 256;
    v.sidelobeElimination = float(u->sidelobeEliminateSpinBox->value());
    v.depthGate = u->checkBox_threshold->isChecked();
    v.depthGateMin = float(u->spinBoxThresholdMin->value());
    v.depthGateMax = float(u->spinBoxThresholdMax->value());
    // The baud rates are the window's members. SetSenorBaudRate() changes only its own copy of
    // these values, so a rate picked in the sensor check does not show up here.
    v.ggaBaud = ggaBaud;
    v.zdaBaud = zdaBaud;
    v.poseBaud = poseBaud;
    v.headingBaud = headingBaud;
    v.velBaud = velBaud;
    v.transmitPower = u->powerSpinBox->value();
    v.autoGain = u->gain_CheckBox->isChecked();
    v.autoRange = u->checkBox_AutoRange->isChecked();
    v.sonarImage = sonarImageOn;
    v.timeOffsetMs = u->spinBoxTime->value();
    // A new hub starts without side-scan output and with the swath's half
    // angles; the changes set them.
    v.sideScanSelection = 0;
    // A swath of 120 gives 60 on either side.
    v.leftHalfAngle = v.rightHalfAngle = float(u->BeamAngleSpinBox->value() / 2);
    return v;
}

// What every hub reports to the window: pings and sensor states.
void UiPlaySurvey::connectHub(ProcessData* hub)
{
    // Call this once per hub. The connections are not unique ones, so a second call would run
    // every slot twice for each signal.
    connect(hub, &ProcessData::SendImageData, this, &UiPlaySurvey::UpdateImageData);
    connect(hub, &ProcessData::SendSenorStatus, this, &UiPlaySurvey::ReceiveSenorDataStatus);
    connect(hub, &ProcessData::SendSenorImage, this, &UiPlaySurvey::ReceiveSenorImage);
}

SurveySession* UiPlaySurvey::surveySession()
{
    if (survey)
        return survey;
    survey = new SurveySession(exportPort, this);
    connect(survey, &SurveySession::message, messagePanel, &widget_textBrowser_message::SetWidget);
    connect(survey, &SurveySession::stateChanged, this, &UiPlaySurvey::surveyStateChanged);
    survey->setPingObserver(coverageObserver());
    return survey;
}

PlaybackSession* UiPlaySurvey::playbackSession()
{
    if (playback)
        return playback;
    playback = new PlaybackSession(exportPort, this);
    // Only the starting speed; setPlaybackSpeed() may change it at any time afterwards.
    playback->setSpeed(PlaybackSession::kRealTime);
    // Going through askOpenName() lets an openFileProvider stand in for the file dialog here as
    // well.
    playback->setFileChooser([this](const QString& folder) { return askOpenName(folder); });
    connect(playback, &PlaybackSession::message, messagePanel, &widget_textBrowser_message::SetWidget);
    connect(playback, &PlaybackSession::stateChanged, this, &UiPlaySurvey::playbackStateChanged);
    playback->setPingObserver(coverageObserver());
    return playback;
}

void UiPlaySurvey::ConnectSonar()
{
    SurveySession* session = surveySession();
    // One session at a time: a click while one is under way does nothing.
    if (session->state() != SurveySession::State::Idle)
        return;
    showConnectProgress();
    emit SendConnectProcessBarMessage(tr("初始化.."), 10);
    if (!session->hasLink()) {
        // The panel's values in one copy, before the link's thread starts.
        session->createLink(panelValues());
        // Kept as a member because other slots test it to see whether a sonar link exists.
        link = session->link();
        // The panel's copy turns the rows off; a waterfall already shown wants them.
        session->hub()->setDetectorInt(zelph::param::kSideScanSelection, shownSideScanSelection());
        // A surveyor expects the link back after a drop or a head power cycle.
        session->setReconnect(true);
        // Inside the branch for a missing link, so a later connect that reuses the link does not
        // connect the signals again.
        connectHub(session->hub());
        connect(link, &SurveyDatMode::SendAboutMessage, this, &UiPlaySurvey::ReceiveAboutMessage);
        connect(link, &SurveyDatMode::SendVersion, this, &UiPlaySurvey::SetVersion);
        connect(link, &SurveyDatMode::SendConnectMessage, this, &UiPlaySurvey::SetConnectProcessBar);
        connect(session->recorder(), &SaveDebugData::SendSaveDataStatus, this, &UiPlaySurvey::SaveDataStatus);
        connect(link, &SurveyDatMode::SendConnectStatus, this, &UiPlaySurvey::SetConnectStatus);
        // AutoChangeRange() uses this count as long as the link exists.
        linkBeamCount = 256;
        fanDisplay->surveyModeText = surveyMode == 1 ? QStringLiteral("E-Angle") : QStringLiteral("E-Distance");
    }
    // The automatic gain goes with every connect.
    applyControl("gain_CheckBox", panelValues());
    emit SendConnectProcessBarMessage(tr("初始化完成...开始连接"), 15);
    emit SendConnect();
    refreshCoverageSettings();
    // Comes last, so the signals are wired and the panel's values handed over before the
    // connection starts.
    session->connectSonar();
}

void UiPlaySurvey::stopRecording()
{
    // Cleared before the recorder stops: SaveDataStatus() and SetConnectStatus() call this method
    // only while a path is set, so a status report caused by the stop does not start a second one.
    // Failed or cancelled starts come here as well, to put the bar and the icon back.
    savePath.clear();
    emit SendSaveDataStatus(false);
    if (survey)
        survey->stopRecording();
    ui->action_saveDebugData->setIcon(iconRed);
}

void UiPlaySurvey::DisConnectSonar()
{
    if (!survey || !survey->hasLink())
        return;
    // The recording is ended while the link is still up, before the disconnect begins.
    if (survey->isRecording())
        stopRecording();
    survey->disconnectSonar();
    emit SendDisConnect();
}

void UiPlaySurvey::SetConnectStatus(bool connected)
{
    // A lost connection ends the recording: a later session must not
    // continue the old file unnoticed.
    if (!connected && !savePath.isEmpty())
        stopRecording();
    emit SendConnectStatus(connected);
}

void UiPlaySurvey::surveyStateChanged(SurveySession::State state)
{
    using S = SurveySession::State;
    // The connect button waits while a connection is made or closed.
    playbackBar->setConnecting(state == S::Connecting || state == S::Disconnecting);
    // UpdateImageData() rejects live pings in this state, so one still queued cannot refill the
    // display cleared here.
    if (state == S::Idle) {
        sensorLightsOff();
        clearLiveDisplay();
        showSessionState(tr("未连接"));
    } else if (state == S::Connecting) {
        showSessionState(tr("正在连接..."));
    } else if (state == S::Connected || state == S::Recording) {
        showSessionState(tr("已连接"));
    }
}

void UiPlaySurvey::sensorLightsOff()
{
    for (QAction* a :
        { ui->action_RollTest, ui->action_PitchTest, ui->action_YawTest, ui->action_HeaveTest, ui->action_HeadingTest,
            ui->action_VelTest, ui->action_GPSTest, ui->action_ZDATest, ui->action_PPSTest, ui->action_DataStatus })
        a->setIcon(iconRed);
}

void UiPlaySurvey::clearLiveDisplay()
{
    // The last ping is no longer live: the fan shows none.
    fanDisplay->result = nullptr;
    // Cleared together with the result, as both point into the hub's image. AutoChangeRange()
    // treats a missing ping as range 0.
    fanDisplay->ping = nullptr;
    fanDisplay->pingRate = 0.0f;
    fanDisplay->ggaText.clear();
    fanDisplay->zdaText.clear();
    fanDisplay->update();
}

void UiPlaySurvey::showSessionState(const QString& text)
{
    // Created with the first state to show and reused afterwards, so the status bar holds a single
    // label.
    if (!sessionStateLabel) {
        sessionStateLabel = new QLabel(this);
        sessionStateLabel->setObjectName(QStringLiteral("sessionStateLabel"));
        statusBar()->addPermanentWidget(sessionStateLabel);
    }
    sessionStateLabel->setText(text);
}

// Tells whether a hub's reports still count. The live hub counts in every survey state except
// Idle; the player's hub counts while playing or paused, but not when the file is merely loaded or
// has finished. A hub belonging to neither gives false.
bool UiPlaySurvey::sessionRunning(const ProcessData* hub) const
{
    const DataSources from = sources();
    if (from.isLive(hub))
        return survey->state() != SurveySession::State::Idle;
    if (hub && hub == from.playerHub())
        return playback->state() == PlaybackSession::State::Playing
            || playback->state() == PlaybackSession::State::Paused;
    return false;
}

void UiPlaySurvey::playbackStateChanged(PlaybackSession::State state)
{
    using S = PlaybackSession::State;
    switch (state) {
    case S::Playing:
        showSessionState(tr("回放中: ") + QFileInfo(playback->fileName()).fileName());
        break;
    case S::Paused:
        showSessionState(tr("回放暂停: ") + QFileInfo(playback->fileName()).fileName());
        break;
    case S::Finished:
        // The start button offers the file again from its start.
        emit SendPlayFileStatus(true);
        // Only the sensor lights go out; unlike the end of a survey, nothing here clears the last
        // ping from the fan display.
        sensorLightsOff();
        showSessionState(tr("回放结束: ") + QFileInfo(playback->fileName()).fileName());
        break;
    case S::Loaded:
        showSessionState(tr("已打开: ") + QFileInfo(playback->fileName()).fileName());
        break;
    case S::Empty:
        sensorLightsOff();
        showSessionState(tr("未打开数据"));
        break;
    }
}

void UiPlaySurvey::ReceiveAboutMessage(int flag)
{
    // Flag 0 reports the failed connection; other values are ignored here.
    if (flag == 0)
        notice(tr("Notice"), tr("Connection Failed, Please Check The Equipment!"));
}

void UiPlaySurvey::notice(const QString& title, const QString& text)
{
    // A handler takes the place of the message box, which would otherwise block the caller until
    // it is closed.
    if (noticeHandler)
        noticeHandler(title, text);
    else
        QMessageBox::about(nullptr, title, text);
}

void UiPlaySurvey::SetVersion()
{
    // The link is taken from the survey in ConnectSonar() and both are cleared together at
    // teardown, so a link implies a usable survey below.
    if (!link)
        return;
    const SonarVersions v = survey->versions();
    ui->label_21->setText(QStringLiteral("FPGA: ") + v.fpgaVersion + QStringLiteral("\n\n")
        + QStringLiteral("Spartan: ") + v.spartanVersion + QStringLiteral("\n\n") + QStringLiteral("Linux: ")
        + v.linuxVersion);
}

// An empty result means the operator cancelled, and OpenSaveDatDataDlg() then starts nothing.
QString UiPlaySurvey::askSaveName(const QString& proposal)
{
    if (saveNameProvider)
        return saveNameProvider(proposal);
    return QFileDialog::getSaveFileName(this, tr("Save Data"), proposal, tr("Zelph6530 Original Data (*.dat)"));
}

QString UiPlaySurvey::askOpenName(const QString& folder)
{
    if (openFileProvider)
        return openFileProvider(folder);
    QFileDialog dialog(nullptr, tr("Zelph6530 Data"), folder, QStringLiteral("*.dat"));
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().first();
}

void UiPlaySurvey::OpenSaveDatDataDlg()
{
    if (!survey || !survey->isConnected())
        return;
    // The same action starts and stops: a path already set means a recording is under way, and
    // this call ends it without asking for a name.
    if (!savePath.isEmpty()) {
        stopRecording();
        return;
    }
    const QString proposal = recordingFolder(appsettings::textValue(*settings, appsettings::kRecordFolderKey))
        + QStringLiteral("/") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss"));
    QString chosen = askSaveName(proposal);
    if (chosen.isEmpty()) {
        // Cancelling also goes through stopRecording(), so the bar hears that no recording is
        // running.
        stopRecording();
        return;
    }
    // The dialog may already have added the suffix.
    if (chosen.endsWith(QLatin1String(".dat"), Qt::CaseInsensitive))
        chosen.chop(4);
    // With the suffix cut off first, "run1", "run1.dat" and "run1.DAT" all end as "run1.dat". The
    // path is set before the recorder starts because SaveDataStatus() acts on a failed opening
    // only when a path is present.
    savePath = chosen + QStringLiteral(".dat");
    if (!survey->startRecording(savePath)) {
        stopRecording();
        return;
    }
    emit SendSaveDataStatus(true);
    // The folder is remembered only after a successful start; the next proposal begins there.
    SetSaveFilePath(QFileInfo(savePath).absolutePath());
    ui->action_saveDebugData->setIcon(iconGreen);
}

void UiPlaySurvey::SaveDataStatus(bool on)
{
    // A red icon alone does not end the recording: if the survey still names a recording file, an
    // off report changes nothing but the light.
    ui->action_saveDebugData->setIcon(on ? iconGreen : iconRed);
    // The file never opened: no recording is under way, and the bar offers
    // to start one again.
    if (!on && !savePath.isEmpty() && link && survey->recordingFile().isEmpty())
        stopRecording();
}

void UiPlaySurvey::SetSaveFilePath(const QString& path)
{
    settings->setValue(QLatin1String(appsettings::kRecordFolderKey), path);
}

void UiPlaySurvey::SetFilePath(const QString& path)
{
    // OpenFile() reads this key back as the folder to start from; recordings use a key of their
    // own.
    settings->setValue(QLatin1String(appsettings::kProjectFolderKey), path);
}

void UiPlaySurvey::OpenFile()
{
    showConnectProgress();
    PlaybackSession* session = playbackSession();
    // True only for the first file: the player and its hub are kept for later ones, and wiring
    // them again would double their signals.
    if (!session->hasPlayer()) {
        player = session->player();
        ProcessData* hub = session->hub();
        connectHub(hub);
        connect(hub, &ProcessData::SendPlaybackSliderValue, this, &UiPlaySurvey::SetPlaybackSliderValue);
        connect(player, &PlayBackDat::SendFilePath, this, &UiPlaySurvey::SetFilePath);
        connect(player, &PlayBackDat::SendConnectProcessBarMessage, this, &UiPlaySurvey::SetConnectProcessBar);
    }
    // Noted before opening, since the opening may change the session's state.
    const bool wasPlaying = session->state() == PlaybackSession::State::Playing;
    refreshCoverageSettings();
    if (session->openFromFolder(appsettings::textValue(*settings, appsettings::kProjectFolderKey))) {
        const int n = session->pingCount();
        emit SendConnectProcessBarMessage(tr("数据解析成功...共解析") + QString::number(n) + tr(" ping数据"), 100);
        emit SendPlayFileStatus(true);
    } else {
        connectProgress->close();
        // No new file was opened. If one had been playing, the bar is switched back to offering a
        // start.
        if (wasPlaying)
            emit SendPlayFileStatus(true);
    }
    // The player's hub alone, nothing saved.
    const appsettings::PanelValues v = panelValues();
    // Runs even when no file was opened, as the hub exists by now. Leaving the survey out keeps a
    // connected sonar's settings as they are.
    for (const char* control : { "checkBox_AutoVel", "checkBox_threshold", "comboBox_filterStrength" })
        DataSources(nullptr, session).applyControl(control, v, nullptr);
}

void UiPlaySurvey::StartFile()
{
    // Uses the member and not playbackSession(), so pressing start before any file was opened
    // creates no session and only shows the notice.
    PlaybackSession* session = playback;
    if (!session || session->pingCount() == 0) {
        notice(tr("提示"), tr("请打开一组数据！"));
        return;
    }
    using S = PlaybackSession::State;
    if (session->state() == S::Playing || session->state() == S::Paused) {
        if (session->state() == S::Playing)
            session->pause();
        else
            session->play();
        // The state is read again after the switch: true, now paused, lets the bar offer start;
        // false means playing.
        emit SendPlayFileStatus(session->state() == S::Paused);
        return;
    }
    // A new file, or the same one again from its start.
    ui->PlaybackSlider->setRange(0, session->pingCount());
    emit SendPlayFileStatus(false);
    applyPanelValues(session->hub(), panelValues(), PanelUse::Playback);
    // Must follow applyPanelValues(): the panel copy carries a side-scan selection of 0, which
    // would turn off the rows of a waterfall already shown.
    session->hub()->setDetectorInt(zelph::param::kSideScanSelection, shownSideScanSelection());
    fanDisplay->surveyModeText = QStringLiteral("E-Angle");
    session->play();
}

void UiPlaySurvey::setPlaybackSpeed(double factor)
{
    // Creates the session if needed, so a speed chosen before the first file is opened is kept for
    // it.
    playbackSession()->setSpeed(factor);
}

void UiPlaySurvey::SetPlaybackSliderValue(int v)
{
    ui->PlaybackSlider->setValue(v);
}

void UiPlaySurvey::ClosePalyUi()
{
    // Playback is paused and not ended, so StartFile() can continue from the same place.
    if (playback && playback->state() == PlaybackSession::State::Playing) {
        playback->pause();
        emit SendPlayFileStatus(true);
    }
    if (survey && survey->hasLink()) {
        if (survey->isRecording())
            stopRecording();
        DisConnectSonar();
    }
    // Ends a sensor check still under way, on the live hub as well as the player's.
    sensorSelection = 0;
    for (ProcessData* hub : hubs())
        hub->setSensorCheckMode(0);
    playbackBar->close();
    messagePanel->close();
    connectProgress->close();
    emit CloseSignal();
    // The window is only hidden; the session objects live on until tearDownSessions().
    hide();
}

void UiPlaySurvey::closeEvent(QCloseEvent* e)
{
    // Closing the window takes the same path, so a running recording and the sonar link are ended
    // here too.
    ClosePalyUi();
    playbackBar->close();
    messagePanel->close();
    connectProgress->close();
    e->accept();
}

// At program end: the link is deleted on its own thread (it ends its hub
// and recorder threads), then its thread; the player ends its playback.
void UiPlaySurvey::tearDownSessions()
{
    delete survey;
    survey = nullptr;
    // The link belongs to the survey just deleted, as the player does to the playback. Both
    // members are cleared because other methods test them before use and would otherwise follow a
    // dangling pointer.
    link = nullptr;
    delete playback;
    playback = nullptr;
    player = nullptr;
}
