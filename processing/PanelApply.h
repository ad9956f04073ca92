#pragma once
// The operator's controls and where each one goes: its settings key, the
// hubs it reaches, the link's command field it sets and the transform from
// the panel's values into a hub. One table drives loading the controls'
// values from the settings (load), the first copy of the panel into a new
// link's or a new playback's hub (applyPanelValues: the window, the headless
// survey and the headless replay; the link's fields in link/SurveyPanel),
// and every later change of a control with its saving (applyControl).

#include <QList>
#include <QSettings>
#include <QString>
#include <functional>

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
    NoHub,    // the link's command fields, the settings or the window only
    AllHubs,  // the link's and the player's, each where it exists
    ActiveHub // the link's when there is a link, else the player's
};

// A command field of the sonar link (link/SurveyPanel maps each onto the
// link's settings); a change reaches it only while a link exists.
enum class LinkField {
    None,
    Range, // metres
    Gain,
    Absorption,
    Spreading,
    TransmitPower,
    PulseLength,
    AutoGain, // 0 or 1
    PoseBaud,
    GgaBaud,
    ZdaBaud,
    HeadingBaud,
    VelBaud
};

// Where one control's value goes.
struct ControlBinding
{
    const char* control;     // form object name
    const char* twin;        // the control or action shown beside it, or null
    const char* settingsKey; // null: none
    HubReach reach;
    LinkField linkField;
    // Part of the first copy into a new link or hub (else only changes).
    bool inFirstCopy;
    // Into a decoder and (when not null) its hub; null: no hub.
    void (*apply)(ProcessSonarData* decoder, ProcessData* hub, const appsettings::PanelValues& v, PanelUse use);
    // The key's value into the panel's values; null: the key is not read.
    void (*load)(const QSettings& s, appsettings::PanelValues& v);
    // The text a change saves under settingsKey; null: not saved.
    QString (*saved)(const appsettings::PanelValues& v);
    // What the control and its twin show of loaded values (slider or spin
    // box value, combo index, 0/1 for a check box); null: the window keeps
    // it in a member. twinShown null: the twin shows the same.
    int (*shown)(const appsettings::PanelValues& v);
    int (*twinShown)(const appsettings::PanelValues& v);
};

// Where a change goes: the hubs that exist, the link's command fields
// (`link` is null while there is no link) and the settings file (null:
// nothing saved).
struct PanelTargets
{
    ProcessData* linkHub = nullptr;
    ProcessData* playerHub = nullptr;
    std::function<void(LinkField field, int value)> link;
    QSettings* settings = nullptr;
};

namespace panelbinding {
const ControlBinding* table(int* count);
// Null for a control without a binding.
const ControlBinding* find(const char* control);
// The panel's values of every key the table reads, through the strict
// reader: a missing or unacceptable value gives the key's default.
appsettings::PanelValues load(const QSettings& s);
// The hubs of `reach`, given the link's and the player's hub (either null).
QList<ProcessData*> hubsFor(HubReach reach, ProcessData* linkHub, ProcessData* playerHub);
// The value of a link command field in the panel's values.
int linkValue(LinkField field, const appsettings::PanelValues& v);
// One control changed: its value into the hubs it reaches, into the link's
// field, and its key saved.
void applyControl(
    const char* control, const appsettings::PanelValues& v, const PanelTargets& to, PanelUse use = PanelUse::Survey);
// Beams per ping of BeamBNum_ComboBox's index (256, 128, 64).
int beamCountFor(int index);
// The saved "ProcessPara/FilterStrength" of comboBox_filterStrength's index.
int filterStrengthFor(int index);
// Transmit power of a powerSlider step.
int transmitPowerFor(int step);
} // namespace panelbinding

void applyPanelValues(ProcessData* hub, const appsettings::PanelValues& v, PanelUse use);
// The ping decoder's share of it, for decoders that run without a hub.
void applyDecoderPanelValues(ProcessSonarData* d, const appsettings::PanelValues& v, PanelUse use);
