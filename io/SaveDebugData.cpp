#include "SaveDebugData.h"

#include "Logging.h"
#include "OperatorMessage.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <algorithm>
#include <sys/stat.h>

namespace {
constexpr qint64 kCheckEveryMs = 1000;
}

SaveDebugData::SaveDebugData(QObject* parent)
    : QObject(parent)
{ }

SaveDebugData::~SaveDebugData()
{
    CloseFile();
}

void SaveDebugData::setSavePath(const QString& path)
{
    savePath_.set(path);
}

QString SaveDebugData::savePath() const
{
    return savePath_.snapshot();
}

QString SaveDebugData::currentFileName() const
{
    return currentName_.snapshot();
}

void SaveDebugData::requestClose()
{
    // Always posted: frames queued before it may not have opened the file yet.
    QMetaObject::invokeMethod(this, &SaveDebugData::CloseFile, Qt::QueuedConnection);
}

void SaveDebugData::requestNextFile()
{
    QMetaObject::invokeMethod(this, &SaveDebugData::NextFile, Qt::QueuedConnection);
}

void SaveDebugData::NextFile()
{
    if (!saveFile || saveFile->fileName().isEmpty())
        return;
    if (saveFile->isOpen() && !checkStillThere())
        return; // already moved on to a new file
    const QString folder = QFileInfo(saveFile->fileName()).absolutePath();
    saveFile->close();
    startFile(nextFileName(folder));
    if (openCurrent(false))
        Q_EMIT SendTBMessage(opmsg::toGbk(QStringLiteral("继续记录数据: ") + saveFile->fileName()));
}

QString SaveDebugData::nextFileName(const QString& folder)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss"));
    const QString base = folder + QDir::separator() + stamp;
    // Two rollovers within a second, or an operator file of the same name,
    // must not truncate a file already written.
    QString name = base + QStringLiteral(".dat");
    for (int k = 1; QFileInfo::exists(name) && k < 1000; ++k)
        name = base + QStringLiteral("_%1.dat").arg(k);
    return name;
}

QString SaveDebugData::unusedNameFor(const QString& path)
{
    const QFileInfo info(path);
    // Only a regular file holds a recording to lose (a device is written as it is).
    if (path.isEmpty() || !info.isFile() || info.size() == 0)
        return path;
    return nextFileName(info.absolutePath());
}

void SaveDebugData::startFile(const QString& name)
{
    saveFile->setFileName(name);
    fileFrames_ = 0;
    checkedFrames_ = 0;
    checkedBytes_ = 0;
}

bool SaveDebugData::checkStillThere()
{
    sinceCheck_.restart();
    struct stat st = {};
    if (::fstat(saveFile->handle(), &st) != 0 || st.st_nlink > 0) {
        // Still linked somewhere (a moved file keeps its frames).
        checkedFrames_ = fileFrames_;
        checkedBytes_ = saveFile->size();
        return true;
    }
    fileVanished();
    return false;
}

void SaveDebugData::fileVanished()
{
    const QString gone = saveFile->fileName();
    // The frames written since the last check are still readable through
    // the open file; the ones before went with it.
    saveFile->seek(checkedBytes_);
    const QByteArray tail = saveFile->readAll();
    const qint64 tailFrames = fileFrames_ - checkedFrames_;
    bytesWritten_.fetch_sub(checkedBytes_ + tail.size());
    framesWritten_.fetch_sub(fileFrames_);
    framesNotSaved_.fetch_add(checkedFrames_);
    qCWarning(lcIo) << "recording deleted:" << gone << checkedFrames_ << "frames lost";
    failed(QStringLiteral("%1 已被删除 (%2 帧丢失)").arg(gone).arg(checkedFrames_), false);
    rescued_ += tail;
    rescuedFrames_ += tailFrames;
    saveFile->close();
    remakeFolder_ = true;
    startFile(nextFileName(QFileInfo(gone).absolutePath()));
    if (openCurrent(false))
        Q_EMIT SendTBMessage(opmsg::toGbk(QStringLiteral("继续记录数据: ") + saveFile->fileName()));
}

// Into the file just opened: the frames saved from a deleted one.
bool SaveDebugData::writeRescued()
{
    if (rescued_.isEmpty())
        return true;
    if (saveFile->write(rescued_) != rescued_.size()) {
        saveFile->resize(0);
        saveFile->seek(0);
        return false;
    }
    bytesWritten_.fetch_add(rescued_.size());
    framesWritten_.fetch_add(rescuedFrames_);
    fileFrames_ += rescuedFrames_;
    rescued_.clear();
    rescuedFrames_ = 0;
    return true;
}

void SaveDebugData::CloseFile()
{
    if (saveFile && saveFile->isOpen())
        checkStillThere();
    if (rescuedFrames_ > 0) {
        framesNotSaved_.fetch_add(rescuedFrames_);
        rescued_.clear();
        rescuedFrames_ = 0;
    }
    remakeFolder_ = false;
    if (saveFile) {
        saveFile->close();
        qCDebug(lcIo) << "recording closed" << saveFile->fileName();
        saveFile.reset();
    }
    currentName_.set(QString());
    fileOpen_.store(false, std::memory_order_release);
    failing_ = false;
    failedInRun_ = 0;
}

bool SaveDebugData::admit(qint64 frameBytes)
{
    const qint64 budget = queueBudget_.load();
    qint64 queued = queuedBytes_.load();
    while (queued + frameBytes <= budget || queued == 0) {
        if (queuedBytes_.compare_exchange_weak(queued, queued + frameBytes)) {
            if (dropping_.exchange(false))
                recoveryPending_.store(true);
            return true;
        }
    }
    framesDropped_.fetch_add(1);
    framesNotSaved_.fetch_add(1);
    if (!dropping_.exchange(true)) {
        // Emitted here, not on the recorder's thread: that thread is the one
        // stuck behind the disk.
        reportFailure(QStringLiteral("%1 bytes still waiting for the disk").arg(queued));
    }
    return false;
}

void SaveDebugData::reportFailure(const QString& why)
{
    qCWarning(lcIo).noquote() << "frame not saved:" << why;
    Q_EMIT SendTBMessage(opmsg::toGbk(QStringLiteral("数据保存失败... ") + why));
    Q_EMIT SendSaveDataStatus(false);
}

void SaveDebugData::failed(const QString& why, bool countFrame)
{
    if (countFrame) {
        framesNotSaved_.fetch_add(1);
        ++failedInRun_;
    }
    if (failing_)
        return;
    failing_ = true;
    reportFailure(why);
}

void SaveDebugData::succeeded()
{
    if (recoveryPending_.exchange(false) && !failing_) {
        qCWarning(lcIo) << "recording resumed after" << framesDropped_.load() << "frames dropped in all";
        Q_EMIT SendSaveDataStatus(true);
    }
    if (!failing_)
        return;
    qCWarning(lcIo) << "recording resumed after" << failedInRun_ << "frames not saved";
    failing_ = false;
    failedInRun_ = 0;
    Q_EMIT SendSaveDataStatus(true);
}

// Opens the named file object when it is not open yet. Nothing has been
// written to a file that failed to open, so truncating it on a retry loses
// nothing.
bool SaveDebugData::openCurrent(bool countFrame)
{
    if (saveFile->isOpen())
        return true;
    if (remakeFolder_)
        QDir().mkpath(QFileInfo(saveFile->fileName()).absolutePath());
    // Read and write: a deleted file's last frames are read back from it.
    if (!saveFile->open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered)) {
        failed(saveFile->fileName() + QStringLiteral(": ") + saveFile->errorString(), countFrame);
        return false;
    }
    if (!writeRescued()) {
        const QString why = saveFile->errorString();
        saveFile->close();
        failed(saveFile->fileName() + QStringLiteral(": ") + why, countFrame);
        return false;
    }
    remakeFolder_ = false;
    sinceCheck_.start();
    currentName_.set(saveFile->fileName());
    qCDebug(lcIo) << "recording to" << saveFile->fileName();
    return true;
}

void SaveDebugData::SaveData(QByteArray frame)
{
    // Give back the room admit() reserved (frames handed in directly had none).
    qint64 queued = queuedBytes_.load();
    while (queued > 0 && !queuedBytes_.compare_exchange_weak(queued, std::max<qint64>(0, queued - frame.size()))) { }
    if (frame.isEmpty())
        return;
    if (!saveFile)
        saveFile = std::make_unique<QFile>();
    if (saveFile->fileName().isEmpty()) {
        const QString path = savePath_.snapshot();
        if (path.isEmpty()) {
            failed(QStringLiteral("no file name"));
            return;
        }
        // Never over an earlier recording.
        const QString name = unusedNameFor(path);
        if (name != path)
            Q_EMIT SendTBMessage(opmsg::toGbk(QStringLiteral("数据文件已存在,不覆盖: %1 ;记录到: %2").arg(path, name)));
        startFile(name);
        fileOpen_.store(true, std::memory_order_release);
    }
    if (saveFile->isOpen() && sinceCheck_.elapsed() >= kCheckEveryMs)
        checkStillThere();
    if (!openCurrent())
        return;

    const qint64 before = saveFile->size();
    qint64 n = saveFile->write(frame);
    // A short write (the disk filled up during it) carries no error; writing
    // the rest either completes the frame or gets the system's reason.
    if (n >= 0 && n < frame.size() && saveFile->error() == QFileDevice::NoError
        && saveFile->write(frame.constData() + n, frame.size() - n) == frame.size() - n)
        n = frame.size();
    if (n != frame.size()) {
        const QString why = saveFile->errorString();
        // Keep the file a clean sequence of whole frames.
        if (n > 0 || saveFile->size() != before) {
            saveFile->resize(before);
            saveFile->seek(before);
        }
        failed(saveFile->fileName() + QStringLiteral(": ") + why);
        return;
    }
    bytesWritten_.fetch_add(n);
    framesWritten_.fetch_add(1);
    ++fileFrames_;
    succeeded();

    if (saveFile->size() > rolloverBytes_.load() && checkStillThere())
        rollOver();
}

void SaveDebugData::rollOver()
{
    // The folder of the file just filled: the folder of savePath, where
    // every earlier rollover went too.
    const QString dir = QFileInfo(saveFile->fileName()).absolutePath();
    const QString name = nextFileName(dir);
    saveFile->close();
    qCDebug(lcIo) << "rollover to" << name;
    startFile(name);
    // The frame that filled the old file is stored: a failed open loses
    // nothing yet, the next frame tries again and is counted if lost. The
    // disk check must not turn the indicator back on over the failure.
    if (openCurrent(false))
        checkDiskSpace(dir);
}

void SaveDebugData::checkDiskSpace(const QString& dir)
{
    const QStorageInfo storage(dir);
    if (!storage.isValid() || !storage.isReady() || storage.bytesTotal() <= 0) {
        Q_EMIT SendTBMessage(opmsg::toGbk(QStringLiteral("Acquire Disk Space Failed...")));
        return;
    }
    const double freeShare = double(storage.bytesAvailable()) / double(storage.bytesTotal());
    Q_EMIT SendSaveDataStatus(freeShare > 0.05);
}
