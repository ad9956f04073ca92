/*
 * Seeds a link with the panel's values in two steps: first the hub, then the link's command fields
 * inside one settings write. Both steps are driven by the same control binding table, so which
 * fields are seeded is decided there and not here. Access by field name rests on one switch that
 * maps a LinkField to a member of LinkSettings.
 */
#include "SurveyPanel.h"

#include "SurveyDatMode.h"

namespace {

// The TVG curve's ceiling: the head's largest code and gain.
constexpr qint32 kMaxTvgCode = 41414;
constexpr float kMaxGain = 80.0f;

// Null means there is no qint32 behind the field: None, and AutoGain, which is a bool and is
// handled by set and get before they ask here.
qint32* fieldOf(LinkSettings& s, LinkField field)
{
    switch (field) {
    case LinkField::Range:
        return &s.range;
    case LinkField::Gain:
        return &s.gain;
    case LinkField::Absorption:
        return &s.absorption;
    case LinkField::Spreading:
        return &s.spreading;
    case LinkField::TransmitPower:
        return &s.transmitPower;
    case LinkField::PulseLength:
        return &s.pulseLength;
    case LinkField::PoseBaud:
        return &s.poseBaud;
    case LinkField::GgaBaud:
        return &s.ggaBaud;
    case LinkField::ZdaBaud:
        return &s.zdaBaud;
    case LinkField::HeadingBaud:
        return &s.headingBaud;
    case LinkField::VelBaud:
        return &s.velBaud;
    case LinkField::AutoGain:
    case LinkField::None:
        break;
    }
    return nullptr;
}

} // namespace

namespace linkfields {

void set(LinkSettings& s, LinkField field, int value)
{
    if (field == LinkField::AutoGain)
        s.autoGain = value != 0;
    else if (qint32* f = fieldOf(s, field))
        *f = value;
}

int get(const LinkSettings& s, LinkField field)
{
    if (field == LinkField::AutoGain)
        return s.autoGain ? 1 : 0;
    // fieldOf needs a mutable reference, so the lookup runs on a local copy and the caller's
    // settings stay const.
    LinkSettings copy = s;
    const qint32* f = fieldOf(copy, field);
    return f ? *f : 0;
}

} // namespace linkfields

void applyPanelValues(SurveyDatMode* link, const appsettings::PanelValues& v)
{
    applyPanelValues(link->hub, v, PanelUse::Survey);
    link->settings.write([&v](LinkSettings& s) {
        int n = 0;
        const ControlBinding* t = panelbinding::table(&n);
        for (int i = 0; i < n; ++i)
            if (t[i].inFirstCopy && t[i].linkField != LinkField::None)
                linkfields::set(s, t[i].linkField, panelbinding::linkValue(t[i].linkField, v));
        // The ceilings have no row in the binding table, so the loop above can't set them.
        s.maxTvgCode = kMaxTvgCode;
        s.maxGain = kMaxGain;
    });
}
