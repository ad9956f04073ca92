#pragma once
// Raw recorder: appends every accepted ping frame, unchanged, to a ".dat"
// file (a plain concatenation of frames, nothing in between). Lives on a
// thread of its own and is fed by queued SaveData calls from the link, so
// the link never waits for the disk. A file that grows past the rollover
// limit is closed and recording goes on in a new file named by date and
// time in the same folder.
//
// Failures are not silent: a frame that cannot be stored gives
// "数据保存失败..." with the system's reason and SendSaveDataStatus(false)
// once per run of failures, and the recorder tries again with the next
// frame. A partly written frame is cut off again so the file stays a clean
// sequence of frames. The frames waiting for the disk are bounded
// (admit()): a stalled disk drops frames, counted and reported, instead of
// growing memory without end.
//
// An existing recording is never truncated: a name already holding data
// gives way to the next free name of the rollover sequence. A file deleted
// while recording (checked at least once a second, at every rollover and
// at the close) is reported, its frames count as not saved, and recording
// goes on in a new file of the same folder (made again if it went too),
// starting with the frames written since the last check.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

#include "Guarded.h"

class SaveDebugData : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kRolloverBytes = 3221225472LL; // 3 GiB
    // About four minutes of pings at 300 m.
    static constexpr qint64 kQueueBudgetBytes = 1073741824LL; // 1 GiB

    explicit SaveDebugData(QObject* parent = nullptr);
    ~SaveDebugData() override;

    // Any thread: the file the next recording opens (empty: none).
    void setSavePath(const QString& path);
    QString savePath() const;

    // The next free name of the rollover sequence in `folder`:
    // "yyyyMMdd_hhmmss.dat", then "_1", "_2" ... for names already taken.
    static QString nextFileName(const QString& folder);
    // `path` itself when it is free or empty, else nextFileName of its folder.
    static QString unusedNameFor(const QString& path);

    // Any thread: after the current file (a reconnection), the recording
    // goes on in the next file of the rollover sequence in its folder.
    void requestNextFile();

    // Tests lower the limit; a file is rolled over once it exceeds it.
    void setRolloverBytes(qint64 bytes) { rolloverBytes_.store(bytes); }

    // Any thread: a file is in use (open, or named and to be opened again
    // with the next frame after a failure) until CloseFile.
    bool hasOpenFile() const { return fileOpen_.load(std::memory_order_acquire); }
    // Any thread: closes the file on the recorder's own thread, after the
    // frames already queued to it, so a close never overlaps a write and
    // no queued frame reopens the file afterwards.
    void requestClose();
    QString currentFileName() const;
    qint64 bytesWritten() const { return bytesWritten_.load(); }
    qint64 framesWritten() const { return framesWritten_.load(); }
    // Frames lost, whatever the reason (open, write, queue full).
    qint64 framesNotSaved() const { return framesNotSaved_.load(); }
    // Of those, frames refused because the queue to the disk was full.
    qint64 framesDropped() const { return framesDropped_.load(); }

    // Any thread, before queueing a frame to SaveData: false when the bytes
    // already waiting for the disk leave no room for it. A refused frame is
    // counted and reported; the caller drops it. SaveData gives the room
    // back once it has taken the frame.
    bool admit(qint64 frameBytes);
    qint64 queuedBytes() const { return queuedBytes_.load(); }
    void setQueueBudget(qint64 bytes) { queueBudget_.store(bytes); }

public Q_SLOTS:
    void SaveData(QByteArray frame);
    // On the recorder's thread (or directly when it has none).
    void CloseFile();
    void NextFile();

Q_SIGNALS:
    void SendSaveDataStatus(bool ok);
    void SendTBMessage(QByteArray message);

private:
    bool openCurrent(bool countFrame = true);
    void rollOver();
    void checkDiskSpace(const QString& dir);
    // countFrame = false when nothing was lost yet (a rollover whose new
    // file cannot be opened: the frame before it is stored).
    void failed(const QString& why, bool countFrame = true);
    void succeeded();
    void reportFailure(const QString& why);
    // False when the open file was deleted (then recording moved on).
    bool checkStillThere();
    void fileVanished();
    bool writeRescued();
    void startFile(const QString& name);

    Guarded<QString> savePath_;
    std::unique_ptr<QFile> saveFile;
    Guarded<QString> currentName_;
    std::atomic<qint64> rolloverBytes_ { kRolloverBytes };
    std::atomic<bool> fileOpen_ { false };
    std::atomic<qint64> bytesWritten_ { 0 };
    std::atomic<qint64> framesWritten_ { 0 };
    std::atomic<qint64> framesNotSaved_ { 0 };
    std::atomic<qint64> framesDropped_ { 0 };
    std::atomic<qint64> queuedBytes_ { 0 };
    std::atomic<qint64> queueBudget_ { kQueueBudgetBytes };
    // Set by the first refused frame of a run, cleared by the next admitted
    // one; recovery is reported when that frame is stored.
    std::atomic<bool> dropping_ { false };
    std::atomic<bool> recoveryPending_ { false };
    bool failing_ = false;
    qint64 failedInRun_ = 0;

    // The open file's frames, and how many of them (and bytes) the last
    // identity check found on disk.
    QElapsedTimer sinceCheck_;
    qint64 fileFrames_ = 0;
    qint64 checkedFrames_ = 0;
    qint64 checkedBytes_ = 0;
    // Frames read back from a deleted file, written first into the next.
    QByteArray rescued_;
    qint64 rescuedFrames_ = 0;
    bool remakeFolder_ = false;
};
