// Sensor status lights, the sensor values shown by the displays and the
// sensor check with its baud rates.

#include "UiPlaySurvey.h"

#include "CheckSenorDataDialog.h"
#include "DataSources.h"
#include "Opengl_Widget.h"
#include "PanelApply.h"
#include "ProcessData.h"
#include "SenorData.h"
#include "SenorOpengl.h"
#include "ui_UiPlaySurvey.h"

#include <QCursor>
#include <QFile>
#include <QLineEdit>
#include <QSettings>

namespace {

using appsettings::PanelValues;

struct SensorCheck
{
    const char* action;
    const char* title;
    int mode;
    // The binding of the port's baud rate (the attitude checks share one)
    // and where the panel's values hold it.
    const char* port;
    int PanelValues::*baud;
};

const SensorCheck kSensorChecks[] = {
    { "action_RollTest", QT_TRANSLATE_NOOP("UiPlaySurvey", "Pose Data (Please Check ZDA First)"), 1, "action_RollTest",
        &PanelValues::poseBaud },
    { "action_PitchTest", QT_TRANSLATE_NOOP("UiPlaySurvey", "Pitch Data (Please Check ZDA First)"), 1,
        "action_RollTest", &PanelValues::poseBaud },
    { "action_YawTest", QT_TRANSLATE_NOOP("UiPlaySurvey", "Yaw Data (Please Check ZDA First)"), 1, "action_RollTest",
        &PanelValues::poseBaud },
    { "action_HeaveTest", QT_TRANSLATE_NOOP("UiPlaySurvey", "Heave Data (Please Check ZDA First)"), 1,
        "action_RollTest", &PanelValues::poseBaud },
    { "action_VelTest", QT_TRANSLATE_NOOP("UiPlaySurvey", "Vel Data (Please Check ZDA First)"), 2, "action_VelTest",
        &PanelValues::velBaud },
    { "action_GPSTest", QT_TRANSLATE_NOOP("UiPlaySurvey", "GPS Data (Please Check ZDA First)"), 3, "action_GPSTest",
        &PanelValues::ggaBaud },
    { "action_ZDATest", QT_TRANSLATE_NOOP("UiPlaySurvey", "ZDA Data"), 4, "action_ZDATest", &PanelValues::zdaBaud },
    { "action_HeadingTest", QT_TRANSLATE_NOOP("UiPlaySurvey", "Heading Data (Please Check ZDA First)"), 5,
        "action_HeadingTest", &PanelValues::headingBaud },
};

const SensorCheck* checkForAction(const QString& name)
{
    for (const SensorCheck& c : kSensorChecks)
        if (name == QLatin1String(c.action))
            return &c;
    return nullptr;
}

// The check of a check dialog's title, in the language of the moment.
const SensorCheck* checkForTitle(const QString& title)
{
    for (const SensorCheck& c : kSensorChecks)
        if (title == UiPlaySurvey::tr(c.title))
            return &c;
    return nullptr;
}

// The dialog's icon from the run folder, as the program ships it; the
// built-in copy when started elsewhere.
QIcon logoIcon()
{
    const QString shipped = QStringLiteral("Resources/ZelphLogo.ico");
    return QIcon(QFile::exists(shipped) ? shipped : QStringLiteral(":/ZelphLogo.ico"));
}

} // namespace

void UiPlaySurvey::connectSensorChecks()
{
    for (QAction* a : { ui->action_RollTest, ui->action_PitchTest, ui->action_YawTest, ui->action_HeaveTest,
             ui->action_VelTest, ui->action_GPSTest, ui->action_ZDATest, ui->action_HeadingTest })
        connect(a, &QAction::triggered, this, &UiPlaySurvey::CheckSenorData);
}

void UiPlaySurvey::CheckSenorData()
{
    const SensorCheck* check = sender() ? checkForAction(sender()->objectName()) : nullptr;
    if (!check)
        return;
    if (!sensorCheckDialog) {
        sensorCheckDialog = new CheckSenorDataDialog;
        sensorCheckDialog->setObjectName(QStringLiteral("sensorCheckDialog"));
        sensorCheckDialog->setWindowIcon(logoIcon());
        connect(this, &UiPlaySurvey::SendGroupBoxName, sensorCheckDialog, &CheckSenorDataDialog::SetGroupBoxName);
        connect(sensorCheckDialog, &CheckSenorDataDialog::SendBaudrate, this, &UiPlaySurvey::SetSenorBaudRate);
        connect(sensorCheckDialog, &CheckSenorDataDialog::SendSenorToCheckStatus, this,
            &UiPlaySurvey::CloseSenorToCheckStatus);
    }
    if (sensorCheckDialog->isVisible())
        sensorCheckDialog->close();
    sensorCheckDialog->move(QCursor::pos() + QPoint(0, 25));

    sensorSelection = check->mode;
    const QString title = tr(check->title);
    int baud = 19200;
    if (link)
        baud = survey->linkField(panelbinding::find(check->port)->linkField);
    sensorCheckDialog->setWindowTitle(title);
    emit SendGroupBoxName(tr("Check ") + title, baud);

    for (ProcessData* hub : hubs()) {
        connect(hub, &ProcessData::SendSenorToCheck, sensorCheckDialog, &CheckSenorDataDialog::ReceiveSenorDataToCheck,
            Qt::UniqueConnection);
        hub->setSensorCheckMode(check->mode);
    }
    sensorCheckDialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    sensorCheckDialog->show();
}

void UiPlaySurvey::SetSenorBaudRate(int baud)
{
    if (!sensorCheckDialog || !link)
        return;
    const SensorCheck* check = checkForTitle(sensorCheckDialog->windowTitle());
    // A title shown before a language switch no longer matches; the check
    // under way still names the port.
    for (const SensorCheck& c : kSensorChecks)
        if (!check && c.mode == sensorSelection)
            check = &c;
    if (!check)
        return;
    // The window's own copy stays as loaded: it only seeds a new link.
    PanelValues v = panelValues();
    v.*(check->baud) = baud;
    applyControl(check->port, v);
}

void UiPlaySurvey::CloseSenorToCheckStatus()
{
    sensorSelection = 0;
    for (ProcessData* hub : hubs())
        hub->setSensorCheckMode(0);
}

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
    // A notice that was under way when its session ended lights nothing.
    if (hub && !sessionRunning(hub))
        return;
    const bool live = sources().isLive(hub);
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
        light(ui->action_DataStatus, survey->keepsUp());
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
            // The lists keep the newest record last: the overlay shows that one.
            if ((havePose = !l.poseList.isEmpty()))
                pose = l.poseList.constLast();
            if ((havePosition = !l.ggaList.isEmpty()))
                position = l.ggaList.constLast();
            if ((haveTime = !l.zdaList.isEmpty()))
                time = l.zdaList.constLast().dateTime;
            if ((haveHeading = !l.headingList.isEmpty()))
                heading = l.headingList.constLast().heading;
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
