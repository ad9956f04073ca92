// Sensor status lights and the sensor values shown by the displays.

#include "UiPlaySurvey.h"

#include "Opengl_Widget.h"
#include "PlayBackDat.h"
#include "ProcessData.h"
#include "SenorData.h"
#include "SenorOpengl.h"
#include "SurveyDatMode.h"
#include "ui_UiPlaySurvey.h"

#include <QLineEdit>

void UiPlaySurvey::ReceiveSenorDataStatus(SenorData* senorData)
{
    auto* hub = qobject_cast<ProcessData*>(sender());
    SenorLists lists;
    if (senorData)
        lists = senorData->snapshot();
    if (hub)
        hub->releaseSenorStatus();
    const bool live = link && hub == link->hub;
    const SenorPresence& f = lists.presence;
    auto light = [this](QAction* a, bool on) { a->setIcon(on ? iconGreen : iconRed); };
    for (QAction* a : {ui->action_RollTest, ui->action_PitchTest, ui->action_YawTest, ui->action_HeaveTest})
        light(a, f.posePresent);
    light(ui->action_HeadingTest, f.headingPresent);
    light(ui->action_ZDATest, f.zdaPresent);
    light(ui->action_PPSTest, f.ppsLocked);
    light(ui->action_GPSTest, f.ggaPresent);
    // Live, the velocity light and field follow the sensor only while the
    // velocity is automatic; an operator's value is never overwritten.
    const bool velocityShown = f.velPresent && (!live || ui->checkBox_AutoVel->isChecked());
    light(ui->action_VelTest, velocityShown);
    if (velocityShown && !lists.velList.isEmpty())
        ui->VelLineEdit->setText(QString::number(double(lists.velList[0].soundVelocity), 'g', 6));
    if (live)
        light(ui->action_DataStatus, link->queueShort.load());
}

void UiPlaySurvey::ReceiveSenorImage(SenorData* senorData)
{
    auto* hub = qobject_cast<ProcessData*>(sender());
    SenorLists lists;
    if (senorData)
        lists = senorData->snapshot();
    if (hub)
        hub->releaseSenorImage();
    if (!lists.poseList.isEmpty()) {
        fanDisplay->roll = lists.poseList[0].roll;
        fanDisplay->pitch = lists.poseList[0].pitch;
        fanDisplay->heave = lists.poseList[0].heave;
    }
    if (lists.ggaList.size() >= 2)
        fanDisplay->ggaText = QString::number(lists.ggaList[0].latitude, 'f', 6) + QStringLiteral("N   ") +
                              QString::number(lists.ggaList[0].longitude, 'f', 6) + QStringLiteral("E");
    if (!lists.zdaList.isEmpty())
        fanDisplay->zdaText = lists.zdaList[0].dateTime.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"));
    if (lists.headingList.size() >= 2)
        fanDisplay->heading = lists.headingList[0].heading;
    if (!lists.poseList.isEmpty()) {
        if (attitudeDisplay->poseHistory.size() >= 100)
            attitudeDisplay->poseHistory.removeFirst();
        attitudeDisplay->poseHistory.append(lists.poseList[0]);
    }
    if (++senorImageCalls % 5 == 0)
        attitudeDisplay->update();
}
