#include "PlayBackDat.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>

#include "ByteIO.h"
#include "Logging.h"
#include "OperatorMessage.h"
#include "ProcessData.h"

PlayBackDat::PlayBackDat(quint16 udpPort, const QString& libraryName)
    : codec(QTextCodec::codecForName("GBK"))
{
    registerPingRecordTypes();
    hub = new ProcessData(udpPort, nullptr, libraryName);
    hubThread = new QThread(this);
    hub->moveToThread(hubThread);
}

PlayBackDat::~PlayBackDat()
{
    stopPlayback();
    // The hub's thread has ended: destroy it here, which releases the
    // detection library once.
    delete hub;
    hub = nullptr;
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

namespace {

// Reads the frames of a recording by their length words, like the link
// cuts the stream: a frame counts when "<<ST" starts it, its length words
// are what a frame can hold and "ED>>" ends it where they say.
class FrameScanner
{
public:
    enum class Kind { Frame, CutFrame, Damage };

    FrameScanner(QFile& file, qint64 size)
        : file_(file)
        , size_(size)
    { }

    // What starts at s; for a frame, its length words and its end.
    Kind at(qint64 s, qint32* l1, qint32* l2, qint64* end)
    {
        char head[frame::kSonarPart];
        if (!read(s, head, sizeof head) || std::memcmp(head, frame::kStartMark, frame::kMarkBytes) != 0)
            return Kind::Damage;
        std::memcpy(l1, head + frame::kSonarLength, 4);
        if (*l1 <= 0 || *l1 > frame::kMaxSonarBytes)
            return Kind::Damage;
        if (!read(frame::senorLengthOffset(s + *l1), reinterpret_cast<char*>(l2), 4) || *l2 < 0
            || *l2 > frame::kMaxSenorBytes)
            return Kind::Damage;
        *end = s + frame::length(*l1, *l2);
        if (*end > size_)
            return Kind::CutFrame;
        char mark[frame::kMarkBytes];
        if (!read(*end - frame::kMarkBytes, mark, sizeof mark)
            || std::memcmp(mark, frame::kEndMark, frame::kMarkBytes) != 0)
            return Kind::Damage;
        return Kind::Frame;
    }

    // The next whole frame at or after `from`, or -1. *cut gets the first
    // frame cut by the end of the file met on the way, unless already set.
    qint64 nextFrame(qint64 from, qint64* cut)
    {
        constexpr qint64 kChunk = 1 << 20;
        QByteArray chunk;
        for (qint64 base = from; base < size_; base += kChunk) {
            const qint64 n = std::min(kChunk + frame::kMarkBytes - 1, size_ - base);
            chunk.resize(int(n));
            if (!read(base, chunk.data(), n))
                return -1;
            for (int k = chunk.indexOf(frame::kStartMark); k >= 0 && k < kChunk;
                 k = chunk.indexOf(frame::kStartMark, k + 1)) {
                qint32 l1 = 0, l2 = 0;
                qint64 end = 0;
                const Kind kind = at(base + k, &l1, &l2, &end);
                if (kind == Kind::Frame)
                    return base + k;
                if (kind == Kind::CutFrame && *cut < 0)
                    *cut = base + k;
            }
        }
        return -1;
    }

private:
    bool read(qint64 at, char* dst, qint64 n)
    {
        return at >= 0 && at <= size_ - n && file_.seek(at) && file_.read(dst, n) == n;
    }

    QFile& file_;
    qint64 size_;
};

} // namespace

QVector<PingInfo> PlayBackDat::buildIndex(const QString& fileName, bool* ok, qint64* skippedBytes)
{
    QVector<PingInfo> index;
    if (skippedBytes)
        *skippedBytes = 0;
    QFile file(QString::fromLocal8Bit(fileName.toLocal8Bit()));
    // Unbuffered: a few words per frame, not a buffer's worth.
    const bool opened = file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    const qint64 size = opened ? file.size() : 0;
    if (ok)
        *ok = opened && size > 0;
    if (!opened || size <= 0)
        return index;

    FrameScanner scan(file, size);
    qint64 skipped = 0;
    auto append = [&index, &scan](qint64 s) {
        qint32 l1 = 0, l2 = 0;
        qint64 end = 0;
        scan.at(s, &l1, &l2, &end);
        PingInfo e;
        e.index = index.size();
        e.sensorBytes = l2;
        e.fileOffset = s;
        e.frameBytes = int(qint64(l1) + qint64(l2) + frame::kPlaybackOverhead);
        e.beamBytes = l1;
        index.append(e);
        return end;
    };

    // 64-bit positions: corrupt length words must not wrap around. Only
    // damaged stretches are scanned; whole frames cost two reads each.
    qint64 s = 0;
    while (s < size) {
        qint32 l1 = 0, l2 = 0;
        qint64 end = 0;
        const FrameScanner::Kind kind = scan.at(s, &l1, &l2, &end);
        if (kind == FrameScanner::Kind::Frame) {
            s = append(s);
            continue;
        }
        // Damage, or a frame cut by the end of the file: a whole frame
        // further on means damage; else the cut frame is the last one.
        qint64 cut = kind == FrameScanner::Kind::CutFrame ? s : -1;
        const qint64 next = scan.nextFrame(s + 1, &cut);
        if (next >= 0) {
            skipped += next - s;
            s = next;
            continue;
        }
        if (cut >= 0) {
            skipped += cut - s;
            append(cut);
        } else {
            skipped += size - s;
        }
        break;
    }
    if (skippedBytes)
        *skippedBytes = skipped;
    return index;
}

void PlayBackDat::LoadDebugDataIndex(QString DatFileName)
{
    Q_EMIT SendConnectProcessBarMessage(QStringLiteral("数据开始解析..."), 40);
    bool ok = false;
    qint64 skipped = 0;
    QVector<PingInfo> index = buildIndex(DatFileName, &ok, &skipped);
    if (!ok) {
        qCWarning(lcIo) << "cannot index" << DatFileName;
        return; // the previous index stays
    }
    if (skipped > 0) {
        qCWarning(lcIo) << DatFileName << ":" << skipped << "damaged bytes skipped";
        Q_EMIT SendTBMessage(opmsg::toGbk(QStringLiteral("数据错误... 跳过 %1 字节").arg(skipped)));
    }
    ownedIndex_ = std::make_unique<QVector<PingInfo>>(std::move(index));
    pingIndex = ownedIndex_.get();
    fileName_ = DatFileName;
    qCDebug(lcIo) << "indexed" << DatFileName << pingIndex->size() << "frames";
}

void PlayBackDat::QFile_Open_Dialog(QString path)
{
    const QString name = fileChooser ? fileChooser(path) : QString();
    if (name.isEmpty())
        return;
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
    const QString name = fileName_;
    // The hub plays its own copy and drops a playback queued before a stop
    // that its thread never reached.
    hub->queuePlayback(pingIndex ? *pingIndex : QVector<PingInfo>(), name);
    Q_EMIT SendPingInfoVector(pingIndex, name);
}
