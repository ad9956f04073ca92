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
    // Copied under the record's lock; the shared lists themselves are
    // never touched outside it.
    SenorPresence f;
    bool haveVelocity = false;
    float velocity = 0.0f;
    if (senorData)
        senorData->read([&](const SenorLists& l) {
            f = l.presence;
            haveVelocity = !l.velList.isEmpty();
            if (haveVelocity)
                velocity = l.velList.constFirst().soundVelocity;
        });
    if (hub)
        hub->releaseSenorStatus();
    const bool live = link && hub == link->hub;
    auto light = [this](QAction* a, bool on) { a->setIcon(on ? iconGreen : iconRed); };
    for (QAction* a : { ui->action_RollTest, ui->action_PitchTest, ui->action_YawTest, ui->action_HeaveTest })
        light(a, f.posePresent);
    light(ui->action_HeadingTest, f.headingPresent);
    light(ui->action_ZDATest, f.zdaPresent);
    light(ui->action_PPSTest, f.ppsLocked);
    light(ui->action_GPSTest, f.ggaPresent);
    // Live, the velocity light and field follow the sensor only while the
    // velocity is automatic; an operator's value is never overwritten.
    const bool velocityShown = f.velPresent && (!live || ui->checkBox_AutoVel->isChecked());
    light(ui->action_VelTest, velocityShown);
    if (velocityShown && haveVelocity)
        ui->VelLineEdit->setText(QString::number(double(velocity), 'g', 6));
    if (live)
        light(ui->action_DataStatus, link->queueShort.load());
}

void UiPlaySurvey::ReceiveSenorImage(SenorData* senorData)
{
    auto* hub = qobject_cast<ProcessData*>(sender());
    bool havePose = false, havePosition = false, haveTime = false, haveHeading = false;
    PoseData pose;
    GGAData position;
    QDateTime time;
    float heading = 0.0f;
    if (senorData)
        senorData->read([&](const SenorLists& l) {
            if ((havePose = !l.poseList.isEmpty()))
                pose = l.poseList.constFirst();
            if ((havePosition = l.ggaList.size() >= 2))
                position = l.ggaList.constFirst();
            if ((haveTime = !l.zdaList.isEmpty()))
                time = l.zdaList.constFirst().dateTime;
            if ((haveHeading = l.headingList.size() >= 2))
                heading = l.headingList.constFirst().heading;
        });
    if (hub)
        hub->releaseSenorImage();
    if (havePose) {
        fanDisplay->roll = pose.roll;
        fanDisplay->pitch = pose.pitch;
        fanDisplay->heave = pose.heave;
    }
    if (havePosition)
        fanDisplay->ggaText = QString::number(position.latitude, 'f', 6) + QStringLiteral("N   ")
            + QString::number(position.longitude, 'f', 6) + QStringLiteral("E");
    if (haveTime)
        fanDisplay->zdaText = time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"));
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
