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
    // Values are copied inside the lock; no list the hub goes on writing is
    // kept (sharing one would leave its copy-on-write to two threads).
    SenorPresence f;
    bool haveVel = false;
    float vel = 0.0f;
    if (senorData) {
        senorData->read([&](const SenorLists& l) {
            f = l.presence;
            haveVel = !l.velList.isEmpty();
            if (haveVel)
                vel = l.velList.at(0).soundVelocity;
        });
    }
    if (hub)
        hub->releaseSenorStatus();
    const bool live = link && hub == link->hub;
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
    if (velocityShown && haveVel)
        ui->VelLineEdit->setText(QString::number(double(vel), 'g', 6));
    if (live)
        light(ui->action_DataStatus, link->queueShort.load());
}

void UiPlaySurvey::ReceiveSenorImage(SenorData* senorData)
{
    auto* hub = qobject_cast<ProcessData*>(sender());
    bool havePose = false, haveGga = false, haveZda = false, haveHeading = false;
    PoseData pose;
    double latitude = 0.0, longitude = 0.0;
    QDateTime zdaTime;
    float heading = 0.0f;
    if (senorData) {
        senorData->read([&](const SenorLists& l) {
            if ((havePose = !l.poseList.isEmpty()))
                pose = l.poseList.at(0);
            if ((haveGga = l.ggaList.size() >= 2)) {
                latitude = l.ggaList.at(0).latitude;
                longitude = l.ggaList.at(0).longitude;
            }
            if ((haveZda = !l.zdaList.isEmpty()))
                zdaTime = l.zdaList.at(0).dateTime;
            if ((haveHeading = l.headingList.size() >= 2))
                heading = l.headingList.at(0).heading;
        });
    }
    if (hub)
        hub->releaseSenorImage();
    if (havePose) {
        fanDisplay->roll = pose.roll;
        fanDisplay->pitch = pose.pitch;
        fanDisplay->heave = pose.heave;
    }
    if (haveGga)
        fanDisplay->ggaText = QString::number(latitude, 'f', 6) + QStringLiteral("N   ")
            + QString::number(longitude, 'f', 6) + QStringLiteral("E");
    if (haveZda)
        fanDisplay->zdaText = zdaTime.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"));
    if (haveHeading)
        fanDisplay->heading = heading;
    // One sample per ping however seldom this slot runs; the curve keeps 100.
    if (hub) {
        for (const PoseData& p : hub->takeAttitudeSamples())
            attitudeDisplay->poseHistory.append(p);
        while (attitudeDisplay->poseHistory.size() > 100)
            attitudeDisplay->poseHistory.removeFirst();
    }
    if (++senorImageCalls % 5 == 0)
        attitudeDisplay->update();
}
