// Parameter controls: ranges and pairings, the right-click menu entries and
// the slots that hand the operator's values to the link, the hubs and the
// fan display.

#include "UiPlaySurvey.h"

#include "PanelApply.h"

#include "AppSettings.h"
#include "ExportData.h"
#include "Opengl_Widget.h"
#include "PlayBackDat.h"
#include "ProcessData.h"
#include "ProcessSenorData.h"
#include "ProcessSonarData.h"
#include "SurveyDatMode.h"
#include "ui_UiPlaySurvey.h"

#include <QDoubleValidator>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QTimer>

int UiPlaySurvey::rangeMetres(int index)
{
    return appsettings::rangeMetres(index);
}

int UiPlaySurvey::rangeIndex(int metres)
{
    for (int i = 0; i < appsettings::kRangeCount; ++i)
        if (appsettings::rangeMetres(i) == metres)
            return i;
    return -1;
}

QList<ProcessData*> UiPlaySurvey::hubs() const
{
    return panelbinding::hubsFor(HubReach::AllHubs, link ? link->hub : nullptr, player ? player->hub : nullptr);
}

void UiPlaySurvey::applyControl(const char* control, const appsettings::PanelValues& v)
{
    panelbinding::applyControl(control, v, link ? link->hub : nullptr, player ? player->hub : nullptr, settings);
}

void UiPlaySurvey::loadSettings()
{
    Ui::UiPlaySurvey* u = ui;
    if (!QFileInfo(settings->fileName()).isFile()) {
        appsettings::writeDefaults(*settings);
        settings->sync();
        u->comboBox_filterStrength->setCurrentIndex(0);
        sonarImageOn = true;
        surveyMode = 1;
        ggaBaud = 19200;
        zdaBaud = 19200;
        poseBaud = 38400;
        headingBaud = 38400;
        velBaud = 9600;
        return;
    }
    // A key that is missing or not acceptable takes the table's default,
    // written back, and the operator hears of each replaced value once.
    namespace a = appsettings;
    const QList<a::SettingProblem> replaced = a::restoreDefaults(*settings);
    settings->sync();
    for (const a::SettingProblem& p : replaced) {
        const QString text = QStringLiteral("设置值无效，已改为默认值 %1: ").arg(p.fallback) + p.text();
        QTimer::singleShot(0, this, [this, text] { report(text); });
    }
    const QSettings& s = *settings;
    const bool autoRangeOn = a::flagValue(s, a::kAutoRangeKey);
    u->checkBox_AutoRange->setChecked(autoRangeOn);
    u->action_autorange->setChecked(autoRangeOn);
    SetRangeSpinBoxValue(a::intValue(s, a::kRangeKey));
    const int absorb = a::intValue(s, a::kAbsorbKey);
    u->absorbSpinBox->setValue(absorb);
    u->absorbSlider->setValue(absorb);
    const int gain = a::intValue(s, a::kGainKey);
    u->gainSlider->setValue(gain);
    u->gainSpinBox->setValue(gain);
    const int spread = a::intValue(s, a::kSpreadKey);
    u->spreadSlider->setValue(spread);
    u->spreadSpinBox->setValue(spread);
    autoVelocity = a::flagValue(s, a::kAutoVelKey);
    u->checkBox_AutoVel->setChecked(autoVelocity);
    u->VelLineEdit->setText(QString::number(int(a::doubleValue(s, a::kVelKey))));
    if (acceptableManualVelocity(u->VelLineEdit->text().toFloat()))
        manualVelocity = u->VelLineEdit->text().toFloat();
    surveyMode = a::intValue(s, a::kSurveyModeKey);
    u->comboBox_SurveyMode->setCurrentIndex(surveyMode - 1);
    const bool quality = a::flagValue(s, a::kSetQualityKey);
    u->checkBox_DepthGate->setChecked(quality);
    u->action_quality->setChecked(quality);
    const int threshold = a::intValue(s, a::kQualityKey);
    u->spinBoxQuality->setValue(threshold);
    u->sliderQuality->setValue(threshold);
    sonarImageOn = a::intValue(s, a::kSetRatioKey) == 1;
    u->checkBox_SonarImage->setChecked(sonarImageOn);
    u->action_image->setChecked(sonarImageOn);
    const int contrast = a::intValue(s, a::kRatioKey);
    u->contrastSpinBox->setValue(contrast);
    u->contrastSlider->setValue(contrast);
    u->comboBox_filterStrength->setCurrentIndex(filterStrengthIndex(a::intValue(s, a::kFilterStrengthKey)));
    u->checkBox_RollStable->setChecked(a::flagValue(s, a::kRollStableKey));
    ggaBaud = a::intValue(s, a::kGgaBaudKey);
    zdaBaud = a::intValue(s, a::kZdaBaudKey);
    poseBaud = a::intValue(s, a::kPoseBaudKey);
    headingBaud = a::intValue(s, a::kHeadingBaudKey);
    velBaud = a::intValue(s, a::kVelBaudKey);
}

void UiPlaySurvey::setupParameterControls()
{
    Ui::UiPlaySurvey* u = ui;
    u->gainSlider->setRange(0, 25);
    u->gainSpinBox->setRange(0, 25);
    u->absorbSlider->setRange(0, 120);
    u->absorbSpinBox->setRange(0, 120);
    u->spreadSlider->setRange(0, 60);
    u->spreadSpinBox->setRange(0, 60);
    u->powerSlider->setRange(0, 6);
    u->powerSpinBox->setRange(190, 220);
    u->BeamAngleSlider->setRange(0, 22);
    u->BeamAngleSpinBox->setRange(30, 140);
    u->BeamAngleSpinBox->setSingleStep(5);
    u->pointSizeSlider->setRange(1, 10);
    u->qualityPointSizeSlider->setRange(1, 6);
    u->contrastSlider->setRange(1, 5);
    u->contrastSpinBox->setRange(1, 5);
    auto* velocity = new QDoubleValidator(kManualVelocityMin, kManualVelocityMax, 2, u->VelLineEdit);
    velocity->setNotation(QDoubleValidator::StandardNotation);
    u->VelLineEdit->setValidator(velocity);

    // Each spin box sets its slider; the slider's slot sets the spin box back,
    // so a change runs the slot once whichever control was used.
    auto pair = [this](QSpinBox* box, QSlider* slider) {
        connect(box, QOverload<int>::of(&QSpinBox::valueChanged), slider, &QSlider::setValue);
    };
    pair(u->gainSpinBox, u->gainSlider);
    pair(u->absorbSpinBox, u->absorbSlider);
    pair(u->spreadSpinBox, u->spreadSlider);
    pair(u->contrastSpinBox, u->contrastSlider);
    pair(u->spinBoxQuality, u->sliderQuality);
    pair(u->spinBoxThresholdMin, u->sliderThresholdMin);
    pair(u->spinBoxThresholdMax, u->sliderThresholdMax);
    pair(u->spinBoxTime, u->sliderTime);

    connect(u->rangeSlider, &QSlider::valueChanged, this, &UiPlaySurvey::SetRangeSpinBoxValue);
    connect(u->Pluse_ComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &UiPlaySurvey::SetPluse);
    connect(u->gainSlider, &QSlider::valueChanged, this, &UiPlaySurvey::SetGainSpinBox);
    connect(u->absorbSlider, &QSlider::valueChanged, this, &UiPlaySurvey::SetAbsorbSpinBox);
    connect(u->spreadSlider, &QSlider::valueChanged, this, &UiPlaySurvey::SetSpreadSpinBox);
    connect(u->powerSlider, &QSlider::valueChanged, this, &UiPlaySurvey::SetPowerSpinBox);
    connect(u->BeamBNum_ComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &UiPlaySurvey::SetBeamNum);
    connect(u->comboBox_SurveyMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &UiPlaySurvey::SetSurveyMode);
    connect(u->BeamAngleSlider, &QSlider::valueChanged, this, &UiPlaySurvey::SetBeamAngleSpinBoxValue);
    connect(
        u->BeamAngleSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &UiPlaySurvey::SetBeamAngleSliderValue);
    connect(u->BeamAngleSlider, &QSlider::valueChanged, this, &UiPlaySurvey::SetBeamAngle);
    connect(u->comboBox_ColorStyle, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &UiPlaySurvey::SetColorStyle);
    connect(u->pointSizeSlider, &QSlider::valueChanged, this, &UiPlaySurvey::SetPointSize);
    connect(u->qualityPointSizeSlider, &QSlider::valueChanged, this, &UiPlaySurvey::SetQualityPointSize);
    connect(u->contrastSlider, &QSlider::valueChanged, this, &UiPlaySurvey::SetContrastSpinBox);
    connect(u->checkBox_SonarImage, &QCheckBox::clicked, this, &UiPlaySurvey::SetSonarImage);
    connect(u->action_image, &QAction::triggered, this, &UiPlaySurvey::SetSonarImage2);
    connect(u->sliderTime, &QSlider::valueChanged, this, &UiPlaySurvey::SetTime);

    connect(u->sliderQuality, &QSlider::valueChanged, this, &UiPlaySurvey::SetQualitySpinBox);
    connect(u->sliderThresholdMax, &QSlider::valueChanged, this, &UiPlaySurvey::SetThresholdMax);
    connect(u->sliderThresholdMin, &QSlider::valueChanged, this, &UiPlaySurvey::SetThresholdMin);
    connect(u->checkBox_threshold, &QCheckBox::clicked, this, &UiPlaySurvey::SetThreshold);
    connect(u->checkBox_EliminateSlider, &QCheckBox::clicked, this, &UiPlaySurvey::SetEliminate);
    connect(u->sidelobeEliminateSlider, &QSlider::valueChanged, this, &UiPlaySurvey::SetSidelobeEliminateSliderValue);
    connect(u->checkBox_AutoRange, &QCheckBox::clicked, this, &UiPlaySurvey::SetAutoRange);
    connect(u->action_autorange, &QAction::triggered, this, &UiPlaySurvey::SetAutoRange2);
    connect(u->gain_CheckBox, &QCheckBox::clicked, this, &UiPlaySurvey::SetAutoGain);
    connect(u->checkBox_AutoVel, &QCheckBox::clicked, this, &UiPlaySurvey::SetAutoVel);
    connect(u->VelManulPushButton, &QPushButton::clicked, this, &UiPlaySurvey::SetManulVel);
    connect(u->checkBox_DepthGate, &QCheckBox::clicked, this, &UiPlaySurvey::SetEnqulityfilt);
    connect(u->action_quality, &QAction::triggered, this, &UiPlaySurvey::SetEnqulityfilt2);
    connect(u->comboBox_filterStrength, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &UiPlaySurvey::SetFilterStrength);
    connect(u->checkBox_RollStable, &QCheckBox::clicked, this, &UiPlaySurvey::SetRollStable);
    connect(u->sidelobeEliminateSpinBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
        &UiPlaySurvey::SetSidelobeEliminateSpinBoxValue);
}

void UiPlaySurvey::connectContextMenu()
{
    connect(shortPulseAction, &QAction::triggered, this, &UiPlaySurvey::SetShortPluse);
    connect(middlePulseAction, &QAction::triggered, this, &UiPlaySurvey::SetMiddlePluse);
    connect(longPulseAction, &QAction::triggered, this, &UiPlaySurvey::SetLongPluse);
    connect(distanceModeAction, &QAction::triggered, this, &UiPlaySurvey::SetDistanceActionMode);
    connect(angleModeAction, &QAction::triggered, this, &UiPlaySurvey::SetAngleActionMode);
    connect(bottomSizeUpAction, &QAction::triggered, this, &UiPlaySurvey::SetBottomSizeIncreaseAction);
    connect(bottomSizeDownAction, &QAction::triggered, this, &UiPlaySurvey::SetBottomSizeDecreaseAction);
    connect(qualitySizeUpAction, &QAction::triggered, this, &UiPlaySurvey::SetQualitySizeIncreaseAction);
    connect(qualitySizeDownAction, &QAction::triggered, this, &UiPlaySurvey::SetQualitySizeDecreaseAction);
    connect(showBadDataAction, &QAction::triggered, this, &UiPlaySurvey::SetShowBadDataAction);
}

void UiPlaySurvey::applyRangeIndex(int index)
{
    ui->rangeSlider->setValue(index);
    const int metres = rangeMetres(index);
    if (metres > 0)
        ui->rangeSpinBox->setValue(metres);
    if (link) {
        const int r = ui->rangeSpinBox->value();
        link->settings.write([r](LinkSettings& s) { s.range = r; });
        link->hub->restartRateMeasure();
    }
    settings->setValue(QStringLiteral("SonarPara/Range"), index);
    SetPluse();
}

void UiPlaySurvey::SetRangeSpinBoxValue(int index)
{
    applyRangeIndex(index);
}

void UiPlaySurvey::SetPluse()
{
    if (!link)
        return;
    const int index = ui->Pluse_ComboBox->currentIndex();
    const auto choice = index == 1 ? appsettings::PulseChoice::Middle
        : index == 2               ? appsettings::PulseChoice::Long
                                   : appsettings::PulseChoice::Short;
    link->settings.write([choice](LinkSettings& s) { s.pulseLength = appsettings::pulseLength(choice, s.range); });
}

void UiPlaySurvey::selectPulse(int index)
{
    QAction* entries[] = { shortPulseAction, middlePulseAction, longPulseAction };
    for (int i = 0; i < 3; ++i)
        entries[i]->setIcon(i == index ? iconCheck : iconOff);
    ui->Pluse_ComboBox->setCurrentIndex(index);
    SetPluse();
}

void UiPlaySurvey::SetShortPluse()
{
    selectPulse(0);
}

void UiPlaySurvey::SetMiddlePluse()
{
    selectPulse(1);
}

void UiPlaySurvey::SetLongPluse()
{
    selectPulse(2);
}

void UiPlaySurvey::SetGainSpinBox(int v)
{
    ui->gainSpinBox->setValue(v);
    if (link)
        link->settings.write([v](LinkSettings& s) { s.gain = v; });
    settings->setValue(QStringLiteral("SonarPara/Gain"), v);
}

void UiPlaySurvey::SetAbsorbSpinBox(int v)
{
    ui->absorbSpinBox->setValue(v);
    if (link)
        link->settings.write([v](LinkSettings& s) { s.absorption = v; });
    settings->setValue(QStringLiteral("SonarPara/Absorb"), v);
}

void UiPlaySurvey::SetSpreadSpinBox(int v)
{
    ui->spreadSpinBox->setValue(v);
    if (link)
        link->settings.write([v](LinkSettings& s) { s.spreading = v; });
    settings->setValue(QStringLiteral("SonarPara/Spread"), v);
}

int UiPlaySurvey::transmitPowerFor(int step)
{
    return step >= 0 && step <= 5 ? 190 + 5 * step : 220;
}

void UiPlaySurvey::SetPowerSpinBox(int v)
{
    const int power = transmitPowerFor(v);
    ui->powerSpinBox->setValue(power);
    if (link)
        link->settings.write([power](LinkSettings& s) { s.transmitPower = power; });
}

void UiPlaySurvey::SetBeamNum()
{
    if (!link && !player)
        return;
    const int n = panelbinding::beamCountFor(ui->BeamBNum_ComboBox->currentIndex());
    appsettings::PanelValues v = panelValues();
    v.beamCount = n;
    applyControl("BeamBNum_ComboBox", v);
    fanDisplay->beamCount = n;
    if (link)
        linkBeamCount = n;
}

void UiPlaySurvey::SetSurveyMode()
{
    const int index = ui->comboBox_SurveyMode->currentIndex();
    if (!link && !player)
        return;
    // The member surveyMode stays: it is what a new link gets.
    appsettings::PanelValues v = panelValues();
    v.surveyMode = index == 1 ? 2 : 1;
    applyControl("comboBox_SurveyMode", v);
    fanDisplay->surveyModeText = index == 1 ? QStringLiteral("E-Distance") : QStringLiteral("E-Angle");
}

void UiPlaySurvey::SetDistanceActionMode()
{
    distanceModeAction->setIcon(iconCheck);
    angleModeAction->setIcon(iconOff);
    ui->comboBox_SurveyMode->setCurrentIndex(1);
}

void UiPlaySurvey::SetAngleActionMode()
{
    angleModeAction->setIcon(iconCheck);
    distanceModeAction->setIcon(iconOff);
    ui->comboBox_SurveyMode->setCurrentIndex(0);
}

void UiPlaySurvey::SetBeamAngleSpinBoxValue(int v)
{
    ui->BeamAngleSpinBox->setValue(30 + 5 * v);
    const int half = ui->BeamAngleSpinBox->value() / 2;
    if (!fanDisplay->draggingHandle) {
        Opengl_Widget::handleForAngle(half, true, fanDisplay->leftHandle);
        Opengl_Widget::handleForAngle(half, false, fanDisplay->rightHandle);
    }
    fanDisplay->leftAngle = half;
    fanDisplay->rightAngle = half;
}

void UiPlaySurvey::SetBeamAngleSliderValue(int a)
{
    ui->BeamAngleSlider->setValue((a - 30) / 5);
    fanDisplay->leftAngle = a / 2;
    fanDisplay->rightAngle = a / 2;
}

void UiPlaySurvey::SetBeamAngle()
{
    applyControl("BeamAngleSpinBox", panelValues());
}

void UiPlaySurvey::SetOpenGLAngle(int left, int right)
{
    const bool dragging = fanDisplay->draggingHandle;
    const float half = float(ui->BeamAngleSpinBox->value() / 2);
    for (ProcessData* hub : hubs()) {
        hub->setDetectorFloat(zelph::param::kLeftHalfAngle, dragging ? float(left) : half);
        hub->setDetectorFloat(zelph::param::kRightHalfAngle, dragging ? float(right) : half);
    }
    if (!dragging) {
        Opengl_Widget::handleForAngle(left, true, fanDisplay->leftHandle);
        Opengl_Widget::handleForAngle(right, false, fanDisplay->rightHandle);
    }
    fanDisplay->leftAngle = left;
    fanDisplay->rightAngle = right;
}

void UiPlaySurvey::SetColorStyle()
{
    fanDisplay->colorStyle = ui->comboBox_ColorStyle->currentIndex();
}

void UiPlaySurvey::SetPointSize(int v)
{
    fanDisplay->bottomPointSize = v;
}

void UiPlaySurvey::SetQualityPointSize(int v)
{
    fanDisplay->qualityPointSize = v;
}

// One step of a point size from the menu; the entries grey out at the ends.
static void stepPointSize(QSlider* slider, int current, int step, QAction* up, QAction* down)
{
    const int next = current + step;
    if (step > 0) {
        up->setEnabled(next <= slider->maximum() - 1);
        if (next >= slider->minimum() + 1)
            down->setEnabled(true);
    } else {
        if (next <= slider->maximum() - 1)
            up->setEnabled(true);
        down->setEnabled(next >= slider->minimum() + 1);
    }
    slider->setValue(next);
}

void UiPlaySurvey::SetBottomSizeIncreaseAction()
{
    stepPointSize(ui->pointSizeSlider, fanDisplay->bottomPointSize, +1, bottomSizeUpAction, bottomSizeDownAction);
}

void UiPlaySurvey::SetBottomSizeDecreaseAction()
{
    stepPointSize(ui->pointSizeSlider, fanDisplay->bottomPointSize, -1, bottomSizeUpAction, bottomSizeDownAction);
}

void UiPlaySurvey::SetQualitySizeIncreaseAction()
{
    stepPointSize(
        ui->qualityPointSizeSlider, fanDisplay->qualityPointSize, +1, qualitySizeUpAction, qualitySizeDownAction);
}

void UiPlaySurvey::SetQualitySizeDecreaseAction()
{
    stepPointSize(
        ui->qualityPointSizeSlider, fanDisplay->qualityPointSize, -1, qualitySizeUpAction, qualitySizeDownAction);
}

void UiPlaySurvey::SetShowBadDataAction()
{
    if (fanDisplay->hiddenQuality == 0) {
        fanDisplay->hiddenQuality = 2;
        showBadDataAction->setIcon(iconOff);
    } else {
        fanDisplay->hiddenQuality = 0;
        showBadDataAction->setIcon(iconCheck);
    }
}

void UiPlaySurvey::SetContrastSpinBox(int v)
{
    ui->contrastSpinBox->setValue(v);
    applyControl("contrastSpinBox", panelValues());
}

void UiPlaySurvey::applySonarImage()
{
    fanDisplay->showSonarImage = sonarImageOn;
    fanDisplay->ImageColorStyle();
}

void UiPlaySurvey::SetSonarImage()
{
    sonarImageOn = ui->checkBox_SonarImage->isChecked();
    ui->action_image->setChecked(sonarImageOn);
    applySonarImage();
}

void UiPlaySurvey::SetSonarImage2()
{
    sonarImageOn = ui->action_image->isChecked();
    ui->checkBox_SonarImage->setChecked(sonarImageOn);
    settings->setValue(
        QStringLiteral("ProcessPara/SetRatio"), sonarImageOn ? QStringLiteral("1") : QStringLiteral("0"));
    applySonarImage();
}

void UiPlaySurvey::SetTime(int ms)
{
    ui->spinBoxTime->setValue(ms);
    for (ProcessData* hub : hubs())
        hub->setSensorTimeOffset(ms);
}
