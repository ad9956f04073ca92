#pragma once
// Playback reader: indexes a ".dat" recording into PingInfo entries and
// hands the index to its own processing hub, which replays the frames.
// Lives on the user-interface thread; the hub runs on hubThread.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTextCodec>
#include <QThread>
#include <QVector>
#include <functional>
#include <memory>

#include "PingRecords.h"

class ProcessData;

class PlayBackDat : public QObject
{
    Q_OBJECT
public:
    explicit PlayBackDat(quint16 udpPort = 1998, const QString& libraryName = QStringLiteral("Zelph"));
    ~PlayBackDat() override;

    PingInfo scratchEntry;
    // Current index; null before the first file. The hub plays its own
    // shared copy, so the next file may replace this one at any time.
    QVector<PingInfo>* pingIndex = nullptr;
    ProcessData* hub = nullptr;
    QThread* hubThread = nullptr;
    // Asks the operator for a file, given the folder to start in; empty
    // when none was chosen. Without one QFile_Open_Dialog opens nothing.
    std::function<QString(const QString& folder)> fileChooser;
    QTextCodec* codec = nullptr;

    QString fileName() const { return fileName_; }
    bool playbackStarted() const { return started_; }
    // Asks the hub to stop, then ends its thread (orderly, waits).
    void stopPlayback();

    // Builds the index of a file without touching any member (used by
    // LoadDebugDataIndex and the benchmark). ok = false when the file cannot
    // be opened or is empty. Damage (a frame whose length words do not lead
    // to "ED>>", junk between frames) is skipped up to the next whole
    // frame; *skippedBytes counts the bytes passed over.
    static QVector<PingInfo> buildIndex(const QString& fileName, bool* ok = nullptr, qint64* skippedBytes = nullptr);

public Q_SLOTS:
    void LoadDebugDataIndex(QString DatFileName);
    // Asks fileChooser for a file in `path`, indexes it and reports it.
    void QFile_Open_Dialog(QString path);
    void SendDatData();

Q_SIGNALS:
    void SendPingInfoVector(QVector<PingInfo>* pingInfoVector, QString FileName);
    void SendFilePath(QString path);
    void SendConnectProcessBarMessage(QString text, int percent);
    void SendTBMessage(QByteArray message);

private:
    std::unique_ptr<QVector<PingInfo>> ownedIndex_;
    QString fileName_;
    bool started_ = false;
};
