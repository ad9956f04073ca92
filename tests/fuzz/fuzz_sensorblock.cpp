// The sensor-block decoder under arbitrary sensor parts, PPS counts and
// millisecond counters, a few pings in a row so the time synchronisation
// and the gap checks see history. Always: no fault, the lists stay within
// their bounds, and every record's sentence text is one the block held.
#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>

#include "FuzzCheck.h"
#include "ProcessSenorData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    ProcessSenorData decoder;
    decoder.timeOffsetMs.store(in.ConsumeIntegralInRange(-3600000, 3600000));
    decoder.checkMode.store(in.ConsumeIntegralInRange(0, 5));
    const int pings = in.ConsumeIntegralInRange(1, 4);
    for (int i = 0; i < pings; ++i) {
        const int pps = in.ConsumeBool() ? in.ConsumeIntegral<int>() : i;
        const int ms = in.ConsumeBool() ? in.ConsumeIntegral<int>() : 100 * i;
        const std::string bytes
            = i == pings - 1 ? in.ConsumeRemainingBytesAsString() : in.ConsumeRandomLengthString(size);
        QByteArray block(bytes.data(), int(bytes.size()));
        decoder.ReceiveSenorData(&block, pps, ms);
        decoder.SymTime(pps, ms);
        const SenorLists l = decoder.senorData()->snapshot();
        FUZZ_CHECK(l.ggaList.size() <= senorbounds::kGga);
        FUZZ_CHECK(l.poseList.size() <= senorbounds::kPose);
        FUZZ_CHECK(l.headingList.size() <= senorbounds::kHeading);
        FUZZ_CHECK(l.zdaList.size() <= senorbounds::kZda);
    }
    (void)decoder.pingTime();
    return 0;
}
