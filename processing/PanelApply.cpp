#include "PanelApply.h"

#include "ProcessData.h"
#include "ProcessSonarData.h"

namespace {

namespace p = zelph::param;
using appsettings::PanelValues;

QString flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

void beamCount(ProcessSonarData* d, ProcessData* hub, const PanelValues& v, PanelUse)
{
    if (hub)
        hub->setBeamCount(v.beamCount);
    else
        d->setParameterInt(p::kBeamCount, v.beamCount);
}

void surveyMode(ProcessSonarData* d, ProcessData*, const PanelValues& v, PanelUse use)
{
    d->setParameterByte(p::kSurveyMode, quint8(use == PanelUse::Survey ? v.surveyMode : 1));
}

void swathAngle(ProcessSonarData* d, ProcessData*, const PanelValues& v, PanelUse)
{
    d->setParameterFloat(p::kSwathAngle, v.swathAngle);
    d->setParameterFloat(p::kLeftHalfAngle, v.swathAngle / 2);
    d->setParameterFloat(p::kRightHalfAngle, v.swathAngle / 2);
}

void contrast(ProcessSonarData* d, ProcessData*, const PanelValues& v, PanelUse)
{
    d->setParameterFloat(p::kContrast, float(v.contrast) * 0.2f);
}

void qualityThreshold(ProcessSonarData* d, ProcessData*, const PanelValues& v, PanelUse)
{
    d->setParameterFloat(p::kQualityThreshold, v.qualityThreshold);
    d->setParameterFloat(p::kQualityThreshold2, v.qualityThreshold);
}

void qualityFilter(ProcessSonarData* d, ProcessData*, const PanelValues& v, PanelUse)
{
    d->setParameterFloat(p::kQualityFilterSwitch, v.qualityFilter ? 1.0f : 0.0f);
}

void filterStrength(ProcessSonarData* d, ProcessData*, const PanelValues& v, PanelUse)
{
    d->setParameterFloat(p::kFilterStrength, appsettings::filterStrengthFactor(v.filterStrengthIndex));
}

void sidelobe(ProcessSonarData* d, ProcessData*, const PanelValues& v, PanelUse)
{
    d->setParameterFloat(p::kSidelobeElimination, v.sidelobeElimination);
}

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
    d->setParameterByte(p::kDepthGateMode, v.depthGate ? 2 : 1);
    d->setParameterFloat(p::kDepthGateMin, v.depthGate ? v.depthGateMin : 0.0f);
    d->setParameterFloat(p::kDepthGateMax, v.depthGate ? v.depthGateMax : 300.0f);
}

void autoVelocity(ProcessSonarData*, ProcessData* hub, const PanelValues& v, PanelUse)
{
    if (hub)
        hub->autoVelocity.store(v.autoVelocity);
}

void manualVelocity(ProcessSonarData* d, ProcessData* hub, const PanelValues& v, PanelUse)
{
    if (!acceptableManualVelocity(v.soundVelocity))
        return;
    if (hub)
        hub->setManualSoundVelocity(v.soundVelocity);
    else
        d->manualSoundVelocity.store(v.soundVelocity);
}

QString savedSurveyMode(const PanelValues& v)
{
    return QString::number(v.surveyMode);
}

QString savedQuality(const PanelValues& v)
{
    return QString::number(int(v.qualityThreshold));
}

QString savedQualityFilter(const PanelValues& v)
{
    return flag(v.qualityFilter);
}

QString savedFilterStrength(const PanelValues& v)
{
    return QString::number(panelbinding::filterStrengthFor(v.filterStrengthIndex));
}

QString savedRollStable(const PanelValues& v)
{
    return flag(v.rollStabilisation);
}

QString savedAutoVelocity(const PanelValues& v)
{
    return flag(v.autoVelocity);
}

namespace a = appsettings;
const ControlBinding kBindings[] = {
    { "sidelobeEliminateSpinBox", nullptr, HubReach::AllHubs, sidelobe, nullptr },
    { "BeamBNum_ComboBox", nullptr, HubReach::AllHubs, beamCount, nullptr },
    { "spinBoxQuality", a::kQualityKey, HubReach::ActiveHub, qualityThreshold, savedQuality },
    { "comboBox_SurveyMode", a::kSurveyModeKey, HubReach::ActiveHub, surveyMode, savedSurveyMode },
    { "comboBox_filterStrength", a::kFilterStrengthKey, HubReach::AllHubs, filterStrength, savedFilterStrength },
    { "checkBox_threshold", nullptr, HubReach::AllHubs, depthGate, nullptr },
    { "spinBoxThresholdMin", nullptr, HubReach::AllHubs, depthGate, nullptr },
    { "spinBoxThresholdMax", nullptr, HubReach::AllHubs, depthGate, nullptr },
    { "contrastSpinBox", nullptr, HubReach::ActiveHub, contrast, nullptr },
    { "BeamAngleSpinBox", nullptr, HubReach::AllHubs, swathAngle, nullptr },
    { "VelManulPushButton", nullptr, HubReach::AllHubs, manualVelocity, nullptr },
    { "checkBox_DepthGate", a::kSetQualityKey, HubReach::AllHubs, qualityFilter, savedQualityFilter },
    { "checkBox_RollStable", a::kRollStableKey, HubReach::AllHubs, rollStabilisation, savedRollStable },
    { "checkBox_AutoVel", a::kAutoVelKey, HubReach::AllHubs, autoVelocity, savedAutoVelocity },
};

// Controls that share a transform are applied once in the first copy.
bool firstOfItsTransform(int i)
{
    for (int j = 0; j < i; ++j)
        if (kBindings[j].apply == kBindings[i].apply)
            return false;
    return true;
}

} // namespace

namespace panelbinding {

const ControlBinding* table(int* count)
{
    *count = int(sizeof kBindings / sizeof kBindings[0]);
    return kBindings;
}

const ControlBinding* find(const char* control)
{
    for (const ControlBinding& b : kBindings)
        if (qstrcmp(b.control, control) == 0)
            return &b;
    return nullptr;
}

QList<ProcessData*> hubsFor(HubReach reach, ProcessData* linkHub, ProcessData* playerHub)
{
    QList<ProcessData*> hubs;
    if (reach == HubReach::ActiveHub) {
        if (linkHub || playerHub)
            hubs << (linkHub ? linkHub : playerHub);
        return hubs;
    }
    if (linkHub)
        hubs << linkHub;
    if (playerHub)
        hubs << playerHub;
    return hubs;
}

void applyControl(const char* control, const appsettings::PanelValues& v, ProcessData* linkHub, ProcessData* playerHub,
    QSettings* settings, PanelUse use)
{
    const ControlBinding* b = find(control);
    if (!b)
        return;
    for (ProcessData* hub : hubsFor(b->reach, linkHub, playerHub))
        b->apply(hub->sonarDecoder, hub, v, use);
    if (settings && b->settingsKey && b->saved)
        settings->setValue(QString::fromLatin1(b->settingsKey), b->saved(v));
}

int beamCountFor(int index)
{
    static const int counts[] = { 256, 128, 64 };
    return index >= 0 && index < 3 ? counts[index] : 256;
}

int filterStrengthFor(int index)
{
    static const int values[] = { 13, 18, 30, 0 };
    return index >= 0 && index < 4 ? values[index] : 13;
}

} // namespace panelbinding

void applyDecoderPanelValues(ProcessSonarData* d, const appsettings::PanelValues& v, PanelUse use)
{
    int n = 0;
    panelbinding::table(&n);
    for (int i = 0; i < n; ++i)
        if (firstOfItsTransform(i))
            kBindings[i].apply(d, nullptr, v, use);
    if (use == PanelUse::Playback)
        d->setParameterInt(p::kRange, v.rangeMetres);
    d->setParameterInt(p::kSideScanSelection, 0);
}

void applyPanelValues(ProcessData* hub, const appsettings::PanelValues& v, PanelUse use)
{
    int n = 0;
    panelbinding::table(&n);
    for (int i = 0; i < n; ++i)
        if (firstOfItsTransform(i))
            kBindings[i].apply(hub->sonarDecoder, hub, v, use);
    if (use == PanelUse::Playback)
        hub->setDetectorInt(p::kRange, v.rangeMetres);
    hub->setDetectorInt(p::kSideScanSelection, 0);
}
