/*
 * Carries one reader through a small state machine. Opening a file first stops the playback, then
 * lets the reader index it, and the ping count decides between Loaded and Empty. Playing and
 * pausing work through the hub's paused flag, and the hub's end notice moves the state to
 * Finished. Speed, observer and chooser are held here as well, so they can be set before the
 * reader exists.
 */
#include "PlaybackSession.h"

#include <QCoreApplication>
#include <QThread>

#include "PlayBackDat.h"
#include "ProcessSenorData.h"
#include "ProcessSonarData.h"

PlaybackSession::PlaybackSession(quint16 exportPort, QObject* parent, const QString& libraryName)
    : QObject(parent)
    , exportPort_(exportPort)
    , libraryName_(libraryName)
{ }

PlaybackSession::~PlaybackSession()
{
    if (player_)
        player_->stopPlayback();
    delete player_;
}

PlayBackDat* PlaybackSession::player()
{
    if (player_)
        return player_;
    player_ = new PlayBackDat(exportPort_, libraryName_);
    ProcessData* h = player_->hub;
    // The speed and the observer may have been set before there was a hub to take them; the
    // setters then only stored them.
    h->setPlaybackSpeed(speed_);
    h->setPingObserver(observer_);
    connect(player_, &PlayBackDat::SendTBMessage, this, &PlaybackSession::message);
    connect(h, &ProcessData::SendTBMessage, this, &PlaybackSession::message);
    connect(h->senorDecoder, &ProcessSenorData::SendTBMessage, this, &PlaybackSession::message);
    connect(h->sonarDecoder, &ProcessSonarData::SendTBMessage, this, &PlaybackSession::message);
    connect(h, &ProcessData::PlaybackFinished, this, &PlaybackSession::finished);
    // The chooser is looked up at each call, so one set after the reader was made still takes
    // effect. Without one the reader gets an empty name.
    player_->fileChooser = [this](const QString& folder) { return chooser_ ? chooser_(folder) : QString(); };
    return player_;
}

ProcessData* PlaybackSession::hub() const
{
    return player_ ? player_->hub : nullptr;
}

void PlaybackSession::setPingObserver(PingObserver* observer)
{
    observer_ = observer;
    if (player_)
        player_->hub->setPingObserver(observer);
}

void PlaybackSession::setFileChooser(std::function<QString(const QString&)> chooser)
{
    chooser_ = std::move(chooser);
}

int PlaybackSession::pingCount() const
{
    return hasIndex() ? player_->pingIndex->size() : 0;
}

bool PlaybackSession::hasIndex() const
{
    return player_ && player_->pingIndex;
}

bool PlaybackSession::openFromFolder(const QString& folder)
{
    stop();
    player()->QFile_Open_Dialog(folder);
    return afterOpen();
}

bool PlaybackSession::open(const QString& file)
{
    stop();
    player()->LoadDebugDataIndex(file);
    return afterOpen();
}

bool PlaybackSession::afterOpen()
{
    // A file that could not be read leaves the previous index in place.
    const bool ok = pingCount() > 0;
    // Opening a second file while Loaded emits nothing, because setState() drops an unchanged
    // state; the return value tells the caller.
    setState(ok ? State::Loaded : State::Empty);
    return ok;
}

bool PlaybackSession::play()
{
    switch (state_) {
    case State::Empty:
        return false;
    case State::Playing:
        return true;
    case State::Paused:
        player_->hub->paused.store(false);
        setState(State::Playing);
        return true;
    case State::Loaded:
    case State::Finished:
        break;
    }
    player_->hub->paused.store(false);
    // Playing is set before the reader starts, since finished() drops an end notice that arrives
    // in Loaded or Finished.
    setState(State::Playing);
    player_->SendDatData();
    return true;
}

void PlaybackSession::pause()
{
    if (state_ != State::Playing)
        return;
    player_->hub->paused.store(true);
    setState(State::Paused);
}

void PlaybackSession::stop()
{
    if (!player_)
        return;
    player_->hub->paused.store(true);
    const bool wasRunning = state_ == State::Playing || state_ == State::Paused;
    player_->stopPlayback();
    player_->hub->paused.store(false);
    // The end notices of the stopped playback are queued to us by now: take
    // them here, so they cannot mark the next file as played.
    stopping_ = true;
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    stopping_ = false;
    // Empty stays Empty: there are no pings to go back to.
    if (wasRunning || state_ == State::Finished)
        setState(State::Loaded);
}

void PlaybackSession::setSpeed(double factor)
{
    // Zero, negative and NaN factors fail the comparison and become as fast as possible: -2 is
    // stored as 0.
    speed_ = factor > 0.0 ? factor : kAsFastAsPossible;
    if (player_)
        player_->hub->setPlaybackSpeed(speed_);
}

void PlaybackSession::finished()
{
    // Paused counts too: the end notice may already be on its way when pause() is called.
    if (stopping_ || (state_ != State::Playing && state_ != State::Paused))
        return;
    player_->hub->paused.store(false);
    setState(State::Finished);
}

void PlaybackSession::setState(State s)
{
    if (s == state_)
        return;
    // Stored before the signal, so a slot that asks state() gets the new value.
    state_ = s;
    Q_EMIT stateChanged(s);
}

QString PlaybackSession::fileName() const
{
    return player_ ? player_->fileName() : QString();
}

double PlaybackSession::pingRate() const
{
    return player_ ? player_->hub->pingRate() : 0.0;
}
