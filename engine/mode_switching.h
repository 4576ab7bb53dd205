// Switching the modem between modem mode (0) and download mode (1), the one-time set-up commands
// of each mode, the USB-modem value, and the return to mode 0 at the end of every run.
#pragma once

namespace fennwick {

int SelectMode(int channel, int mode);
int SetModeNoReopen(int channel, int mode);
int EnterDownloadMode(int channel);
int RecoverSetting(int channel);
int SetupModeCommands(int channel);
int SetUsbModem(int channel, int value);
void PrepareProductConfig(int channel);

extern const char* const ModeSetupCommands[5];

}  // namespace fennwick
