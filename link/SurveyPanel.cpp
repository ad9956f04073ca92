#include "SurveyPanel.h"

#include "PanelApply.h"
#include "SurveyDatMode.h"

void applyPanelValues(SurveyDatMode* link, const appsettings::PanelValues& v)
{
    applyPanelValues(link->hub, v, PanelUse::Survey);
    link->settings.write([&v](LinkSettings& s) {
        s.range = v.rangeMetres;
        s.maxTvgCode = 41414;
        s.maxGain = 80.0f;
        s.poseBaud = v.poseBaud;
        s.zdaBaud = v.zdaBaud;
        s.ggaBaud = v.ggaBaud;
        s.headingBaud = v.headingBaud;
        s.velBaud = v.velBaud;
        s.absorption = v.absorption;
        s.spreading = v.spreading;
        s.gain = v.gain;
        s.pulseLength = v.pulseLength;
    });
}
