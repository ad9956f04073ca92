// Sessions: connecting to the sonar, recording, opening and playing files,
// closing the window.

#include "UiPlaySurvey.h"

#include "AppSettings.h"
#include "ExportData.h"
#include "Opengl_Widget.h"
#include "PanelApply.h"
#include "PlayBackDat.h"
#include "ProcessData.h"
#include "ProcessSenorData.h"
#include "ProcessSonarData.h"
#include "SaveDebugData.h"
#include "SurveyDatMode.h"
#include "SurveyPanel.h"
#include "surveyplaybackWidget.h"
#include "ui_UiPlaySurvey.h"
#include "widget_textBrowser_message.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressBar>
#include <QSettings>
#include <QThread>

void UiPlaySurvey::copyDepthGate(ProcessData* hub)
{
    const bool on = ui->checkBox_threshold->isChecked();
    hub->setDetectorFloat(zelph::param::kDepthGateMin, on ? float(ui->spinBoxThresholdMin->value()) : 0.0f);
    hub->setDetectorFloat(zelph::param::kDepthGateMax, on ? float(ui->spinBoxThresholdMax->value()) : 300.0f);
}

appsettings::PanelValues UiPlaySurvey::panelValues() const
{
    appsettings::PanelValues v;
    const Ui::UiPlaySurvey* u = ui;
    v.rangeMetres = u->rangeSpinBox->value();
    v.gain = u->gainSpinBox->value();
    v.absorption = u->absorbSpinBox->value();
    v.spreading = u->spreadSpinBox->value();
    v.pulseLength = 50;
    v.autoVelocity = autoVelocity;
    v.soundVelocity = u->VelLineEdit->text().toFloat();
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
    v.ggaBaud = ggaBaud;
    v.zdaBaud = zdaBaud;
    v.poseBaud = poseBaud;
    v.headingBaud = headingBaud;
    v.velBaud = velBaud;
    return v;
}

// What every hub reports to the window: pings, sensor states, messages.
void UiPlaySurvey::connectHub(ProcessData* hub)
{
    connect(hub, &ProcessData::SendImageData, this, &UiPlaySurvey::UpdateImageData);
    connect(hub, &ProcessData::SendSenorStatus, this, &UiPlaySurvey::ReceiveSenorDataStatus);
    connect(hub, &ProcessData::SendSenorImage, this, &UiPlaySurvey::ReceiveSenorImage);
    connect(hub, &ProcessData::SendTBMessage, messagePanel, &widget_textBrowser_message::SetWidget);
    connect(hub->senorDecoder, &ProcessSenorData::SendTBMessage, messagePanel, &widget_textBrowser_message::SetWidget);
    connect(hub->sonarDecoder, &ProcessSonarData::SendTBMessage, messagePanel, &widget_textBrowser_message::SetWidget);
}

void UiPlaySurvey::ConnectSonar()
{
    if (connectProgress->isHidden())
        connectProgress->show();
    emit SendConnectProcessBarMessage(tr("初始化.."), 10);
    if (!link) {
        link = new SurveyDatMode(nullptr, exportPort);
        ProcessData* hub = link->hub;
        hub->seedResult(20.0f, 256);

        connectHub(hub);
        connect(link, &SurveyDatMode::SendAboutMessage, this, &UiPlaySurvey::ReceiveAboutMessage);
        connect(this, &UiPlaySurvey::SendConnect, link, &SurveyDatMode::Connect);
        connect(this, &UiPlaySurvey::SendDisConnect, link, &SurveyDatMode::DisConnect, Qt::QueuedConnection);
        connect(link, &SurveyDatMode::SendVersion, this, &UiPlaySurvey::SetVersion);
        connect(link, &SurveyDatMode::SendTBMessage, messagePanel, &widget_textBrowser_message::SetWidget);
        connect(link, &SurveyDatMode::SendConnectMessage, this, &UiPlaySurvey::SetConnectProcessBar);
        connect(link->recorder, &SaveDebugData::SendSaveDataStatus, this, &UiPlaySurvey::SaveDataStatus);
        connect(link->recorder, &SaveDebugData::SendTBMessage, messagePanel, &widget_textBrowser_message::SetWidget);
        connect(link, &SurveyDatMode::SendConnectStatus, this, &UiPlaySurvey::SetConnectStatus);

        // The panel's values in one copy, before the link's thread starts.
        applyPanelValues(link, panelValues());
        linkBeamCount = 256;
        fanDisplay->surveyModeText = surveyMode == 1 ? QStringLiteral("E-Angle") : QStringLiteral("E-Distance");

        linkThread = new QThread;
        linkThread->setObjectName(QStringLiteral("link"));
        link->moveToThread(linkThread);
        linkThread->start();
    }
    const bool autoGain = ui->gain_CheckBox->isChecked();
    link->settings.write([autoGain](LinkSettings& s) { s.autoGain = autoGain; });
    emit SendConnectProcessBarMessage(tr("初始化完成...开始连接"), 15);
    emit SendConnect();
}

void UiPlaySurvey::stopRecording()
{
    savePath.clear();
    emit SendSaveDataStatus(false);
    if (link)
        link->recording.store(false);
    ui->action_saveDebugData->setIcon(iconRed);
}

void UiPlaySurvey::DisConnectSonar()
{
    if (!link)
        return;
    if (link->recording.load())
        stopRecording();
    link->running.store(false);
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

void UiPlaySurvey::ReceiveAboutMessage(int flag)
{
    if (flag == 0)
        notice(tr("Notice"), tr("Connection Failed, Please Check The Equipment!"));
}

void UiPlaySurvey::notice(const QString& title, const QString& text)
{
    if (noticeHandler)
        noticeHandler(title, text);
    else
        QMessageBox::about(nullptr, title, text);
}

void UiPlaySurvey::SetVersion()
{
    if (!link)
        return;
    ui->label_21->setText(QStringLiteral("FPGA: ") + link->fpgaVersion() + QStringLiteral("\n\n")
        + QStringLiteral("Spartan: ") + link->spartanVersion() + QStringLiteral("\n\n") + QStringLiteral("Linux: ")
        + link->linuxVersion());
}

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
    if (!link || !link->running.load())
        return;
    if (!savePath.isEmpty()) {
        stopRecording();
        return;
    }
    const QString proposal = settings->value(QStringLiteral("ProjSetting/ProjSave")).toString() + QStringLiteral("/")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss"));
    QString chosen = askSaveName(proposal);
    if (chosen.isEmpty()) {
        stopRecording();
        return;
    }
    // The dialog may already have added the suffix.
    if (chosen.endsWith(QLatin1String(".dat"), Qt::CaseInsensitive))
        chosen.chop(4);
    savePath = chosen + QStringLiteral(".dat");
    link->recorder->setSavePath(savePath);
    link->recording.store(true);
    emit SendSaveDataStatus(true);
    SetSaveFilePath(QFileInfo(savePath).absolutePath());
    ui->action_saveDebugData->setIcon(iconGreen);
}

void UiPlaySurvey::SaveDataStatus(bool on)
{
    ui->action_saveDebugData->setIcon(on ? iconGreen : iconRed);
}

void UiPlaySurvey::SetSaveFilePath(const QString& path)
{
    settings->setValue(QStringLiteral("ProjSetting/ProjSave"), path);
}

void UiPlaySurvey::SetFilePath(const QString& path)
{
    settings->setValue(QStringLiteral("ProjSetting/Proj"), path);
}

void UiPlaySurvey::OpenFile()
{
    if (connectProgress->isHidden())
        connectProgress->show();
    if (player) {
        player->hub->paused.store(true);
        if (player->hubThread && player->hubThread->isRunning() && player->playbackStarted()) {
            player->stopPlayback();
            player->hub->paused.store(false);
        }
        copyDepthGate(player->hub);
    } else {
        player = new PlayBackDat(exportPort);
        ProcessData* hub = player->hub;
        connectHub(hub);
        connect(hub, &ProcessData::SendPlaybackSliderValue, this, &UiPlaySurvey::SetPlaybackSliderValue);
        connect(player, &PlayBackDat::SendFilePath, this, &UiPlaySurvey::SetFilePath);
        connect(player, &PlayBackDat::SendConnectProcessBarMessage, this, &UiPlaySurvey::SetConnectProcessBar);
        connect(player, &PlayBackDat::SendTBMessage, messagePanel, &widget_textBrowser_message::SetWidget);
        player->fileChooser = [this](const QString& folder) { return askOpenName(folder); };
    }
    player->QFile_Open_Dialog(settings->value(QStringLiteral("ProjSetting/Proj")).toString());
    const int n = player->pingIndex ? player->pingIndex->size() : 0;
    if (n > 0) {
        emit SendConnectProcessBarMessage(tr("数据解析成功...共解析") + QString::number(n) + tr(" ping数据"), 100);
        emit SendPlayFileStatus(true);
    } else {
        connectProgress->close();
    }
    player->hub->autoVelocity.store(autoVelocity);
    copyDepthGate(player->hub);
    player->hub->setDetectorFloat(
        zelph::param::kFilterStrength, appsettings::filterStrengthFactor(ui->comboBox_filterStrength->currentIndex()));
}

void UiPlaySurvey::StartFile()
{
    if (!player || !player->pingIndex || player->pingIndex->isEmpty()) {
        notice(tr("提示"), tr("请打开一组数据！"));
        return;
    }
    ProcessData* hub = player->hub;
    if (player->hubThread && player->hubThread->isRunning() && player->playbackStarted()) {
        const bool paused = !hub->paused.load();
        hub->paused.store(paused);
        emit SendPlayFileStatus(paused);
        return;
    }
    ui->PlaybackSlider->setRange(0, player->pingIndex->size());
    emit SendPlayFileStatus(false);
    applyPanelValues(hub, panelValues(), PanelUse::Playback);
    fanDisplay->surveyModeText = QStringLiteral("E-Angle");
    hub->paused.store(false);
    player->SendDatData();
}

void UiPlaySurvey::SetPlaybackSliderValue(int v)
{
    ui->PlaybackSlider->setValue(v);
}

void UiPlaySurvey::ClosePalyUi()
{
    if (player && player->hub && !player->hub->paused.load()) {
        player->hub->paused.store(true);
        emit SendPlayFileStatus(true);
    }
    if (link) {
        if (link->recording.load())
            stopRecording();
        DisConnectSonar();
    }
    sensorSelection = 0;
    for (ProcessData* hub : hubs())
        hub->setSensorCheckMode(0);
    playbackBar->close();
    messagePanel->close();
    connectProgress->close();
    emit CloseSignal();
    hide();
}

void UiPlaySurvey::closeEvent(QCloseEvent* e)
{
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
    if (link) {
        link->running.store(false);
        SurveyDatMode* l = link;
        if (linkThread && linkThread->isRunning())
            // Deleted on its thread at the latest when the thread finishes
            // below (deferred deletes are run then).
            QMetaObject::invokeMethod(l, &QObject::deleteLater, Qt::BlockingQueuedConnection);
        else
            delete l;
        link = nullptr;
    }
    if (linkThread) {
        linkThread->quit();
        linkThread->wait();
        delete linkThread;
        linkThread = nullptr;
    }
    if (player) {
        player->stopPlayback();
        delete player;
        player = nullptr;
    }
}
