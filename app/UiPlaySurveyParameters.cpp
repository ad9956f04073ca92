// Parameter controls: ranges and pairings, the right-click menu entries and
// the slots that hand the operator's values to the link, the hubs and the
// fan display.

#include "UiPlaySurvey.h"

#include "PanelApply.h"

#include "AppSettings.h"
#include "DataSources.h"
#include "Opengl_Widget.h"
#include "ProcessData.h"
#include "ui_UiPlaySurvey.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAction>
#include <QComboBox>
#include <QDoubleValidator>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>

namespace {

// A loaded value onto a form control of any kind the bindings name.
void showLoaded(QObject* control, int value)
{
    // The first matching cast wins. Check boxes and push buttons both arrive through
    // QAbstractButton, so one branch serves them. A name that findChild() did not resolve comes in
    // as null, fails each cast and is passed over without effect.
    if (auto* slider = qobject_cast<QAbstractSlider*>(control))
        slider->setValue(value);
    else if (auto* box = qobject_cast<QSpinBox*>(control))
        box->setValue(value);
    else if (auto* combo = qobject_cast<QComboBox*>(control))
        combo->setCurrentIndex(value);
    else if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->setChecked(value != 0);
    else if (auto* action = qobject_cast<QAction*>(control))
        action->setChecked(value != 0);
    else if (auto* field = qobject_cast<QLineEdit*>(control))
        field->setText(QString::number(value));
}

} // namespace

int UiPlaySurvey::rangeMetres(int index)
{
    return appsettings::rangeMetres(index);
}

int UiPlaySurvey::rangeIndex(int metres)
{
    // A linear search for an exact match: a distance between two table entries is not rounded to a
    // neighbour but gives -1, so callers must test the result before using it as an index.
    for (int i = 0; i < appsettings::kRangeCount; ++i)
        if (appsettings::rangeMetres(i) == metres)
            return i;
    return -1;
}

DataSources UiPlaySurvey::sources() const
{
    // Built anew on each call from the two session pointers, which stay null until a session is
    // first used. Keeping the result in a member would miss a session made later.
    return DataSources(survey, playback);
}

QList<ProcessData*> UiPlaySurvey::hubs() const
{
    return sources().hubs();
}

void UiPlaySurvey::applyControl(const char* control, const appsettings::PanelValues& v)
{
    // The control name is the key that selects the binding, so it must be spelled as the binding
    // table has it. The values travel as a whole set, in which the caller has already put the new
    // one.
    sources().applyControl(control, v, settings);
}

void UiPlaySurvey::loadSettings()
{
    namespace a = appsettings;
    Ui::UiPlaySurvey* u = ui;
    // Must be read before writeDefaults() and sync(), since these create the file and every start
    // would then look like a later one.
    const bool firstStart = !QFileInfo(settings->fileName()).isFile();
    if (firstStart) {
        a::writeDefaults(*settings);
    } else {
        // A key that is missing or not acceptable takes the table's default,
        // written back, and the operator hears of each replaced value once.
        const QList<a::SettingProblem> replaced = a::restoreDefaults(*settings);
        for (const a::SettingProblem& p : replaced) {
            const QString text = QStringLiteral("设置值无效，已改为默认值 %1: ").arg(p.fallback) + p.text();
            // The report waits until control is back in the event loop. The text is captured by
            // value because p and the list it belongs to are gone by then.
            QTimer::singleShot(0, this, [this, text] { report(text); });
        }
    }
    settings->sync();
    // Loaded only after the defaults are written or restored, so the values read here come from a
    // completed settings file.
    const a::PanelValues v = panelbinding::load(*settings);
    if (firstStart) {
        // The controls keep the form's values, the filter strength aside.
        u->comboBox_filterStrength->setCurrentIndex(v.filterStrengthIndex);
    } else {
        // The slots are not connected yet: showing a value runs none.
        int n = 0;
        const ControlBinding* t = panelbinding::table(&n);
        for (int i = 0; i < n; ++i) {
            // Bindings without a loader or without a function giving the shown value have nothing
            // to put on the form, so the loop passes over them.
            if (!t[i].load || !t[i].shown)
                continue;
            showLoaded(findChild<QObject*>(QLatin1String(t[i].control)), t[i].shown(v));
            // A twin is a second control for the same setting. It uses its own conversion when the
            // binding has one, for controls on a different scale, and otherwise shows the same
            // number as the first.
            if (t[i].twin)
                showLoaded(
                    findChild<QObject*>(QLatin1String(t[i].twin)), (t[i].twinShown ? t[i].twinShown : t[i].shown)(v));
        }
    }
    autoVelocity = v.autoVelocity;
    // Text that is not a number converts to 0. An entry that fails the check leaves manualVelocity
    // at its previous value, which is 1500 unless something has set it before.
    if (acceptableManualVelocity(u->VelLineEdit->text().toFloat()))
        manualVelocity = u->VelLineEdit->text().toFloat();
    surveyMode = v.surveyMode;
    sonarImageOn = v.sonarImage;
    ggaBaud = v.ggaBaud;
    zdaBaud = v.zdaBaud;
    poseBaud = v.poseBaud;
    headingBaud = v.headingBaud;
    velBaud = v.velBaud;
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
    // The slider counts steps while the spin box holds the level that transmitPowerFor() gives for
    // the step. With scales this different the two are not joined by pair() below;
    // SetPowerSpinBox() converts.
    u->powerSlider->setRange(0, 6);
    u->powerSpinBox->setRange(190, 220);
    // 23 steps of 5 degrees: step 0 is 30 and step 22 is 30 + 5 * 22 = 140, which matches the spin
    // box's limits. Changing one range means changing the other and the formulas in both beam
    // angle slots.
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
        // The echo between the two ends by itself, because setValue() with the value already held
        // emits no valueChanged.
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
    // Slots run in the order they were connected. This one brings the spin box up to date before
    // SetBeamAngle(), connected to the same slider below, collects the panel's values; the other
    // way round it would apply the previous angle.
    connect(u->BeamAngleSlider, &QSlider::valueChanged, this, &UiPlaySurvey::SetBeamAngleSpinBoxValue);
    connect(
        u->BeamAngleSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &UiPlaySurvey::SetBeamAngleSliderValue);
    connect(u->BeamAngleSlider, &QSlider::valueChanged, this, &UiPlaySurvey::SetBeamAngle);
    connect(u->comboBox_ColorStyle, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &UiPlaySurvey::SetColorStyle);
    connect(u->pointSizeSlider, &QSlider::valueChanged, this, &UiPlaySurvey::SetPointSize);
    connect(u->qualityPointSizeSlider, &QSlider::valueChanged, this, &UiPlaySurvey::SetQualityPointSize);
    connect(u->contrastSlider, &QSlider::valueChanged, this, &UiPlaySurvey::SetContrastSpinBox);
    // The switches use clicked and triggered, not toggled: these fire for the operator's action
    // but not for setChecked(). So a slot can mirror its state onto the twin check box or action
    // without starting the twin's slot.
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
    // All the menu actions must exist before this runs. Connecting a null action only prints a
    // runtime warning, and its entry would then do nothing.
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
    // When the call does not come from the slider, a new index makes the slider emit and this
    // method runs once more, nested, through SetRangeSpinBoxValue(). The nested call finds the
    // slider already at the index, so it goes no deeper.
    ui->rangeSlider->setValue(index);
    const int metres = rangeMetres(index);
    // An index outside the table gives -1, and the spin box then keeps the last valid range.
    if (metres > 0)
        ui->rangeSpinBox->setValue(metres);
    // The link's range is the spin box's; the range in use is saved.
    applyControl("rangeSlider", panelValues());
    // The pulse length depends on the range as well as on the choice of short, middle or long, so
    // it is worked out again, and only after the new range has been applied.
    SetPluse();
}

void UiPlaySurvey::SetRangeSpinBoxValue(int index)
{
    applyRangeIndex(index);
}

void UiPlaySurvey::SetPluse()
{
    // Pulse length concerns the sonar link alone; during playback without a link there is nothing
    // to set.
    if (!link)
        return;
    const int index = ui->Pluse_ComboBox->currentIndex();
    // Index 0 means short, and so does -1, which the combo box reports when nothing is selected.
    const auto choice = index == 1 ? appsettings::PulseChoice::Middle
        : index == 2               ? appsettings::PulseChoice::Long
                                   : appsettings::PulseChoice::Short;
    appsettings::PanelValues v = panelValues();
    // The range is read back from the link, not from the slider, so the link must already have the
    // new range when this runs; applyRangeIndex() keeps that order.
    v.pulseLength = appsettings::pulseLength(choice, survey->linkField(LinkField::Range));
    applyControl("Pluse_ComboBox", v);
}

void UiPlaySurvey::selectPulse(int index)
{
    QAction* entries[] = { shortPulseAction, middlePulseAction, longPulseAction };
    for (int i = 0; i < 3; ++i)
        entries[i]->setIcon(i == index ? iconCheck : iconOff);
    ui->Pluse_ComboBox->setCurrentIndex(index);
    // Needed when the entry chosen is already the current one: the combo box then emits nothing,
    // and without this call the pulse would not be applied again. After a real change the slot
    // simply runs a second time with the same choice.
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
    // The spin box reports back to the slider, which already holds v, so the slot is not entered
    // again. The absorption and spreading slots work the same way.
    ui->gainSpinBox->setValue(v);
    appsettings::PanelValues p = panelValues();
    // The new value goes into a local copy of the panel's values, so what is applied is the
    // slider's v itself and not a reading of another control.
    p.gain = v;
    applyControl("gainSlider", p);
}

void UiPlaySurvey::SetAbsorbSpinBox(int v)
{
    ui->absorbSpinBox->setValue(v);
    appsettings::PanelValues p = panelValues();
    p.absorption = v;
    applyControl("absorbSlider", p);
}

void UiPlaySurvey::SetSpreadSpinBox(int v)
{
    ui->spreadSpinBox->setValue(v);
    appsettings::PanelValues p = panelValues();
    p.spreading = v;
    applyControl("spreadSlider", p);
}

int UiPlaySurvey::transmitPowerFor(int step)
{
    return panelbinding::transmitPowerFor(step);
}

void UiPlaySurvey::SetPowerSpinBox(int v)
{
    // Both the display and the applied value use the converted level; the raw slider step never
    // leaves this slot.
    const int power = transmitPowerFor(v);
    ui->powerSpinBox->setValue(power);
    appsettings::PanelValues p = panelValues();
    p.transmitPower = power;
    applyControl("powerSlider", p);
}

void UiPlaySurvey::SetBeamNum()
{
    // Without a session neither a hub nor the fan display is touched, so the combo box may show a
    // count that is not in use yet.
    if (!sources().any())
        return;
    const int n = panelbinding::beamCountFor(ui->BeamBNum_ComboBox->currentIndex());
    appsettings::PanelValues v = panelValues();
    v.beamCount = n;
    applyControl("BeamBNum_ComboBox", v);
    fanDisplay->beamCount = n;
    // A count chosen while only a playback exists is not kept as the link's.
    if (link)
        linkBeamCount = n;
}

void UiPlaySurvey::SetSurveyMode()
{
    const int index = ui->comboBox_SurveyMode->currentIndex();
    if (!sources().any())
        return;
    // The member surveyMode stays: it is what a new link gets.
    appsettings::PanelValues v = panelValues();
    // Index 1 becomes mode 2, and everything else, including -1 for no selection, becomes mode 1.
    v.surveyMode = index == 1 ? 2 : 1;
    applyControl("comboBox_SurveyMode", v);
    fanDisplay->surveyModeText = index == 1 ? QStringLiteral("E-Distance") : QStringLiteral("E-Angle");
}

void UiPlaySurvey::SetDistanceActionMode()
{
    distanceModeAction->setIcon(iconCheck);
    angleModeAction->setIcon(iconOff);
    // The mode itself is applied by SetSurveyMode(), which the combo box starts when its index
    // changes. Choosing the mode already shown therefore only refreshes the two icons.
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
    // Half the opening on each side in whole degrees. Step 21 gives 135, and 135 / 2 is 67.
    const int half = ui->BeamAngleSpinBox->value() / 2;
    // While the operator drags a handle its position comes from the drag; placing it from the
    // rounded angle here would pull it away from the pointer.
    if (!fanDisplay->draggingHandle) {
        Opengl_Widget::handleForAngle(half, true, fanDisplay->leftHandle);
        Opengl_Widget::handleForAngle(half, false, fanDisplay->rightHandle);
    }
    fanDisplay->leftAngle = half;
    fanDisplay->rightAngle = half;
}

void UiPlaySurvey::SetBeamAngleSliderValue(int a)
{
    // Integer division puts an angle between two steps on the lower one: 137 gives 107 / 5 = 21,
    // the step of 135.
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
    // The division is done on integers before the cast, so 135 gives 67.0 and not 67.5, the same
    // whole degrees the slider's slot uses.
    const float half = float(ui->BeamAngleSpinBox->value() / 2);
    appsettings::PanelValues v = panelValues();
    // Only a drag can make the two sides differ. Otherwise both halves come from the spin box and
    // the sector is symmetrical.
    v.leftHalfAngle = dragging ? float(left) : half;
    v.rightHalfAngle = dragging ? float(right) : half;
    applyControl("fanDisplay", v);
    if (!dragging) {
        Opengl_Widget::handleForAngle(left, true, fanDisplay->leftHandle);
        Opengl_Widget::handleForAngle(right, false, fanDisplay->rightHandle);
    }
    fanDisplay->leftAngle = left;
    fanDisplay->rightAngle = right;
}

void UiPlaySurvey::SetColorStyle()
{
    // Colour style and the two point sizes go straight to the fan display; no hub is involved and
    // applyControl() is not called.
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
        // The entry greys out as soon as the step lands on the limit. With a slider of 1 to 10,
        // going from 9 gives 10, and 10 <= 9 fails, so increasing is disabled; arriving at 2 or
        // more makes decreasing possible again.
        up->setEnabled(next <= slider->maximum() - 1);
        if (next >= slider->minimum() + 1)
            down->setEnabled(true);
    } else {
        if (next <= slider->maximum() - 1)
            up->setEnabled(true);
        down->setEnabled(next >= slider->minimum() + 1);
    }
    // Setting the slider runs its slot, which writes the size into the fan display. The next step
    // starts from that stored size, so this must stay the way the new value is handed over.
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
    // Switches between 0 and 2. The check mark stands for 0, and a value other than 0 counts as
    // hiding, so the next press returns it to 0.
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
    // No field is filled in from v here, unlike in the gain slot, so the control has to hold the
    // new contrast before panelValues() is called.
    ui->contrastSpinBox->setValue(v);
    applyControl("contrastSpinBox", panelValues());
}

void UiPlaySurvey::applySonarImage()
{
    // The flag is set before ImageColorStyle() so that this call already finds the new state.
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
    // A checkable action has changed its state before triggered arrives, so isChecked() is the
    // operator's new choice and must not be inverted.
    sonarImageOn = ui->action_image->isChecked();
    ui->checkBox_SonarImage->setChecked(sonarImageOn);
    applyControl("action_image", panelValues());
    applySonarImage();
}

void UiPlaySurvey::SetTime(int ms)
{
    ui->spinBoxTime->setValue(ms);
    appsettings::PanelValues v = panelValues();
    // The offset is applied in milliseconds exactly as the slider gives it, without conversion.
    v.timeOffsetMs = ms;
    applyControl("sliderTime", v);
}
