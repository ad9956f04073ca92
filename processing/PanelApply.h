#pragma once
// The operator's controls and where each one goes: its settings key, the
// hubs it reaches and the transform from the panel's values into the hub.
// One table drives the first copy of the panel into a new link's or a new
// playback's hub (applyPanelValues: the window, the headless survey and
// the headless replay) and every later change of a control (the window's
// slots call applyControl). The link's own command fields are link/SurveyPanel.

#include <QList>
#include <QSettings>
#include <QString>

#include "AppSettings.h"

class ProcessData;
class ProcessSonarData;

// The range the manual sound velocity field accepts, metres per second.
inline constexpr float kManualVelocityMin = 1200.0f;
inline constexpr float kManualVelocityMax = 1900.0f;
inline bool acceptableManualVelocity(float v)
{
    return v >= kManualVelocityMin && v <= kManualVelocityMax;
}

enum class PanelUse {
    Survey,  // survey mode as set; the link takes the range
    Playback // equal-angle mode; the range goes into the parameter block
};

// Which hubs a change of a control reaches.
enum class HubReach {
    AllHubs,  // the link's and the player's, each where it exists
    ActiveHub // the link's when there is a link, else the player's
};

// Where one control's value goes.
struct ControlBinding
{
    const char* control;     // form object name
    const char* settingsKey; // null: not saved
    HubReach reach;
    // Into a decoder and (when not null) its hub.
    void (*apply)(ProcessSonarData* decoder, ProcessData* hub, const appsettings::PanelValues& v, PanelUse use);
    // The text saved under settingsKey (null: not saved).
    QString (*saved)(const appsettings::PanelValues& v);
};

namespace panelbinding {
const ControlBinding* table(int* count);
// Null for a control without a binding.
const ControlBinding* find(const char* control);
// The hubs of `reach`, given the link's and the player's hub (either null).
QList<ProcessData*> hubsFor(HubReach reach, ProcessData* linkHub, ProcessData* playerHub);
// One control changed: its value into the hubs it reaches and its key
// saved (when `settings` is given and the control is saved).
void applyControl(const char* control, const appsettings::PanelValues& v, ProcessData* linkHub, ProcessData* playerHub,
    QSettings* settings, PanelUse use = PanelUse::Survey);
// Beams per ping of BeamBNum_ComboBox's index (256, 128, 64).
int beamCountFor(int index);
// The saved "ProcessPara/FilterStrength" of comboBox_filterStrength's index.
int filterStrengthFor(int index);
} // namespace panelbinding

void applyPanelValues(ProcessData* hub, const appsettings::PanelValues& v, PanelUse use);
// The ping decoder's share of it, for decoders that run without a hub.
void applyDecoderPanelValues(ProcessSonarData* d, const appsettings::PanelValues& v, PanelUse use);
