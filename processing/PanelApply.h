#pragma once
// The one copy of the operator's panel values into a hub, as a new link
// or a new playback gets it (the window, the headless survey and the
// headless replay all use it).

#include "AppSettings.h"

class ProcessData;
class ProcessSonarData;

enum class PanelUse {
    Survey,  // survey mode as set; the link takes the range
    Playback // equal-angle mode; the range goes into the parameter block
};

void applyPanelValues(ProcessData* hub, const appsettings::PanelValues& v, PanelUse use);
// The ping decoder's share of it, for decoders that run without a hub.
void applyDecoderPanelValues(ProcessSonarData* d, const appsettings::PanelValues& v, PanelUse use);
