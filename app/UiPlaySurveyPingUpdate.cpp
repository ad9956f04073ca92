// Per-ping display update, automatic range and gain, and the bottom
// detection filters of the active processing.

#include "UiPlaySurvey.h"

#include "PanelApply.h"

#include "AppSettings.h"
#include "ExportData.h"
#include "Opengl_Widget.h"
#include "PingHandOff.h"
#include "PlayBackDat.h"
#include "ProcessData.h"
#include "ProcessSonarData.h"
#include "SideScanOpenGL.h"
#include "SurveyDatMode.h"
#include "ui_UiPlaySurvey.h"

#include <QSettings>
#include <algorithm>
#include <cmath>

void UiPlaySurvey::SetAutoRange()
{
    autoRange = ui->checkBox_AutoRange->isChecked();
    ui->rangeSlider->setEnabled(!autoRange);
    ui->action_autorange->setChecked(autoRange);
    settings->setValue(QStringLiteral("SonarPara/AutoRange"), autoRange ? QStringLiteral("1") : QStringLiteral("0"));
}

void UiPlaySurvey::SetAutoRange2()
{
    ui->checkBox_AutoRange->setChecked(ui->action_autorange->isChecked());
    SetAutoRange();
}

void UiPlaySurvey::SetAutoGain()
{
    const bool on = ui->gain_CheckBox->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*> { ui->gainSlider, ui->gainSpinBox, ui->absorbSlider,
             ui->absorbSpinBox, ui->spreadSlider, ui->spreadSpinBox })
        w->setEnabled(!on);
    if (on) {
        ui->gainSlider->setValue(0);
        ui->absorbSlider->setValue(50);
        ui->spreadSlider->setValue(15);
    }
    if (link)
        link->settings.write([on](LinkSettings& s) { s.autoGain = on; });
}

void UiPlaySurvey::SetAutoVel()
{
    autoVelocity = ui->checkBox_AutoVel->isChecked();
    ui->VelLineEdit->setEnabled(!autoVelocity);
    ui->VelManulPushButton->setEnabled(!autoVelocity);
    applyControl("checkBox_AutoVel", panelValues());
}

void UiPlaySurvey::SetManulVel()
{
    // Only what the field's validator accepts is applied; anything else
    // gives the field back the velocity in use.
    if (!ui->VelLineEdit->hasAcceptableInput()) {
        ui->VelLineEdit->setText(QString::number(double(manualVelocity), 'f', 2));
        return;
    }
    manualVelocity = ui->VelLineEdit->text().toFloat();
    applyControl("VelManulPushButton", panelValues());
}

void UiPlaySurvey::applyQualityFilter(bool on)
{
    appsettings::PanelValues v = panelValues();
    v.qualityFilter = on;
    applyControl("checkBox_DepthGate", v);
    fanDisplay->showQuality = on;
}

void UiPlaySurvey::SetEnqulityfilt()
{
    if (!link && !player)
        return;
    const bool on = ui->checkBox_DepthGate->isChecked();
    applyQualityFilter(on);
    ui->action_quality->setChecked(on);
}

void UiPlaySurvey::SetEnqulityfilt2()
{
    if (!link && !player)
        return;
    const bool on = ui->action_quality->isChecked();
    applyQualityFilter(on);
    ui->checkBox_DepthGate->setChecked(on);
}

void UiPlaySurvey::SetQualitySpinBox(int v)
{
    ui->spinBoxQuality->setValue(v);
    applyControl("spinBoxQuality", panelValues());
}

void UiPlaySurvey::SetThreshold()
{
    const bool on = ui->checkBox_threshold->isChecked();
    ui->sliderThresholdMax->setEnabled(on);
    ui->sliderThresholdMin->setEnabled(on);
    fanDisplay->showDepthGate = on;
    float maxDepth = 300.0f, minDepth = 0.0f;
    if (on) {
        const int r = ui->rangeSpinBox->value();
        fanDisplay->gateMaxDepth = float(std::min(ui->sliderThresholdMax->value(), r));
        fanDisplay->gateMinDepth = float(std::min(ui->sliderThresholdMin->value(), r));
        maxDepth = fanDisplay->gateMaxDepth;
        minDepth = fanDisplay->gateMinDepth;
    }
    appsettings::PanelValues v = panelValues();
    v.depthGateMax = maxDepth;
    v.depthGateMin = minDepth;
    applyControl("checkBox_threshold", v);
}

void UiPlaySurvey::SetThresholdMax(int v)
{
    ui->spinBoxThresholdMax->setValue(v);
    const float depth = float(std::min(v, ui->rangeSpinBox->value()));
    fanDisplay->gateMaxDepth = depth;
    appsettings::PanelValues g = panelValues();
    g.depthGateMax = depth;
    g.depthGateMin = float(std::min(ui->spinBoxThresholdMin->value(), ui->rangeSpinBox->value()));
    applyControl("spinBoxThresholdMax", g);
}

void UiPlaySurvey::SetThresholdMin(int v)
{
    ui->spinBoxThresholdMin->setValue(v);
    const float depth = float(std::min(v, ui->rangeSpinBox->value()));
    fanDisplay->gateMinDepth = depth;
    appsettings::PanelValues g = panelValues();
    g.depthGateMin = depth;
    g.depthGateMax = float(std::min(ui->spinBoxThresholdMax->value(), ui->rangeSpinBox->value()));
    applyControl("spinBoxThresholdMin", g);
}

void UiPlaySurvey::SetEliminate()
{
    const bool on = ui->checkBox_EliminateSlider->isChecked();
    ui->sidelobeEliminateSlider->setEnabled(on);
    ui->sidelobeEliminateSpinBox->setEnabled(on);
}

void UiPlaySurvey::setSidelobeRatio(float x)
{
    appsettings::PanelValues v = panelValues();
    v.sidelobeElimination = x;
    applyControl("sidelobeEliminateSpinBox", v);
}

void UiPlaySurvey::SetSidelobeEliminateSliderValue(int v)
{
    const double x = v / 100.0;
    ui->sidelobeEliminateSpinBox->setValue(x);
    setSidelobeRatio(float(x));
}

void UiPlaySurvey::SetSidelobeEliminateSpinBoxValue(double x)
{
    ui->sidelobeEliminateSlider->setValue(int(x * 100 + 1e-9));
    setSidelobeRatio(float(x));
}

int UiPlaySurvey::filterStrengthFor(int index)
{
    return panelbinding::filterStrengthFor(index);
}

int UiPlaySurvey::filterStrengthIndex(int stored)
{
    return appsettings::filterStrengthIndex(stored);
}

void UiPlaySurvey::SetFilterStrength()
{
    applyControl("comboBox_filterStrength", panelValues());
}

void UiPlaySurvey::SetRollStable()
{
    if (!link && !player)
        return;
    const bool on = ui->checkBox_RollStable->isChecked();
    applyControl("checkBox_RollStable", panelValues());
    settings->setValue(QStringLiteral("ProcessPara/RollStable"), on ? QStringLiteral("1") : QStringLiteral("0"));
}

void UiPlaySurvey::followRange(int index)
{
    ui->rangeSlider->setValue(index);
    ui->rangeSpinBox->setValue(rangeMetres(index));
    if (link) {
        const int r = rangeMetres(index);
        link->settings.write([r](LinkSettings& s) { s.range = r; });
        link->hub->restartRateMeasure();
    }
    settings->setValue(QStringLiteral("SonarPara/Range"), index);
    SetPluse();
    ui->rangeSlider->setValue(index);
}

void UiPlaySurvey::UpdateImageData(BottomCalculationResult* reslut, PingData* ping, float vel)
{
    // Take this thread's copy of the newest ping first; the pointers then
    // stay valid for the displays until the next ping is taken.
    auto* hub = qobject_cast<ProcessData*>(sender());
    if (hub) {
        const PingImage& img = hub->acquireImage(!sideScanDisplay->isHidden());
        if (hub->fromStoppedPlayback(img))
            return;
        // A ping that was under way when the survey ended is not shown as live.
        if (survey && hub == survey->hub() && survey->state() == SurveySession::State::Idle)
            return;
        reslut = const_cast<BottomCalculationResult*>(&img.result);
        ping = const_cast<PingData*>(&img.ping);
        vel = img.vel;
    }
    if (!reslut || !ping)
        return;

    if (resetRangePending) {
        followRange(7);
        resetRangePending = false;
    }
    const int shown = ui->rangeSpinBox->text().toInt();
    if (player && shown != int(ping->range)) {
        const int index = rangeIndex(int(ping->range));
        if (index >= 0)
            followRange(index);
    }

    fanDisplay->result = reslut;
    fanDisplay->ping = ping;
    fanDisplay->soundVelocity = vel;

    if (!sideScanDisplay->isHidden()) {
        sideScanDisplay->sideScanImage = reslut->sideScanBlock;
        sideScanDisplay->halfWidth = pingderived::sideScanHalfWidth(ping->sonarLength);
        sideScanDisplay->pingNumber = int(ping->pingNumber);
        sideScanDisplay->range = quint16(ping->range);
        sideScanDisplay->Repaint();
    }

    if (link) {
        fanDisplay->pingRate = float(link->hub->pingRate());
        fanDisplay->nadirValue = float(link->nadirDepth.load());
    } else if (player) {
        fanDisplay->pingRate = float(player->hub->pingRate());
    }
    fanDisplay->Repaint();

    if (autoRange)
        AutoChangeRange(reslut, vel);
}

UiPlaySurvey::RangeStep UiPlaySurvey::autoRangeStep(
    const BottomCalculationResult& r, double velocity, int beams, int rangeM, int index, int maxIndex)
{
    auto depth = [&](int a, int t) {
        return std::cos(double(r.beamAngles[a]) * M_PI / 180.0) * double(r.travelTimes[t]) * velocity / 20000.0 * 0.5;
    };
    const int c = beams / 2 + 2;
    const int l = c - (110 * beams) / 256;
    const int q = beams / 2 - 1 + (108 * beams) / 256;
    double dc = depth(c, c), dl = depth(l, l), dq = depth(q, q);
    double a = depth(5, 5), b = depth(5, 10), cc = depth(251, 251), d = depth(251, 246);
    auto pair = [](double& x, double& y) {
        if (std::fabs(x - y) > 10)
            x = y = std::min(x, y);
    };
    pair(dl, a);
    pair(dl, b);
    pair(dq, cc);
    pair(dq, d);
    const double deepest = std::max({ dc, dl, dq, a, cc, b, d });
    const double margin = rangeM >= 60 ? double(rangeM / 3) : 20.0;
    const double e = 3 * deepest;
    if (rangeM < e)
        return index < maxIndex - 1 ? RangeStep::Up : RangeStep::None;
    if (rangeM > e + margin && index > 0)
        return RangeStep::Down;
    return RangeStep::None;
}

void UiPlaySurvey::AutoChangeRange(BottomCalculationResult* reslut, float vel)
{
    const double v = ui->checkBox_AutoVel->isChecked() ? double(vel) : double(manualVelocity);
    const int beams = link ? linkBeamCount : 256;
    const int index = ui->rangeSlider->value();
    switch (autoRangeStep(*reslut, v, beams, ui->rangeSpinBox->text().toInt(), index, ui->rangeSlider->maximum())) {
    case RangeStep::Up:
        SetRangeSpinBoxValue(index + 1);
        break;
    case RangeStep::Down:
        SetRangeSpinBoxValue(index - 1);
        break;
    case RangeStep::None:
        SetPluse();
        break;
    }
}
