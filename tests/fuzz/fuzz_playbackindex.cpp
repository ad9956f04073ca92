// The playback index over arbitrary ".dat" contents. Always: no fault, and
// the index accounts for the whole file: entry i has index i and describes a
// frame the file holds at its offset ("<<ST", its L1 and L2 within the frame
// caps, "ED>>" where they say; only the last may be cut by the end of the
// file), in file order without overlap, frameBytes = L1 + L2 + 48; the bytes
// between them are exactly the bytes reported skipped.
#include <fuzzer/FuzzedDataProvider.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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
    qint64 skipped = -1;
    const QVector<PingInfo> index = PlayBackDat::buildIndex(name, &ok, &skipped);
    FUZZ_CHECK(ok == (size > 0));
    qint64 end = 0, covered = 0;
    for (int i = 0; i < index.size(); ++i) {
        const PingInfo& e = index[i];
        FUZZ_CHECK(e.index == i);
        FUZZ_CHECK(e.fileOffset >= end);
        FUZZ_CHECK(bytes.mid(int(e.fileOffset), 4) == frame::kStartMark);
        FUZZ_CHECK(e.beamBytes > 0 && e.beamBytes <= frame::kMaxSonarBytes);
        FUZZ_CHECK(e.sensorBytes >= 0 && e.sensorBytes <= frame::kMaxSenorBytes);
        FUZZ_CHECK(le::read<qint32>(bytes, e.fileOffset + frame::kSonarLength, -1) == e.beamBytes);
        FUZZ_CHECK(le::read<qint32>(bytes, e.fileOffset + frame::senorLengthOffset(e.beamBytes), -1) == e.sensorBytes);
        FUZZ_CHECK(e.frameBytes == qint64(e.beamBytes) + e.sensorBytes + frame::kPlaybackOverhead);
        end = e.fileOffset + frame::length(e.beamBytes, e.sensorBytes);
        if (end <= bytes.size())
            FUZZ_CHECK(bytes.mid(int(end - 4), 4) == frame::kEndMark);
        else
            FUZZ_CHECK(i == index.size() - 1);
        covered += std::min<qint64>(end, bytes.size()) - e.fileOffset;
    }
    FUZZ_CHECK(skipped >= 0 && covered + skipped == bytes.size());
    return 0;
}
