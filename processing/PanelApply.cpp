/*
 * Carries the panel's values to where they are used through one table, kBindings, whose rows tie a
 * control to a hub transform, a link field and a settings key. panelbinding::load fills a
 * PanelValues from the settings, applyPanelValues and applyDecoderPanelValues give a hub or a bare
 * decoder its first copy, and applyControl passes on a single changed control. Transforms take the
 * whole PanelValues, so controls that act together can share one. The hub pointer may be null, and
 * a transform then writes to the decoder directly or does nothing.
 */
#include "PanelApply.h"

#include "Logging.h"
#include "ProcessData.h"
#include "ProcessSonarData.h"

namespace {

namespace p = zelph::param;
namespace a = appsettings;
using appsettings::PanelValues;

// The gate's limits while it is off: the whole water column.
constexpr float kGateOffMin = 0.0f;
constexpr float kGateOffMax = 300.0f;
// The detection takes the contrast spin box's 1..5 as 0.2..1.0.
constexpr float kContrastFactor = 0.2f;

QString flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

QString number(int v)
{
    return QString::number(v);
}

// Hub transforms -----------------------------------------------------------

void rangeBlock(ProcessSonarData* d, ProcessData*, const PanelValues& v, PanelUse use)
{
    // Live, the link sends the range; a playback's block carries it.
    if (use == PanelUse::Playback)
        d->setParameterInt(p::kRange, v.rangeMetres);
}

// A hub takes the count through its own setter. Without one, as when applyDecoderPanelValues runs,
// the decoder's parameter is written directly.
void beamCount(ProcessSonarData* d, ProcessData* hub, const PanelValues& v, PanelUse)
{
    if (hub)
        hub->setBeamCount(v.beamCount);
    else
        d->setParameterInt(p::kBeamCount, v.beamCount);
}

void surveyMode(ProcessSonarData* d, ProcessData*, const PanelValues& v, PanelUse use)
{
    // The operator's mode counts in survey alone; a playback is processed with mode 1 whatever the
    // panel says.
    d->setParameterByte(p::kSurveyMode, quint8(use == PanelUse::Survey ? v.surveyMode : 1));
}

// Splits the swath evenly: 120 gives 60 to each side. This overwrites half angles set through
// halfAngles, so after the two have been moved apart the next swath change makes them equal again.
void swathAngle(ProcessSonarData* d, ProcessData*, const PanelValues& v, PanelUse)
{
    d->setParameterFloat(p::kSwathAngle, v.swathAngle);
    d->setParameterFloat(p::kLeftHalfAngle, v.swathAngle / 2);
    d->setParameterFloat(p::kRightHalfAngle, v.swathAngle / 2);
}

// The fan's handles move the half angles alone; the swath stays.
void halfAngles(ProcessSonarData* d, ProcessData*, const PanelValues& v, PanelUse)
{
    d->setParameterFloat(p::kLeftHalfAngle, v.leftHalfAngle);
    d->setParameterFloat(p::kRightHalfAngle, v.rightHalfAngle);
}

void contrast(ProcessSonarData* d, ProcessData*, const PanelValues& v, PanelUse)
{
    d->setParameterFloat(p::kContrast, float(v.contrast) * kContrastFactor);
}

// Both threshold parameters are fed from the one control and have to be written together to stay
// equal.
void qualityThreshold(ProcessSonarData* d, ProcessData*, const PanelValues& v, PanelUse)
{
    d->setParameterFloat(p::kQualityThreshold, v.qualityThreshold);
    d->setParameterFloat(p::kQualityThreshold2, v.qualityThreshold);
}

void qualityFilter(ProcessSonarData* d, ProcessData*, const PanelValues& v, PanelUse)
{
    // The switch is held as a float parameter, so the flag goes in as 1.0 or 0.0.
    d->setParameterFloat(p::kQualityFilterSwitch, v.qualityFilter ? 1.0f : 0.0f);
}

// The decoder gets the factor that belongs to the list index. The settings hold a different number
// for the same choice, the one from filterStrengthFor.
void filterStrength(ProcessSonarData* d, ProcessData*, const PanelValues& v, PanelUse)
{
    d->setParameterFloat(p::kFilterStrength, a::filterStrengthFactor(v.filterStrengthIndex));
}

void sidelobe(ProcessSonarData* d, ProcessData*, const PanelValues& v, PanelUse)
{
    d->setParameterFloat(p::kSidelobeElimination, v.sidelobeElimination);
}

// The decoder's flag is written here only when there is no hub; otherwise the change has to go
// through the hub's setter.
void rollStabilisation(ProcessSonarData* d, ProcessData* hub, const PanelValues& v, PanelUse)
{
    if (hub)
        hub->setRollStabilisation(v.rollStabilisation);
    else
        d->rollStabilisation.store(v.rollStabilisation ? 1 : 0);
}

// The gate as the operator set it, in survey and in playback alike.
void depthGate(ProcessSonarData* d, ProcessData*, const PanelValues& v, PanelUse)
{
    // Mode 2 is the gate on, 1 the gate off. The limits are written in both cases, so switching
    // off puts 0 to 300 in place of the operator's limits, and switching on brings them back from
    // the panel values. Mode and limits depend on each other, which is why three controls share
    // this transform.
    d->setParameterByte(p::kDepthGateMode, v.depthGate ? 2 : 1);
    d->setParameterFloat(p::kDepthGateMin, v.depthGate ? v.depthGateMin : kGateOffMin);
    d->setParameterFloat(p::kDepthGateMax, v.depthGate ? v.depthGateMax : kGateOffMax);
}

// The switch lives in the hub, so for a bare decoder this does nothing.
void autoVelocity(ProcessSonarData*, ProcessData* hub, const PanelValues& v, PanelUse)
{
    if (hub)
        hub->autoVelocity.store(v.autoVelocity);
}

void manualVelocity(ProcessSonarData* d, ProcessData* hub, const PanelValues& v, PanelUse)
{
    // A value that fails the check is dropped and the velocity in force stays. The check sits here
    // because the number may come from the settings as well as from the field.
    if (!acceptableManualVelocity(v.soundVelocity))
        return;
    if (hub)
        hub->setManualSoundVelocity(v.soundVelocity);
    else
        d->manualSoundVelocity.store(v.soundVelocity);
}

// The offset is kept by the hub; a bare decoder gets none.
void timeOffset(ProcessSonarData*, ProcessData* hub, const PanelValues& v, PanelUse)
{
    if (hub)
        hub->setSensorTimeOffset(v.timeOffsetMs);
}

// One selection number covers both the side-scan and the snippet check box, so their two rows use
// this same transform and either one sends the whole selection.
void sideScan(ProcessSonarData* d, ProcessData*, const PanelValues& v, PanelUse)
{
    d->setParameterInt(p::kSideScanSelection, v.sideScanSelection);
}

// Loading ------------------------------------------------------------------

void loadRange(const QSettings& s, PanelValues& v)
{
    // The settings hold the index of the range while the panel values hold metres; savedRange goes
    // the other way.
    v.rangeMetres = a::rangeMetres(a::intValue(s, a::kRangeKey));
}
void loadGain(const QSettings& s, PanelValues& v)
{
    v.gain = a::intValue(s, a::kGainKey);
}
void loadAbsorb(const QSettings& s, PanelValues& v)
{
    v.absorption = a::intValue(s, a::kAbsorbKey);
}
void loadSpread(const QSettings& s, PanelValues& v)
{
    v.spreading = a::intValue(s, a::kSpreadKey);
}
void loadAutoRange(const QSettings& s, PanelValues& v)
{
    v.autoRange = a::flagValue(s, a::kAutoRangeKey);
}
void loadAutoVel(const QSettings& s, PanelValues& v)
{
    v.autoVelocity = a::flagValue(s, a::kAutoVelKey);
}
void loadVel(const QSettings& s, PanelValues& v)
{
    v.soundVelocity = float(a::doubleValue(s, a::kVelKey));
}
void loadSurveyMode(const QSettings& s, PanelValues& v)
{
    v.surveyMode = a::intValue(s, a::kSurveyModeKey);
}
void loadQualityFilter(const QSettings& s, PanelValues& v)
{
    v.qualityFilter = a::flagValue(s, a::kSetQualityKey);
}
void loadQuality(const QSettings& s, PanelValues& v)
{
    // The threshold is read as a whole number, to match savedQuality, which writes one.
    v.qualityThreshold = float(a::intValue(s, a::kQualityKey));
}
// Only exactly 1 switches the image on.
void loadSonarImage(const QSettings& s, PanelValues& v)
{
    v.sonarImage = a::intValue(s, a::kSetRatioKey) == 1;
}
void loadContrast(const QSettings& s, PanelValues& v)
{
    v.contrast = a::intValue(s, a::kRatioKey);
}
void loadFilterStrength(const QSettings& s, PanelValues& v)
{
    // Turns the stored strength into its place in the list. savedFilterStrength does the reverse,
    // so the two mappings have to be changed together.
    v.filterStrengthIndex = a::filterStrengthIndex(a::intValue(s, a::kFilterStrengthKey));
}
void loadRollStable(const QSettings& s, PanelValues& v)
{
    v.rollStabilisation = a::flagValue(s, a::kRollStableKey);
}
void loadPoseBaud(const QSettings& s, PanelValues& v)
{
    v.poseBaud = a::intValue(s, a::kPoseBaudKey);
}
void loadGgaBaud(const QSettings& s, PanelValues& v)
{
    v.ggaBaud = a::intValue(s, a::kGgaBaudKey);
}
void loadZdaBaud(const QSettings& s, PanelValues& v)
{
    v.zdaBaud = a::intValue(s, a::kZdaBaudKey);
}
void loadHeadingBaud(const QSettings& s, PanelValues& v)
{
    v.headingBaud = a::intValue(s, a::kHeadingBaudKey);
}
void loadVelBaud(const QSettings& s, PanelValues& v)
{
    v.velBaud = a::intValue(s, a::kVelBaudKey);
}

// Saving -------------------------------------------------------------------

int rangeIndexOf(const PanelValues& v)
{
    // Needs an exact match in metres; a range that isn't in the list counts as index 0. The result
    // serves both as the saved value and as the position shown by the slider.
    for (int i = 0; i < a::kRangeCount; ++i)
        if (a::rangeMetres(i) == v.rangeMetres)
            return i;
    return 0;
}
// Stores the index, not the metres, so reordering the list of ranges would change the meaning of
// settings already saved.
QString savedRange(const PanelValues& v)
{
    return number(rangeIndexOf(v));
}
QString savedGain(const PanelValues& v)
{
    return number(v.gain);
}
QString savedAbsorb(const PanelValues& v)
{
    return number(v.absorption);
}
QString savedSpread(const PanelValues& v)
{
    return number(v.spreading);
}
QString savedAutoRange(const PanelValues& v)
{
    return flag(v.autoRange);
}
QString savedSonarImage(const PanelValues& v)
{
    return flag(v.sonarImage);
}
QString savedSurveyMode(const PanelValues& v)
{
    return number(v.surveyMode);
}
QString savedQuality(const PanelValues& v)
{
    // The fraction is cut off: 7.5 is saved as 7.
    return number(int(v.qualityThreshold));
}
QString savedQualityFilter(const PanelValues& v)
{
    return flag(v.qualityFilter);
}
QString savedFilterStrength(const PanelValues& v)
{
    // Saves the strength value and not the list index: index 1 is written as 18.
    return number(panelbinding::filterStrengthFor(v.filterStrengthIndex));
}
QString savedRollStable(const PanelValues& v)
{
    return flag(v.rollStabilisation);
}
QString savedAutoVelocity(const PanelValues& v)
{
    return flag(v.autoVelocity);
}
QString savedPoseBaud(const PanelValues& v)
{
    return number(v.poseBaud);
}
QString savedGgaBaud(const PanelValues& v)
{
    return number(v.ggaBaud);
}
QString savedZdaBaud(const PanelValues& v)
{
    return number(v.zdaBaud);
}
QString savedHeadingBaud(const PanelValues& v)
{
    return number(v.headingBaud);
}
QString savedVelBaud(const PanelValues& v)
{
    return number(v.velBaud);
}

// Shown --------------------------------------------------------------------

int shownRangeMetres(const PanelValues& v)
{
    // The range is the one row whose two controls show different numbers: the slider stands at the
    // index from rangeIndexOf, the spin box shows these metres.
    return v.rangeMetres;
}
int shownGain(const PanelValues& v)
{
    return v.gain;
}
int shownAbsorb(const PanelValues& v)
{
    return v.absorption;
}
int shownSpread(const PanelValues& v)
{
    return v.spreading;
}
int shownAutoRange(const PanelValues& v)
{
    // The flag becomes 0 or 1, since check boxes and number fields are served through the same int
    // result.
    return v.autoRange;
}
int shownAutoVel(const PanelValues& v)
{
    return v.autoVelocity;
}
// The field shows the whole metres per second.
int shownVel(const PanelValues& v)
{
    return int(v.soundVelocity);
}
int shownSurveyModeIndex(const PanelValues& v)
{
    // Modes count from 1 and list entries from 0, so mode 1 shows as entry 0.
    return v.surveyMode - 1;
}
int shownQualityFilter(const PanelValues& v)
{
    return v.qualityFilter;
}
int shownQuality(const PanelValues& v)
{
    return int(v.qualityThreshold);
}
int shownSonarImage(const PanelValues& v)
{
    return v.sonarImage;
}
int shownContrast(const PanelValues& v)
{
    return v.contrast;
}
int shownFilterStrengthIndex(const PanelValues& v)
{
    return v.filterStrengthIndex;
}
int shownRollStable(const PanelValues& v)
{
    return v.rollStabilisation;
}

constexpr HubReach kNoHub = HubReach::NoHub;
constexpr HubReach kAll = HubReach::AllHubs;
constexpr HubReach kActive = HubReach::ActiveHub;
using F = LinkField;

// The link's command fields, the window's own keys, then the hubs'.
const ControlBinding kBindings[] = {
    { "rangeSlider", "rangeSpinBox", a::kRangeKey, kNoHub, F::Range, true, rangeBlock, loadRange, savedRange,
        rangeIndexOf, shownRangeMetres },
    { "gainSlider", "gainSpinBox", a::kGainKey, kNoHub, F::Gain, true, nullptr, loadGain, savedGain, shownGain,
        nullptr },
    { "absorbSlider", "absorbSpinBox", a::kAbsorbKey, kNoHub, F::Absorption, true, nullptr, loadAbsorb, savedAbsorb,
        shownAbsorb, nullptr },
    { "spreadSlider", "spreadSpinBox", a::kSpreadKey, kNoHub, F::Spreading, true, nullptr, loadSpread, savedSpread,
        shownSpread, nullptr },
    { "powerSlider", nullptr, nullptr, kNoHub, F::TransmitPower, true, nullptr, nullptr, nullptr, nullptr, nullptr },
    { "Pluse_ComboBox", nullptr, nullptr, kNoHub, F::PulseLength, true, nullptr, nullptr, nullptr, nullptr, nullptr },
    // Copied at every connect, not with the first copy.
    { "gain_CheckBox", nullptr, nullptr, kNoHub, F::AutoGain, false, nullptr, nullptr, nullptr, nullptr, nullptr },
    // The baud rates, each under the check of its port; the window's own
    // copies keep the loaded values and seed a new link.
    { "action_RollTest", nullptr, a::kPoseBaudKey, kNoHub, F::PoseBaud, true, nullptr, loadPoseBaud, savedPoseBaud,
        nullptr, nullptr },
    { "action_GPSTest", nullptr, a::kGgaBaudKey, kNoHub, F::GgaBaud, true, nullptr, loadGgaBaud, savedGgaBaud, nullptr,
        nullptr },
    { "action_ZDATest", nullptr, a::kZdaBaudKey, kNoHub, F::ZdaBaud, true, nullptr, loadZdaBaud, savedZdaBaud, nullptr,
        nullptr },
    { "action_HeadingTest", nullptr, a::kHeadingBaudKey, kNoHub, F::HeadingBaud, true, nullptr, loadHeadingBaud,
        savedHeadingBaud, nullptr, nullptr },
    { "action_VelTest", nullptr, a::kVelBaudKey, kNoHub, F::VelBaud, true, nullptr, loadVelBaud, savedVelBaud, nullptr,
        nullptr },
    { "checkBox_AutoRange", "action_autorange", a::kAutoRangeKey, kNoHub, F::None, false, nullptr, loadAutoRange,
        savedAutoRange, shownAutoRange, nullptr },
    // Saved from the action only; the check box shows it.
    { "action_image", "checkBox_SonarImage", a::kSetRatioKey, kNoHub, F::None, false, nullptr, loadSonarImage,
        savedSonarImage, shownSonarImage, nullptr },
    { "sidelobeEliminateSpinBox", nullptr, nullptr, kAll, F::None, true, sidelobe, nullptr, nullptr, nullptr, nullptr },
    { "BeamBNum_ComboBox", nullptr, nullptr, kAll, F::None, true, beamCount, nullptr, nullptr, nullptr, nullptr },
    { "spinBoxQuality", "sliderQuality", a::kQualityKey, kActive, F::None, true, qualityThreshold, loadQuality,
        savedQuality, shownQuality, nullptr },
    { "comboBox_SurveyMode", nullptr, a::kSurveyModeKey, kActive, F::None, true, surveyMode, loadSurveyMode,
        savedSurveyMode, shownSurveyModeIndex, nullptr },
    { "comboBox_filterStrength", nullptr, a::kFilterStrengthKey, kAll, F::None, true, filterStrength,
        loadFilterStrength, savedFilterStrength, shownFilterStrengthIndex, nullptr },
    { "checkBox_threshold", nullptr, nullptr, kAll, F::None, true, depthGate, nullptr, nullptr, nullptr, nullptr },
    { "spinBoxThresholdMin", nullptr, nullptr, kAll, F::None, true, depthGate, nullptr, nullptr, nullptr, nullptr },
    { "spinBoxThresholdMax", nullptr, nullptr, kAll, F::None, true, depthGate, nullptr, nullptr, nullptr, nullptr },
    // "ProcessPara/Ratio" is read, never written.
    { "contrastSpinBox", "contrastSlider", a::kRatioKey, kActive, F::None, true, contrast, loadContrast, nullptr,
        shownContrast, nullptr },
    { "BeamAngleSpinBox", nullptr, nullptr, kAll, F::None, true, swathAngle, nullptr, nullptr, nullptr, nullptr },
    // The swath's half angles follow the slider in the first copy.
    { "fanDisplay", nullptr, nullptr, kAll, F::None, false, halfAngles, nullptr, nullptr, nullptr, nullptr },
    // "SonarPara/Vel" is read, never written; "确定" applies the field.
    { "VelLineEdit", nullptr, a::kVelKey, kAll, F::None, true, manualVelocity, loadVel, nullptr, shownVel, nullptr },
    { "checkBox_DepthGate", "action_quality", a::kSetQualityKey, kAll, F::None, true, qualityFilter, loadQualityFilter,
        savedQualityFilter, shownQualityFilter, nullptr },
    { "checkBox_RollStable", nullptr, a::kRollStableKey, kAll, F::None, true, rollStabilisation, loadRollStable,
        savedRollStable, shownRollStable, nullptr },
    { "checkBox_AutoVel", nullptr, a::kAutoVelKey, kAll, F::None, true, autoVelocity, loadAutoVel, savedAutoVelocity,
        shownAutoVel, nullptr },
    { "sliderTime", nullptr, nullptr, kAll, F::None, true, timeOffset, nullptr, nullptr, nullptr, nullptr },
    { "checkBox_Side", nullptr, nullptr, kAll, F::None, true, sideScan, nullptr, nullptr, nullptr, nullptr },
    { "checkBox_snippetData", nullptr, nullptr, kAll, F::None, true, sideScan, nullptr, nullptr, nullptr, nullptr },
};

// Controls that share a transform are applied once in the first copy.
bool firstOfItsTransform(int i)
{
    // An earlier row with the same transform rules this one out, even if that row's inFirstCopy is
    // false. A row kept out of the first copy must therefore not stand before one that shares its
    // transform and needs it. Rows without a transform match each other too, which is why
    // inFirstHubCopy tests apply first.
    for (int j = 0; j < i; ++j)
        if (kBindings[j].apply == kBindings[i].apply)
            return false;
    return true;
}

bool inFirstHubCopy(int i)
{
    // Three ways to be left out: fanDisplay by its flag, gainSlider for want of a transform, and
    // spinBoxThresholdMin because checkBox_threshold already stands for depthGate.
    return kBindings[i].inFirstCopy && kBindings[i].apply && firstOfItsTransform(i);
}

} // namespace

namespace panelbinding {

// The rows are static, so the pointer stays valid and the caller must not free it. count is
// written without a check and can't be null.
const ControlBinding* table(int* count)
{
    *count = int(sizeof kBindings / sizeof kBindings[0]);
    return kBindings;
}

// Looks at the first control name of a row only: "rangeSlider" is found, its partner
// "rangeSpinBox" is not. Callers have to pass the row's main control.
const ControlBinding* find(const char* control)
{
    for (const ControlBinding& b : kBindings)
        if (qstrcmp(b.control, control) == 0)
            return &b;
    return nullptr;
}

appsettings::PanelValues load(const QSettings& s)
{
    // Fields whose rows have no loader, such as the transmit power, keep the defaults of
    // PanelValues.
    PanelValues v;
    for (const ControlBinding& b : kBindings)
        if (b.load)
            b.load(s, v);
    return v;
}

// With both hubs present, ActiveHub gives the link's hub alone and AllHubs gives the link's, then
// the player's. Null hubs are left out, so the list may be empty but its entries can be used
// unchecked.
QList<ProcessData*> hubsFor(HubReach reach, ProcessData* linkHub, ProcessData* playerHub)
{
    QList<ProcessData*> hubs;
    switch (reach) {
    case HubReach::NoHub:
        break;
    case HubReach::ActiveHub:
        if (linkHub || playerHub)
            hubs << (linkHub ? linkHub : playerHub);
        break;
    case HubReach::AllHubs:
        if (linkHub)
            hubs << linkHub;
        if (playerHub)
            hubs << playerHub;
        break;
    }
    return hubs;
}

// The counterpart of linkfields::set: AutoGain travels as 1 or 0 and is read back there as
// nonzero. The switch has no default, so a compiler that checks enum switches can point out a
// field added without a case.
int linkValue(LinkField field, const appsettings::PanelValues& v)
{
    switch (field) {
    case LinkField::Range:
        return v.rangeMetres;
    case LinkField::Gain:
        return v.gain;
    case LinkField::Absorption:
        return v.absorption;
    case LinkField::Spreading:
        return v.spreading;
    case LinkField::TransmitPower:
        return v.transmitPower;
    case LinkField::PulseLength:
        return v.pulseLength;
    case LinkField::AutoGain:
        return v.autoGain ? 1 : 0;
    case LinkField::PoseBaud:
        return v.poseBaud;
    case LinkField::GgaBaud:
        return v.ggaBaud;
    case LinkField::ZdaBaud:
        return v.zdaBaud;
    case LinkField::HeadingBaud:
        return v.headingBaud;
    case LinkField::VelBaud:
        return v.velBaud;
    case LinkField::None:
        break;
    }
    // None ends up here. The 0 is no real value to send, so callers test for None before they ask.
    return 0;
}

// Hub, link and settings are served in turn, and a step is skipped when the row or the targets
// have nothing for it. v must already hold the control's new value, because nothing is read from
// the window here.
void applyControl(const char* control, const appsettings::PanelValues& v, const PanelTargets& to, PanelUse use)
{
    const ControlBinding* b = find(control);
    // An unknown name, for example a renamed control, is logged and changes nothing.
    if (!b) {
        qCWarning(lcProcessing) << "no binding for control" << control;
        return;
    }
    // The reach decides as well as the transform: rangeSlider has rangeBlock but reaches no hub,
    // so moving it goes to the link and the settings and leaves the hubs' blocks alone.
    if (b->apply)
        for (ProcessData* hub : hubsFor(b->reach, to.linkHub, to.playerHub))
            b->apply(hub->sonarDecoder, hub, v, use);
    // to.link may be unset; the value is then not sent, but the settings below are still written.
    if (b->linkField != LinkField::None && to.link)
        to.link(b->linkField, linkValue(b->linkField, v));
    // A key alone isn't enough to write: the rows for contrast and velocity have one for loading
    // but no saver, so they leave the settings untouched.
    if (to.settings && b->settingsKey && b->saved)
        to.settings->setValue(QString::fromLatin1(b->settingsKey), b->saved(v));
}

int beamCountFor(int index)
{
    static const int counts[] = { 256, 128, 64 };
    // An index outside the list, such as the -1 of a combo box with no selection, gives 256.
    return index >= 0 && index < 3 ? counts[index] : 256;
}

int filterStrengthFor(int index)
{
    static const int values[] = { 13, 18, 30, 0 };
    // Index 3 is a regular entry with the value 0, not a failure; an index outside the list gives
    // 13, the same as the first entry.
    return index >= 0 && index < 4 ? values[index] : 13;
}

int transmitPowerFor(int step)
{
    // Steps 0..5 are 190..215 in fives; the slider's top step is full power.
    constexpr int kLowest = 190, kStep = 5, kFull = 220, kTopStep = 5;
    // Step 2 gives 200 and step 5 gives 215. Whatever lies outside 0 to 5 gives 220, a negative
    // step included.
    return step >= 0 && step <= kTopStep ? kLowest + kStep * step : kFull;
}

} // namespace panelbinding

// The first copy for a decoder without a hub. The transforms get a null hub, so velocity, beam
// count and roll stabilisation go straight to the decoder, while automatic velocity and time
// offset have no effect.
void applyDecoderPanelValues(ProcessSonarData* d, const appsettings::PanelValues& v, PanelUse use)
{
    int n = 0;
    // Just the count is wanted; the rows are reached by index because inFirstHubCopy compares a
    // row with those before it.
    panelbinding::table(&n);
    for (int i = 0; i < n; ++i)
        if (inFirstHubCopy(i))
            kBindings[i].apply(d, nullptr, v, use);
}

// Runs the chosen transforms once each in table order. Reach isn't looked at here, which is how
// rangeBlock gets to write a playback's range although its row names no hub. Which rows take part
// must stay the same as in applyDecoderPanelValues, so the choice is left to inFirstHubCopy.
void applyPanelValues(ProcessData* hub, const appsettings::PanelValues& v, PanelUse use)
{
    int n = 0;
    panelbinding::table(&n);
    for (int i = 0; i < n; ++i)
        if (inFirstHubCopy(i))
            kBindings[i].apply(hub->sonarDecoder, hub, v, use);
}
