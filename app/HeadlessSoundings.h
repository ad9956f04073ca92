#pragma once
// Soundings and grid of the headless modes: settings from config.ini and
// the command line, the observer on a hub, the summary at the end.

#include <QSettings>
#include <memory>

#include "CommandLine.h"
#include "SoundingOutput.h"

class ProcessSonarData;

struct SoundingsRun
{
    soundings::GeoreferenceSettings geo;
    soundings::SoundingOutput output;
    std::unique_ptr<soundings::HubSoundings> observer;
};

bool wantsSoundings(const ConsoleOptions& options);
// Reads installation, zone and profile, opens the CSV. Prints and returns
// false on a fault.
bool startSoundings(const ConsoleOptions& options, const QSettings& config, SoundingsRun* run);
// Closes the CSV, writes the grid, prints the summary; false on a fault.
bool finishSoundings(const ConsoleOptions& options, SoundingsRun* run);

// The playback window's detection values (HeadlessReplay.cpp), shared by
// the playback hub and the parallel workers.
void applyPlaybackDecoderValues(ProcessSonarData* decoder, const QSettings& config);
bool playbackAutoVelocity(const QSettings& config);
