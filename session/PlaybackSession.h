#pragma once
// One playback at a time: the reader of ".dat" recordings with its hub on
// a thread of its own, made at the first open and kept. Open, play, pause,
// speed and stop go through here; the outcome comes back as state changes,
// every worker's operator message through message().

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

#include "ProcessData.h"

class PingObserver;
class PlayBackDat;

class PlaybackSession : public QObject
{
    Q_OBJECT
public:
    enum class State {
        Empty,  // no file with pings
        Loaded, // a file is indexed, not started
        Playing,
        Paused,
        Finished // played to its end; play() starts it again
    };
    Q_ENUM(State)

    // Playback speeds: multiples of the recorded ping rate, or as fast as
    // the file can be decoded.
    static constexpr double kRealTime = 1.0;
    static constexpr double kAsFastAsPossible = 0.0;

    explicit PlaybackSession(quint16 exportPort = ProcessData::kDefaultUdpPort, QObject* parent = nullptr,
        const QString& libraryName = QStringLiteral("Zelph"));
    ~PlaybackSession() override;

    // Makes the reader (once) and returns it.
    PlayBackDat* player();
    bool hasPlayer() const { return player_ != nullptr; }
    ProcessData* hub() const;
    // Every ping the hub detects also goes to `observer`, on the hub's
    // thread, now and for the reader made later (null: none). It must
    // outlive the session or be unset first.
    void setPingObserver(PingObserver* observer);

    // Asks for a file (the chooser, given the folder to start in), stops
    // the playback under way and indexes the file. True when it has pings.
    void setFileChooser(std::function<QString(const QString& folder)> chooser);
    bool openFromFolder(const QString& folder);
    // The same for a named file.
    bool open(const QString& file);
    int pingCount() const;
    // Some file could be read and indexed (with pings or without); an
    // unreadable file leaves the index of the one before.
    bool hasIndex() const;

    // Starts the file from its first ping (Loaded, Finished) or resumes it.
    bool play();
    void pause();
    // Ends the playback under way and its thread; the file stays loaded.
    void stop();
    // 1 real time, 2, 5, 10 faster, 0 as fast as possible (any time).
    void setSpeed(double factor);
    double speed() const { return speed_; }

    State state() const { return state_; }

    // The file loaded last (empty before any).
    QString fileName() const;
    double pingRate() const;

Q_SIGNALS:
    // GBK text from the reader, its hub and the hub's decoders.
    void message(QByteArray gbk);
    void stateChanged(PlaybackSession::State state);

private:
    void setState(State s);
    void finished();
    bool afterOpen();

    quint16 exportPort_;
    QString libraryName_;
    PlayBackDat* player_ = nullptr;
    PingObserver* observer_ = nullptr;
    std::function<QString(const QString&)> chooser_;
    State state_ = State::Empty;
    double speed_ = kAsFastAsPossible;
    bool stopping_ = false;
};
