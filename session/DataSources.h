#pragma once
// The window's two data sources, either absent: the live survey and the
// playback. The one place that picks the hubs a control reaches and which
// source is active (the live link when there is one, else the playback).

#include <QList>

#include "PanelApply.h"

class PlaybackSession;
class ProcessData;
class QSettings;
class SurveySession;

class DataSources
{
public:
    DataSources(SurveySession* survey, PlaybackSession* playback)
        : survey_(survey)
        , playback_(playback)
    { }

    // Null while there is no link / no player.
    ProcessData* linkHub() const;
    ProcessData* playerHub() const;
    // Null while neither exists.
    ProcessData* activeHub() const;
    bool isLive(const ProcessData* hub) const { return hub && hub == linkHub(); }
    bool any() const { return activeHub() != nullptr; }
    QList<ProcessData*> hubs(HubReach reach = HubReach::AllHubs) const;
    // Pings per second of the active source, 0 without one.
    double pingRate() const;

    // Where a change of a control goes: both hubs by its reach, the link's
    // command fields while a link exists, and `settings`.
    PanelTargets targets(QSettings* settings) const;
    void applyControl(const char* control, const appsettings::PanelValues& v, QSettings* settings) const;

private:
    SurveySession* survey_;
    PlaybackSession* playback_;
};
