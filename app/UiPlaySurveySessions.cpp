// Sessions: connecting to the sonar, recording, opening and playing files,
// closing the window.

#include "UiPlaySurvey.h"

#include "PlayBackDat.h"
#include "ProcessData.h"
#include "ProcessSenorData.h"
#include "SurveyDatMode.h"
#include "surveyplaybackWidget.h"
#include "widget_textBrowser_message.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QProgressBar>

void UiPlaySurvey::ConnectSonar()
{
    if (connectProgress->isHidden())
        connectProgress->show();
    emit SendConnectProcessBarMessage(tr("初始化.."), 10);
}

void UiPlaySurvey::DisConnectSonar()
{
    if (!link)
        return;
    if (link->recording.load()) {
        savePath.clear();
        emit SendSaveDataStatus(false);
        link->recording.store(false);
    }
    link->running.store(false);
    emit SendDisConnect();
}

void UiPlaySurvey::SetConnectStatus(bool connected)
{
    emit SendConnectStatus(connected);
}

void UiPlaySurvey::OpenSaveDatDataDlg()
{
    if (!link || !link->running.load())
        return;
}

void UiPlaySurvey::OpenFile()
{
    if (connectProgress->isHidden())
        connectProgress->show();
}

void UiPlaySurvey::StartFile()
{
    if (!player || !player->pingIndex || player->pingIndex->isEmpty()) {
        QMessageBox::about(nullptr, tr("提示"), tr("请打开一组数据！"));
        return;
    }
}

void UiPlaySurvey::ClosePalyUi()
{
    if (player && player->hub && !player->hub->paused.load()) {
        player->hub->paused.store(true);
        emit SendPlayFileStatus(true);
    }
    if (link) {
        if (link->recording.load()) {
            savePath.clear();
            emit SendSaveDataStatus(false);
            link->recording.store(false);
        }
        DisConnectSonar();
    }
    sensorSelection = 0;
    for (ProcessData* hub : hubs())
        hub->senorDecoder->checkMode.store(0);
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

void UiPlaySurvey::tearDownSessions()
{
}
