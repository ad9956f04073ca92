// Writes the seed corpus of the fuzz targets: frames and a ".dat" from the
// simulator, the console's own commands, sensor blocks as the head forwards
// them. Run once after a format change: fuzz_make_seeds <tests/fuzz/corpus>.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <cstdio>

#include "HeadCommands.h"
#include "HeadModel.h"
#include "LinkCommands.h"
#include "SensorBlockWriter.h"

namespace {
bool write(const QString& dir, const QString& name, const QByteArray& bytes)
{
    QDir().mkpath(dir);
    QFile f(QDir(dir).filePath(name));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray senorBlock(int i)
{
    SensorBlockWriter w;
    SensorTimeTag tag;
    tag.ppsCount = i;
    tag.ppsMillisecond = 100 + i;
    const QDateTime at = QDateTime(QDate(2026, 12, 21), QTime(1, 2, 3), Qt::UTC).addSecs(i);
    w.addRecord(SensorBlockWriter::DateTime, tag, SensorBlockWriter::zda(at));
    w.addRecord(SensorBlockWriter::PositionPort1, tag,
        SensorBlockWriter::gga(TimeOfDay::fromQTime(at.time()), 30.5, 122.25, 4, 14, 0.7, 3.0, 8.0));
    w.addRecord(SensorBlockWriter::PositionPort2, tag, SensorBlockWriter::hdt(45.0 + i));
    w.addRecord(SensorBlockWriter::Motion, tag, SensorBlockWriter::tss1(0.1, 1.5, -0.5));
    w.addRecord(SensorBlockWriter::SoundVelocity, tag, SensorBlockWriter::soundVelocity(1501.5));
    return w.block();
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds <corpus folder>\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    bool ok = true;

    // Two frames of a 1 m head: a stream and a short ".dat".
    sim::SimOptions o;
    o.range = 1;
    o.depthM = 0.8;
    sim::SimulatedHead head(o);
    const QByteArray dat = head.nextPing().frame + head.nextPing().frame;
    ok &= write(root + "/frameassembler", QStringLiteral("two_frames"), dat);
    ok &= write(root + "/frameassembler", QStringLiteral("reply_and_frames"),
        sim::buildVersionReply(sim::HeadVersions()) + dat);
    ok &= write(root + "/playbackindex", QStringLiteral("two_frames.dat"), dat);
    ok &= write(root + "/playbackindex", QStringLiteral("truncated.dat"), dat.left(dat.size() - 100));

    // Several whole frames in a row, so runs start past the first frame
    // boundaries: a repeat, a version reply between frames, and the end
    // cut off, as a stream and as a ".dat".
    {
        QByteArray many;
        QByteArray last;
        for (int i = 0; i < 8; ++i) {
            last = head.nextPing().frame;
            many += last;
            if (i == 3)
                many += last;
            if (i == 5)
                many += sim::buildVersionReply(sim::HeadVersions());
        }
        ok &= write(root + "/frameassembler", QStringLiteral("many_frames"), many);
        ok &= write(root + "/frameassembler", QStringLiteral("many_frames_cut"), many.left(many.size() - 5000));
        QByteArray recording;
        for (int i = 0; i < 8; ++i)
            recording += head.nextPing().frame;
        ok &= write(root + "/playbackindex", QStringLiteral("many_frames.dat"), recording);
        ok &= write(
            root + "/playbackindex", QStringLiteral("many_frames_cut.dat"), recording.left(recording.size() - 5000));
    }

    // Commands as the console sends them.
    LinkSettings s;
    const QByteArray session = linkcmd::senorCommand(s) + linkcmd::sonarCommand(s, QVector<quint16>(600, 1000))
        + linkcmd::beginBeamDataCommand() + linkcmd::okBeamDataCommand() + linkcmd::endBeamDataCommand();
    ok &= write(root + "/headcommands", QStringLiteral("session"), session);

    for (int i = 1; i <= 2; ++i)
        ok &= write(root + "/sensorblock", QStringLiteral("block_%1").arg(i), senorBlock(i));

    // Beam data of a 2 m ping.
    {
        sim::SimOptions deeper = o;
        deeper.range = 2;
        deeper.depthM = 1.5;
        sim::SimulatedHead twoMetres(deeper);
        const QByteArray f = twoMetres.nextPing().frame;
        ok &= write(root + "/detector", QStringLiteral("ping_2m"), f.mid(42, 2 * 13568));
    }
    if (!ok)
        std::fprintf(stderr, "fuzz_make_seeds: cannot write into %s\n", argv[1]);
    return ok ? 0 : 1;
}
