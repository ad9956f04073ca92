// The playback index over arbitrary ".dat" contents. Always: no fault, and
// every entry describes the length words the file holds at its offset, in
// file order, without overlap: entry i has index i, a frame of
// L1 + L2 + 52 bytes from fileOffset, frameBytes = L1 + L2 + 48.
#include <fuzzer/FuzzedDataProvider.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <limits>

#include "ByteIO.h"
#include "FuzzCheck.h"
#include "PlayBackDat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static const QString name = QDir(dir.path()).filePath(QStringLiteral("fuzz.dat"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    {
        QFile f(name);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(f.write(bytes) == bytes.size());
    }
    bool ok = false;
    const QVector<PingInfo> index = PlayBackDat::buildIndex(name, &ok);
    FUZZ_CHECK(ok == (size > 0));
    qint64 end = 0;
    for (int i = 0; i < index.size(); ++i) {
        const PingInfo& e = index[i];
        FUZZ_CHECK(e.index == i);
        FUZZ_CHECK(e.fileOffset >= end);
        FUZZ_CHECK(e.fileOffset < bytes.size());
        FUZZ_CHECK(e.beamBytes > 0 && e.sensorBytes >= 0);
        FUZZ_CHECK(le::read<qint32>(bytes, e.fileOffset + frame::kSonarLength, -1) == e.beamBytes);
        FUZZ_CHECK(le::read<qint32>(bytes, e.fileOffset + frame::senorLengthOffset(e.beamBytes), -1) == e.sensorBytes);
        const qint64 frameBytes = qint64(e.beamBytes) + e.sensorBytes + frame::kPlaybackOverhead;
        FUZZ_CHECK(e.frameBytes == std::min<qint64>(frameBytes, std::numeric_limits<qint32>::max()));
        end = e.fileOffset + frame::length(e.beamBytes, e.sensorBytes);
    }
    return 0;
}
