// Per-ping display update, automatic range and gain, and the bottom
// detection filters of the active processing.

#include "UiPlaySurvey.h"

#include "PanelApply.h"

#include "AppSettings.h"
#include "DataSources.h"
#include "Opengl_Widget.h"
#include "PingHandOff.h"
#include "ProcessData.h"
#include "SideScanOpenGL.h"
#include "ui_UiPlaySurvey.h"

#include <QSettings>
#include <algorithm>
#include <cmath>

// Carries the operator's switches for range, gain, velocity and bottom filters into the
// processing, and puts each new ping on the displays. Slots bring widgets and members up to date
// first, then take a panelValues() copy and hand it to applyControl() under a control's name; a
// change made after that copy is not in it. UpdateImageData() runs per ping: it takes the hub's
// image, points the displays at it and repaints. With automatic range on it ends in
// AutoChangeRange(), which reads the ping's range back from the fan display.
void UiPlaySurvey::SetAutoRange()
{
    autoRange = ui->checkBox_AutoRange->isChecked();
    autoRanger.reset(); // depths seen before the switch say nothing now
    ui->rangeSlider->setEnabled(!autoRange);
    ui->action_autorange->setChecked(autoRange);
    applyControl("checkBox_AutoRange", panelValues());
}

// The menu action's state goes into the checkbox first, because SetAutoRange() reads only the
// checkbox.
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
    // Switching off merely enables the fields again: nothing here brings back the values held
    // before, so the operator continues from these presets.
    if (on) {
        ui->gainSlider->setValue(0);
        ui->absorbSlider->setValue(50);
        ui->spreadSlider->setValue(15);
    }
    applyControl("gain_CheckBox", panelValues());
}

void UiPlaySurvey::SetAutoVel()
{
    // Must be set before panelValues() runs, which copies this member and not the checkbox.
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
    applyControl("VelLineEdit", panelValues());
}

// The new state comes as an argument and overrides the panel copy, because SetEnqulityfilt2()
// calls this while checkBox_DepthGate still shows the old state.
void UiPlaySurvey::applyQualityFilter(bool on)
{
    appsettings::PanelValues v = panelValues();
    v.qualityFilter = on;
    applyControl("checkBox_DepthGate", v);
    fanDisplay->showQuality = on;
}

void UiPlaySurvey::SetEnqulityfilt()
{
    if (!sources().any())
        return;
    const bool on = ui->checkBox_DepthGate->isChecked();
    applyQualityFilter(on);
    ui->action_quality->setChecked(on);
}

void UiPlaySurvey::SetEnqulityfilt2()
{
    if (!sources().any())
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

// With the gate on, both limits are cut to the range: a maximum of 120 at range 50 gives 50. With
// it off, the processing gets the wide gate 0 to 300, while the fan display keeps its last limits
// and just stops showing them.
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
    // The other limit is cut to the range too, since panelValues() carries the raw spin box value.
    // With maximum 80, minimum 5 and range 30, the gate is 5 to 30 though the box still shows 80.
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
    // Taken from the caller's value rather than read back from the spin box, so slider and spin
    // box end in the same step.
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
    // The small addition guards against truncation: 0.29 * 100 is slightly below 29 in binary
    // floating point and would become 28 without it.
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
    if (!sources().any())
        return;
    applyControl("checkBox_RollStable", panelValues());
}

// Takes a slider position, not metres; rangeIndex() does the conversion for a ping's range.
void UiPlaySurvey::followRange(int index)
{
    applyRangeIndex(index);
    ui->rangeSlider->setValue(index);
}

void UiPlaySurvey::UpdateImageData(BottomCalculationResult* reslut, PingData* ping, float vel)
{
    // Take this thread's copy of the newest ping first; the pointers then
    // stay valid for the displays until the next ping is taken.
    auto* hub = qobject_cast<ProcessData*>(sender());
    // Stays null when the slot is called directly and not by a hub's signal; the arguments are
    // then shown as passed.
    const PingImage* image = nullptr;
    if (hub) {
        const PingImage& img = hub->acquireImage(!sideScanDisplay->isHidden());
        if (hub->fromStoppedPlayback(img))
            return;
        // A ping that was under way when the survey ended is not shown as live.
        if (sources().isLive(hub) && survey->state() == SurveySession::State::Idle)
            return;
        image = &img;
        // From here on the signal's own arguments are replaced by the copy just taken. The
        // displays keep these pointers after the slot returns, so they must point into the hub's
        // image and not at anything local.
        reslut = const_cast<BottomCalculationResult*>(&img.result);
        ping = const_cast<PingData*>(&img.ping);
        vel = img.vel;
    }
    if (!reslut || !ping)
        return;

    // One-shot: the first ping that gets this far moves the range to slider position 7, and the
    // request is then dropped.
    if (resetRangePending) {
        followRange(7);
        resetRangePending = false;
    }
    const int shown = ui->rangeSpinBox->text().toInt();
    if (player && shown != int(ping->range)) {
        // Once a player exists, the panel follows the range in the ping. A negative index means
        // the range has no slider position, and the panel then stays where it is.
        const int index = rangeIndex(int(ping->range));
        if (index >= 0)
            followRange(index);
    }

    fanDisplay->result = reslut;
    fanDisplay->ping = ping;
    fanDisplay->soundVelocity = vel;
    if (image) {
        // The legends in dB of the contrast this ping's images were made with.
        fanDisplay->contrast = image->parameter<float>(zelph::param::kContrast);
        sideScanDisplay->contrast = fanDisplay->contrast;
    }

    if (!sideScanDisplay->isHidden()) {
        sideScanDisplay->sideScanImage = reslut->sideScanBlock;
        sideScanDisplay->halfWidth = pingderived::sideScanHalfWidth(ping->sonarLength);
        sideScanDisplay->pingNumber = int(ping->pingNumber);
        sideScanDisplay->range = quint16(ping->range);
        // Each row with its own ping, and how many rows are new.
        sideScanDisplay->pingNumbers.clear();
        if (image) {
            for (qint32 n : image->sideScanPings)
                sideScanDisplay->pingNumbers.append(int(n));
            sideScanDisplay->waterfall = image->sideScanWaterfall;
            sideScanDisplay->rowsWritten = image->sideScanRowsWritten;
        } else {
            // Without an image there is only this ping's block, so one row number is listed and no
            // waterfall rows are reported.
            sideScanDisplay->pingNumbers.append(int(ping->pingNumber));
            sideScanDisplay->rowsWritten = 0;
        }
        sideScanDisplay->Repaint();
    }

    const DataSources from = sources();
    if (from.any())
        fanDisplay->pingRate = float(from.pingRate());
    if (from.linkHub())
        fanDisplay->nadirValue = float(survey->nadirDepth());
    fanDisplay->Repaint();

    // Must come after the fan display was given this ping, as AutoChangeRange() takes the ping's
    // range from there.
    if (autoRange)
        AutoChangeRange(reslut, vel);
}

UiPlaySurvey::RangeStep UiPlaySurvey::autoRangeStep(
    const BottomCalculationResult& r, double velocity, int beams, int rangeM, int index, int maxIndex)
{
    // Only the direction is returned, not the distance: a target of 6 from index 4 is Up, the same
    // as a target of 5.
    Q_UNUSED(rangeM);
    const int next = AutoRange::targetIndex(AutoRange::deepest(r, velocity, beams), index, maxIndex);
    return next > index ? RangeStep::Up : next < index ? RangeStep::Down : RangeStep::None;
}

void UiPlaySurvey::AutoChangeRange(BottomCalculationResult* reslut, float vel)
{
    // The depth needs the velocity in force: the ping's own when automatic, the operator's last
    // accepted one otherwise.
    const double v = ui->checkBox_AutoVel->isChecked() ? double(vel) : double(manualVelocity);
    const int beams = link ? linkBeamCount : 256;
    const int index = ui->rangeSlider->value();
    // The ping shown with this result says at which range it was taken.
    const int pingRange = fanDisplay->ping ? int(fanDisplay->ping->range) : 0;
    const int next = autoRanger.onPing(*reslut, v, beams, pingRange, index, ui->rangeSlider->maximum());
    // The value passed is a slider index despite the method's name. When the index stays the same,
    // SetPluse() runs instead, so one of the two is called for each ping handled here.
    if (next != index)
        SetRangeSpinBoxValue(next);
    else
        SetPluse();
}
