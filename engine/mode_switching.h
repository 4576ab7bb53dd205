// Switching the modem between modem mode (0) and download mode (1), the one-time set-up commands
// of each mode, the USB-modem value, and the return to mode 0 at the end of every run.
#pragma once

#include <cstdint>

#include "engine/update_report.h"

namespace fennwick {

// How long the engine looks for the modem's port after a mode switch before it gives up on the
// modem (the switch then fails as a lost port).
inline constexpr uint32_t kDefaultPortSearchLimitMs = 60000;
// Sets the limit for one channel (0: back to the default); invalid channels are ignored. A front
// end sets it before the channel's run.
void SetPortSearchLimit(int channel, uint32_t milliseconds);
uint32_t PortSearchLimit(int channel);

// SelectMode, SetModeNoReopen, EnterDownloadMode and RecoverSetting return kUpdatePassed or the
// failure class that ends the update (update_sequence.h): kUpdateCommandRefused, kUpdatePortLost.

// Results of SetUsbModem.
enum UsbModemResult : int {
    kUsbModemSet = 1,         // set and read back
    kUsbModemRefused = 0,     // refused, or read back different
    kUsbModemUnreadable = -1, // accepted, but the read-back failed
};

// Calls switchOnce(channel, mode) (SelectMode or SetModeNoReopen) up to seven times, 2 s apart,
// until it passes or loses the port (a lost port stays lost: further calls would only fail on
// the closed link and hide the real cause). A cancellation ends the retries. Returns the last
// result.
int RepeatModeSwitch(int channel, int (*switchOnce)(int channel, int mode), int mode);

// How the last RecoverSetting of a channel ended (RecoveryState: engine/update_report.h).
RecoveryState LastRecoveryState(int channel);
// Back to kNotRun; UpdateFirmware calls it as it begins. Invalid channels are ignored.
void ResetRecoveryState(int channel);

int SelectMode(int channel, int mode);
int SetModeNoReopen(int channel, int mode);
int EnterDownloadMode(int channel);
// After a cancellation (engine/cancellation.h) RecoverSetting first reaches the modem, within the
// channel's port search limit in all: a port left closed (a switch pause, the port search or the
// reopen after a switch) or a link that failed (the modem left the bus) is searched for and
// reopened, and after a stop a modem that does not answer at once (still busy with the step cut
// short) is waited for. When the port is not found it ends with kUpdatePortLost after "Recover
// Setting fail!". Without a cancellation it runs as it always does.
int RecoverSetting(int channel);
int SetupModeCommands(int channel);
int SetUsbModem(int channel, int value);
void PrepareProductConfig(int channel);

extern const char* const ModeSetupCommands[5];

}  // namespace fennwick
