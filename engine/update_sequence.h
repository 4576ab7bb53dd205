// The engine's entry point: one whole update of the modem on one channel.
#pragma once

namespace fennwick {

// Result codes of UpdateFirmware.
inline constexpr int kUpdatePassed = 1;
inline constexpr int kUpdatePortOpenFailed = 0;
inline constexpr int kUpdateFileOpenFailed = 2;
inline constexpr int kUpdateCommandRefused = 4;
inline constexpr int kUpdateTransferFailed = 5;
inline constexpr int kUpdatePortLost = 6;

int UpdateFirmware(int channel, const char* portName, const char* fileList);
// Replaces every delimiter in text by NUL; returns the number of non-empty entries.
int SplitList(char* text, const char* delimiters);

}  // namespace fennwick
