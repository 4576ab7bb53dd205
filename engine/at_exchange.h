// AT command exchange on a channel's serial link: send one command line, collect the reply until
// a final reply or the channel's time limit. Formats are printf-style and built by the program;
// received text is never used as a format.
#pragma once

#include "common/compiler.h"

namespace fennwick {

// Result codes of an exchange; the operations return them as int.
enum AtResult : int {
    kAtOk = 1,
    kAtError = 0,
    kAtTimeout = -1,
    kAtWriteFailed = -2,
    // The exchange ended (or never started) because a cancellation of the channel stands
    // (engine/cancellation.h); the command may or may not have reached the modem.
    kAtCancelled = -3,
};

int SendAtCommand(int channel, const char* format, ...) FENNWICK_PRINTF_FORMAT(2, 3);
int SendAtCommandExpect(int channel, const char* okText, const char* errorText, const char* format, ...)
    FENNWICK_PRINTF_FORMAT(4, 5);
// The reply collected for the last command, in place; valid until the next command or block
// transfer on the channel.
const char* ReplyText(int channel);
// The modem's mode numbers.
enum ModemMode : int {
    kModemMode = 0,     // normal modem operation
    kDownloadMode = 1,  // takes archives
};
// The modem's mode (AT%MODE?), or -1.
int QueryMode(int channel);
// The decimal number after the first ": " of text, read as QueryMode reads it (0 without
// digits); -1 when text holds no ": ".
int NumberAfterColon(const char* text);

}  // namespace fennwick
