// The probe's replies: the fuzz input is first a reply body for the identity parsers, then the
// device (device_script.h) that a ModemProbe talks to over its scripted port: the liveness check and
// the three identity queries. Every slot and text must stay terminated within its bounds.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "probe/modem_probe.h"
#include "tests/fuzz/device_script.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace fennwick;

template <size_t N>
bool Terminated(const char (&field)[N]) {
    return std::memchr(field, 0, N) != nullptr;
}

void ExpectTerminated(const InternalVersionRecord& record) {
    FUZZ_EXPECT(Terminated(record.slot1));
    FUZZ_EXPECT(Terminated(record.slot2));
    for (const auto& slot : record.slots3to10) FUZZ_EXPECT(Terminated(slot));
    FUZZ_EXPECT(Terminated(record.softwareVersion));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    InternalVersionRecord record;
    ParseInternalVersion(body, record);
    ExpectTerminated(record);
    char text[kFirmwareTextSize];
    ParseFirmwareText(body, text);
    FUZZ_EXPECT(Terminated(text));
    char imei[kImeiLength + 1] = {};
    if (ParseImei(body, imei)) FUZZ_EXPECT(std::memcmp(imei, data, kImeiLength) == 0);
    FUZZ_EXPECT(imei[kImeiLength] == '\0');
    const std::string extracted = ExtractReplyBody(std::string(body));
    FUZZ_EXPECT(extracted == "error" || extracted.size() < size);

    VirtualClock clock;
    ScopedClock installed(clock);
    fuzz::Script().Start(data, size, clock);
    {
        ModemProbe probe;
        if (probe.port.Open(5, 115200, 8, 1) == 1) {
            probe.IsAlive();
            std::memset(&record, 0x55, sizeof record);
            probe.QueryInternalVersion(record);
            ExpectTerminated(record);
            std::memset(text, 0x55, sizeof text);
            probe.QueryFirmwareVersion(text);
            FUZZ_EXPECT(Terminated(text));
            char buffer[kImeiLength + 1] = {};
            probe.QueryImei(buffer);
            FUZZ_EXPECT(buffer[kImeiLength] == '\0');
        }
    }
    fuzz::Script().Stop();
    return 0;
}
