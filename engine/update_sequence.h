// The engine's entry point: one whole update of the modem on one channel.
#pragma once

namespace fennwick {

// Result codes of UpdateFirmware, one per failure class; also the results of the mode switches
// (mode_switching.h), whose failures become the update's. The operations return them as int.
enum UpdateResult : int {
    kUpdatePortOpenFailed = 0,
    kUpdatePassed = 1,
    kUpdateFileOpenFailed = 2,
    kUpdateCommandRefused = 4,
    kUpdateTransferFailed = 5,
    kUpdatePortLost = 6,
};

int UpdateFirmware(int channel, const char* portName, const char* fileList);
// Replaces every delimiter in text by NUL; returns the number of non-empty entries.
int SplitList(char* text, const char* delimiters);

}  // namespace fennwick
