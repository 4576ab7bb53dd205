// The download engine's per-channel record and its fixed table of 16 channels.
// The table lives for the whole process, zeroed at start; nothing allocates or frees records.
// Only the engine's worker thread touches a channel's record while an update runs on it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fennwick {

// An open serial device: a HANDLE on Windows, a file descriptor elsewhere, held as an integer.
using PortHandle = intptr_t;
// The value of a closed or failed port. A never-opened channel holds 0.
inline constexpr PortHandle kInvalidPortHandle = -1;

inline constexpr int kChannelCount = 16;
inline constexpr size_t kReplyCapacity = 65536;   // reply text, plus one terminating NUL
inline constexpr size_t kSendCapacity = 65540;
inline constexpr size_t kPortNameSize = 20;       // at most 19 characters and the NUL
inline constexpr size_t kMaxPortNameLength = 15;  // longer names are refused by com_Open
inline constexpr size_t kErrorTextSize = 80;

struct ChannelContext {
    int32_t logLevel;          // LogInfo at >= 1, LogError at >= 2
    int32_t targetMode;        // AT%MODE value the modem is returned to at the end of a run
    int32_t lineSpeed;         // 115200 after a good com_Open, -1 after a failed one
    uint16_t blockSize;        // payload bytes per download block (16384)
    char portName[kPortNameSize];
    int32_t commandTimeLimit;  // seconds an AT command may wait for its final reply
    char replyBuffer[kReplyCapacity + 1];
    uint8_t sendBuffer[kSendCapacity];
    PortHandle portHandle;
    int32_t modeSetupDone[2];  // set-up commands of mode 0 / mode 1 sent on this channel
    int32_t serialTraceLevel;  // the link's own error messages are written at >= 2
    char errorText[kErrorTextSize];
};

// True for the channel numbers 0..15 that have a record.
inline constexpr bool IsValidChannel(int channel) { return channel >= 0 && channel < kChannelCount; }

// The channel's record; channel must be 0..15 (see IsValidChannel).
ChannelContext& Channel(int channel);

}  // namespace fennwick
