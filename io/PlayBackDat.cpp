#include "PlayBackDat.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <limits>

#include "ByteIO.h"
#include "Logging.h"
#include "OperatorMessage.h"
#include "ProcessData.h"

PlayBackDat::PlayBackDat(quint16 udpPort, const QString& libraryName) : codec(QTextCodec::codecForName("GBK"))
{
    registerPingRecordTypes();
    hub = new ProcessData(udpPort, nullptr, libraryName);
    hubThread = new QThread(this);
    hub->moveToThread(hubThread);
    connect(this, &PlayBackDat::SendPingInfoVector, hub, &ProcessData::PlayDebugData, Qt::QueuedConnection);
}

PlayBackDat::~PlayBackDat()
{
    stopPlayback();
    // The hub's thread has ended: destroy it here, which releases the
    // detection library once.
    delete hub;
    hub = nullptr;
    delete fileDialog.data();
}

void PlayBackDat::stopPlayback()
{
    if (!hub || !hubThread)
        return;
    hub->stopPlayback();
    if (hubThread->isRunning()) {
        hubThread->requestInterruption();
        hubThread->quit();
        hubThread->wait();
    }
    started_ = false;
}

QVector<PingInfo> PlayBackDat::buildIndex(const QString& fileName, bool* ok)
{
    QVector<PingInfo> index;
    QFile file(QString::fromLocal8Bit(fileName.toLocal8Bit()));
    const bool opened = file.open(QIODevice::ReadOnly);
    const qint64 size = opened ? file.size() : 0;
    if (ok)
        *ok = opened && size > 0;
    if (!opened || size <= 0)
        return index;

    auto readI32 = [&file, size](qint64 at, qint32* v) {
        if (at < 0 || at > size - 4 || !file.seek(at))
            return false;
        return file.read(reinterpret_cast<char*>(v), 4) == 4;
    };

    // 64-bit positions: corrupt length words must not wrap around.
    qint64 s = 0;
    while (s < size) {
        qint32 l1 = 0;
        if (!readI32(s + frame::kSonarLength, &l1) || l1 <= 0)
            break;
        qint32 l2 = 0;
        if (!readI32(frame::senorLengthOffset(s + l1), &l2) || l2 < 0)
            break;
        PingInfo e;
        e.index = index.size();
        e.sensorBytes = l2;
        e.fileOffset = s;
        const qint64 frameBytes = qint64(l1) + qint64(l2) + frame::kPlaybackOverhead;
        e.frameBytes = int(std::min<qint64>(frameBytes, std::numeric_limits<qint32>::max()));
        e.beamBytes = l1;
        index.append(e);
        s += frame::length(l1, l2);
    }
    return index;
}

void PlayBackDat::LoadDebugDataIndex(QString DatFileName)
{
    Q_EMIT SendConnectProcessBarMessage(QStringLiteral("数据开始解析..."), 40);
    bool ok = false;
    QVector<PingInfo> index = buildIndex(DatFileName, &ok);
    if (!ok) {
        qCWarning(lcIo) << "cannot index" << DatFileName;
        return; // the previous index stays
    }
    // The index before stays alive one more file, in case a hub still holds it.
    previousIndex_ = std::move(ownedIndex_);
    ownedIndex_ = std::make_unique<QVector<PingInfo>>(std::move(index));
    pingIndex = ownedIndex_.get();
    fileName_ = DatFileName;
    qCDebug(lcIo) << "indexed" << DatFileName << pingIndex->size() << "frames";
}

void PlayBackDat::QFile_Open_Dialog(QString path)
{
    dialogResult = 0;
    delete fileDialog.data();
    fileDialog = new QFileDialog(nullptr);
    fileDialog->setDirectory(path);
    fileDialog->setViewMode(QFileDialog::Detail);
    fileDialog->setWindowTitle(tr("Zelph6530 Data"));
    fileDialog->setNameFilter(QStringLiteral("*.dat"));
    fileDialog->setFileMode(QFileDialog::ExistingFile);
    if (fileDialog->exec() != QDialog::Accepted || fileDialog->selectedFiles().isEmpty())
        return;
    dialogResult = 1;
    const QString name = fileDialog->selectedFiles().first();
    Q_EMIT SendConnectProcessBarMessage(QStringLiteral("数据打开成功..."), 20);
    LoadDebugDataIndex(name);
    Q_EMIT SendTBMessage(opmsg::toGbk(QStringLiteral("已打开数据: ") + name));
    if (pingIndex)
        Q_EMIT SendTBMessage(
            opmsg::toGbk(QStringLiteral("共") + QString::number(pingIndex->size()) + QStringLiteral("Ping数据")));
    Q_EMIT SendFilePath(QFileInfo(name).absolutePath());
}

void PlayBackDat::SendDatData()
{
    if (!hubThread->isRunning())
        hubThread->start(QThread::InheritPriority);
    started_ = true;
    QString name = fileName_;
    if (fileDialog && !fileDialog->selectedFiles().isEmpty() && fileName_.isEmpty())
        name = fileDialog->selectedFiles().first();
    Q_EMIT SendPingInfoVector(pingIndex, name);
}
