#include "PanelApply.h"

#include "ExportData.h"
#include "ProcessData.h"
#include "ProcessSonarData.h"

void applyDecoderPanelValues(ProcessSonarData* d, const appsettings::PanelValues& v, PanelUse use)
{
    namespace p = zelph::param;
    d->setParameterFloat(p::kSidelobeElimination, v.sidelobeElimination);
    d->setParameterInt(p::kBeamCount, v.beamCount);
    if (use == PanelUse::Playback)
        d->setParameterInt(p::kRange, v.rangeMetres);
    d->setParameterFloat(p::kQualityThreshold, v.qualityThreshold);
    d->setParameterFloat(p::kQualityThreshold2, v.qualityThreshold);
    d->setParameterByte(p::kSurveyMode, quint8(use == PanelUse::Survey ? v.surveyMode : 1));
    d->setParameterInt(p::kSideScanSelection, 0);
    d->setParameterFloat(p::kFilterStrength, appsettings::filterStrengthFactor(v.filterStrengthIndex));
    d->setParameterByte(p::kDepthGateMode, 1);
    d->setParameterFloat(p::kDepthGateMin, v.depthGate ? v.depthGateMin : 0.0f);
    d->setParameterFloat(p::kDepthGateMax, v.depthGate ? v.depthGateMax : 300.0f);
    d->setParameterFloat(p::kContrast, float(v.contrast) * 0.2f);
    d->setParameterFloat(p::kSwathAngle, v.swathAngle);
    d->setParameterFloat(p::kLeftHalfAngle, v.swathAngle / 2);
    d->setParameterFloat(p::kRightHalfAngle, v.swathAngle / 2);
    // The velocity field accepts 1200.00 to 1900.00 only.
    if (v.soundVelocity >= 1200.0f && v.soundVelocity <= 1900.0f)
        d->manualSoundVelocity.store(v.soundVelocity);
    d->setParameterFloat(p::kQualityFilterSwitch, v.qualityFilter ? 1.0f : 0.0f);
    d->rollStabilisation.store(v.rollStabilisation ? 1 : 0);
}

void applyPanelValues(ProcessData* hub, const appsettings::PanelValues& v, PanelUse use)
{
    applyDecoderPanelValues(hub->sonarDecoder, v, use);
    hub->autoVelocity.store(v.autoVelocity);
    if (v.soundVelocity >= 1200.0f && v.soundVelocity <= 1900.0f)
        hub->setManualSoundVelocity(v.soundVelocity);
    hub->setRollStabilisation(v.rollStabilisation);
}
