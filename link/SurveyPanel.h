#pragma once
// The panel values a new link gets at its first connect: the hub's copy
// (PanelApply.h) and the link's command fields.

#include "AppSettings.h"

class SurveyDatMode;

// autoGain is left alone: the window copies it at every connect.
void applyPanelValues(SurveyDatMode* link, const appsettings::PanelValues& v);
