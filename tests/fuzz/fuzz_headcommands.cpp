// The simulator's command parser over arbitrary console bytes. Always: no
// fault; the same commands whichever way the bytes are cut into reads; each
// command is the marker's kind and length and lies in the input in order;
// decoded parameter and upgrade commands keep their documented limits.
#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <vector>

#include "FuzzCheck.h"
#include "HeadCommands.h"

namespace {
// Feeds the bytes to a fresh parser in pieces and gathers the commands of all the calls. With no
// cuts the input goes in whole; otherwise the sizes repeat in a cycle, so cuts of 3 and 5 on 10
// bytes give reads of 3, 5 and 2. Each size must be at least 1, or the loop would not advance.
QVector<sim::HeadCommand> feedCut(const QByteArray& bytes, const std::vector<int>& cuts, int* pending)
{
    sim::CommandParser p;
    QVector<sim::HeadCommand> out;
    int at = 0;
    for (size_t k = 0; at < bytes.size(); ++k) {
        const int n = std::min(cuts.empty() ? bytes.size() : cuts[k % cuts.size()], bytes.size() - at);
        out += p.feed(bytes.mid(at, n));
        at += n;
    }
    // The problem list is taken and dropped: the two runs are compared by commands and leftover
    // bytes only.
    p.takeProblems();
    *pending = p.pendingBytes();
    return out;
}

bool sameCommands(const QVector<sim::HeadCommand>& a, const QVector<sim::HeadCommand>& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].bytes != b[i].bytes)
            return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    std::vector<int> cuts;
    const int n = in.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < n; ++i)
        cuts.push_back(in.ConsumeIntegralInRange(1, 1400));
    const std::string rest = in.ConsumeRemainingBytesAsString();
    const QByteArray bytes(rest.data(), int(rest.size()));

    int pendingWhole = 0, pendingCut = 0;
    // The uncut run is the reference; if the input yields no cuts, the second run simply repeats
    // it.
    const QVector<sim::HeadCommand> whole = feedCut(bytes, {}, &pendingWhole);
    const QVector<sim::HeadCommand> cut = feedCut(bytes, cuts, &pendingCut);
    FUZZ_CHECK(sameCommands(whole, cut));
    FUZZ_CHECK(pendingWhole == pendingCut);

    int from = 0;
    for (const sim::HeadCommand& c : whole) {
        // The search starts behind the previous match, so two equal commands must be found at two
        // places. indexOf takes the earliest match, so "from" never passes the command's real end.
        const int at = bytes.indexOf(c.bytes, from);
        FUZZ_CHECK(at >= 0);
        from = at + c.bytes.size();
        FUZZ_CHECK(c.bytes.startsWith("<<"));
        QString error;
        switch (c.kind) {
        case sim::HeadCommand::SensorConfig: {
            FUZZ_CHECK(c.bytes.size() == sim::cmd::kSensorConfigBytes && c.bytes.startsWith("<<SE"));
            sim::SensorPortConfig s;
            // The limits are demanded only of what the decoder accepts; refusing fuzzed fields is
            // a valid outcome.
            if (sim::decodeSensorConfig(c.bytes, &s, &error))
                FUZZ_CHECK(s.velBaudCode >= 0 && s.velBaudCode < 16 && s.zdaBaudCode >= 0 && s.zdaBaudCode < 16);
            break;
        }
        case sim::HeadCommand::SonarParameters: {
            FUZZ_CHECK(c.bytes.size() == sim::cmd::kSonarParametersBytes && c.bytes.startsWith("<<SP"));
            sim::AcquisitionSettings a;
            if (sim::decodeSonarParameters(c.bytes, &a, &error))
                FUZZ_CHECK(a.range >= 1 && a.range <= sim::cmd::kMaxRange);
            break;
        }
        case sim::HeadCommand::Upgrade: {
            FUZZ_CHECK(c.bytes.startsWith("<<UP"));
            sim::UpgradeRequest u;
            if (sim::decodeUpgrade(c.bytes, &u, &error))
                FUZZ_CHECK(
                    u.fileName.size() <= sim::cmd::kMaxUpgradeName && u.address.size() <= sim::cmd::kMaxUpgradeAddress);
            break;
        }
        default:
            FUZZ_CHECK(c.bytes.size() == sim::cmd::kMarkerBytes);
        }
    }
    // Leftover bytes may not reach back into a command already handed out.
    FUZZ_CHECK(pendingWhole <= bytes.size() - from);
    return 0;
}
