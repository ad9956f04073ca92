#pragma once
// The panel values a new link gets at its first connect (the hub's copy and
// the link's command fields, both from the control bindings of
// PanelApply.h), and the link's command fields by name.

#include "AppSettings.h"
#include "LinkCommands.h"
#include "PanelApply.h"

class SurveyDatMode;

// autoGain is left alone: the window copies it at every connect.
void applyPanelValues(SurveyDatMode* link, const appsettings::PanelValues& v);

namespace linkfields {
void set(LinkSettings& s, LinkField field, int value);
int get(const LinkSettings& s, LinkField field);
} // namespace linkfields
