/*
 * Finds the processing hubs of the survey and playback sessions, either of which may be absent,
 * and passes them to panelbinding, which picks the hubs for a given reach and applies panel
 * controls to them.
 */
#include "DataSources.h"

#include "PlaybackSession.h"
#include "SurveySession.h"

ProcessData* DataSources::linkHub() const
{
    return survey_ ? survey_->hub() : nullptr;
}

ProcessData* DataSources::playerHub() const
{
    return playback_ ? playback_->hub() : nullptr;
}

ProcessData* DataSources::activeHub() const
{
    return hubs(HubReach::ActiveHub).value(0, nullptr);
}

QList<ProcessData*> DataSources::hubs(HubReach reach) const
{
    return panelbinding::hubsFor(reach, linkHub(), playerHub());
}

double DataSources::pingRate() const
{
    // A survey hub takes precedence, even when playback has one too.
    if (linkHub())
        return survey_->pingRate();
    return playerHub() ? playback_->pingRate() : 0.0;
}

PanelTargets DataSources::targets(QSettings* settings) const
{
    PanelTargets to;
    to.linkHub = linkHub();
    to.playerHub = playerHub();
    if (survey_ && survey_->hasLink()) {
        // The lambda holds the session pointer itself, so the returned targets must not be used
        // after that session is gone.
        SurveySession* s = survey_;
        to.link = [s](LinkField field, int value) { s->setLinkField(field, value); };
    }
    to.settings = settings;
    return to;
}

void DataSources::applyControl(const char* control, const appsettings::PanelValues& v, QSettings* settings) const
{
    panelbinding::applyControl(control, v, targets(settings));
}
