// The settings file's bytes (WCDMA_DL_Setting.cfg): read by the document as at start-up, then used
// as the application uses it (each channel's file list for the engine, its port text, its device
// status) and written back, which must give the same records again.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/core/document.h"
#include "app/form/form_view.h"
#include "app/form/update_controller.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace fennwick;

struct Fixture {
    std::string path = fuzz::ScratchFolder() + "/" + kSettingsFileName;
    std::string copy = fuzz::ScratchFolder() + "/copy.cfg";
};

bool SameRecords(const CFennwickDoc& left, const CFennwickDoc& right) {
    for (int channel = 0; channel < kDocumentChannelCount; ++channel) {
        if (std::memcmp(&left.Channel(channel), &right.Channel(channel), sizeof(ChannelSettings)) != 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    fuzz::WriteFile(fixture.path, data, size);
    CFennwickDoc document;
    std::vector<std::string> reports;
    document.OnNewDocument(fixture.path, [&reports](const std::string& text) { reports.push_back(text); });

    if (size >= kSettingsFileSize) {
        // All eight records as the file holds them; bytes after them are ignored.
        FUZZ_EXPECT(reports.empty());
        FUZZ_EXPECT(std::memcmp(&document.Channel(0), data, kSettingsFileSize) == 0);
    } else {
        // Refused whole, with one message naming the file; the defaults stay.
        FUZZ_EXPECT(reports.size() == 1 && reports[0].find(fixture.path) != std::string::npos);
        CFennwickDoc defaults;
        FUZZ_EXPECT(SameRecords(document, defaults));
    }

    for (int channel = 0; channel < kDocumentChannelCount; ++channel) {
        const int port = document.PortNumber(channel);
        FUZZ_EXPECT(document.deviceStatus[channel].load() == (port != 0 ? kDeviceNoAnswer : kDeviceNoPort));
        PortText(port);
        // Seven fields, each read only up to its own end.
        FUZZ_EXPECT(BuildFileList(document.Channel(channel)).size() <= 7 * kProductConfigPathSize);
    }

    std::string error;
    FUZZ_EXPECT(document.SaveSettingsFile(fixture.copy, error));
    CFennwickDoc reread;
    FUZZ_EXPECT(reread.ReadSettingsFile(fixture.copy, error));
    FUZZ_EXPECT(SameRecords(document, reread));
    return 0;
}
