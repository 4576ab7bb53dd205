#include "engine/mode_switching.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "common/clock.h"
#include "common/compiler.h"
#include "common/serial_line.h"
#include "common/text.h"
#include "common/waits.h"
#include "engine/at_exchange.h"
#include "engine/cancellation.h"
#include "engine/channel_context.h"
#include "engine/channel_run.h"
#include "engine/log.h"
#include "engine/notifications.h"
#include "engine/serial_link.h"
#include "engine/update_sequence.h"
#include "host/port_discovery.h"

namespace fennwick {

// Stored command formats. Those with four percent signs pass two formatting steps (once into a
// local buffer with the mode or value, then once more as the format of SendAtCommand), so a
// single percent sign reaches the wire.
const char* const ModeSetupCommands[5] = {
    "AT+GMR\r\n", "AT%%IFWR\r\n", "AT%%ICOMPAT\r\n", "AT%%IFLIST\r\n", "AT%%CHIPID\r\n",
};

namespace {

constexpr const char* kSetModeFormat = "AT%%%%MODE=%d\r\n";
constexpr const char* kSetUsbModemFormat = "AT%%%%USBMODEM=%d\r\n";
constexpr const char* kQueryUsbModemFormat = "AT%%USBMODEM?\r\n";

// Positions of the per-mode lists inside ModeSetupCommands.
constexpr int kEveryModeFirst = 0, kEveryModeCount = 2;
constexpr int kMode0First = 2, kMode0Count = 1;
constexpr int kMode1First = 3, kMode1Count = 2;

constexpr uint32_t kSwitchPauseMs = 8000;        // after AT%MODE= before looking for the port
constexpr uint32_t kProductConfigPauseMs = 10000;
constexpr uint32_t kOpenRetryPauseMs = 4000;
constexpr int kSelectModeOpenAttempts = 10;
constexpr int kProductConfigOpenAttempts = 3;
constexpr int kRecoveryOpenAttempts = 3;
constexpr uint32_t kRecoveryOpenPauseMs = 1000;
constexpr int kModeSwitchCalls = 7;
constexpr uint32_t kModeSwitchPauseMs = 2000;
constexpr int kLineSpeed = kSerialLineBaudRate;

// The port search after a switch pauses between registry reads and gives up after the channel's
// limit, so a modem that never comes back ends the switch instead of spinning forever.
constexpr uint32_t kPortSearchPauseMs = 250;

void SetRecoveryState(int channel, RecoveryState state) {
    if (IsValidChannel(channel)) ChannelRunOf(channel).recovery.store(state);
}

// The Chinese messages are GBK byte strings:
//   "SeletMode: 第%d次打开端口失败\n"  (opening the port failed at the n-th attempt)
//   "SelectMode: 模式切换失败\n"       (the mode switch failed)
//   "切换到MODE 1失败!\n"              (switching to MODE 1 failed)
#define FENNWICK_OPEN_ATTEMPT_FAILED \
    "SeletMode: \xb5\xda%d\xb4\xce\xb4\xf2\xbf\xaa\xb6\xcb\xbf\xda\xca\xa7\xb0\xdc\n"
#define FENNWICK_MODE_SWITCH_FAILED "SelectMode: \xc4\xa3\xca\xbd\xc7\xd0\xbb\xbb\xca\xa7\xb0\xdc\n"
#define FENNWICK_MODE1_FAILED "\xc7\xd0\xbb\xbb\xb5\xbdMODE 1\xca\xa7\xb0\xdc!\n"

// Sends one command of a stored format table (the format itself, no arguments).
int SendStoredCommand(int channel, const char* storedFormat) {
    FENNWICK_FORMAT_FROM_VARIABLE_BEGIN
    return SendAtCommand(channel, storedFormat);
    FENNWICK_FORMAT_FROM_VARIABLE_END
}

// First formatting step of a doubled-percent format: the result is itself a format.
int SendTwiceFormatted(int channel, const char* storedFormat, int value) {
    char command[64];
    FENNWICK_FORMAT_FROM_VARIABLE_BEGIN
    FormatBounded(command, sizeof command, storedFormat, value);
    FENNWICK_FORMAT_FROM_VARIABLE_END
    return SendStoredCommand(channel, command);
}

int SendSetMode(int channel, int mode) { return SendTwiceFormatted(channel, kSetModeFormat, mode); }

// Closes the port after a refused command and reports a close that failed.
void CloseAfterRefusal(int channel) {
    if (com_Close(channel) == 0) {
        LogError(channel, "\n#Error: com_Close failed [%s]\n\n", LinkErrorTextOf(channel));
    }
}

// Whether a cancellation ends a port search: it does in the switches of an update; it does not in
// the recovery after a cancellation, which searches because of it.
enum class SearchAtCancel { kEnds, kGoesOn };

// Asks port discovery until it names a port, pausing between reads; on success writes "COMn"
// into the channel's portName and returns true, after limitMs (the channel's search limit when
// 0) or a cancellation (with kEnds) returns false.
bool FindPortAgain(int channel, SearchAtCancel atCancel = SearchAtCancel::kEnds, uint32_t limitMs = 0) {
    if (limitMs == 0) limitMs = PortSearchLimit(channel);
    Clock& clock = CurrentClock();
    Deadline deadline = Deadline::InMs(clock, limitMs);
    for (;;) {
        if (atCancel == SearchAtCancel::kEnds && CancelRequested(channel)) {
            LogError(channel, "\n#Error: cancelled while looking for the modem's port\n\n");
            return false;
        }
        int number = FindModemPort(channel);
        if (number != 0) {
            FormatBounded(Channel(channel).portName, kPortNameSize, "COM%d", number);
            return true;
        }
        if (deadline.Reached()) {
            // Named by the channel's limit: a shorter limitMs is what was left of it.
            LogError(channel, "\n#Error: the modem's port did not come back within %u seconds\n\n",
                     PortSearchLimit(channel) / 1000);
            return false;
        }
        if (atCancel == SearchAtCancel::kEnds) {
            PauseUnlessCancelled(channel, kPortSearchPauseMs);
        } else {
            clock.SleepMs(kPortSearchPauseMs);
        }
    }
}

// The pause after a mode switch, cut short by a cancellation (then false, after a message).
bool SwitchPause(int channel, uint32_t milliseconds) {
    if (PauseUnlessCancelled(channel, milliseconds)) return true;
    LogError(channel, "\n#Error: cancelled while the modem switches its mode\n\n");
    return false;
}

// Up to `attempts` opens of the named port without pause; true at the first success.
bool OpenWithoutPause(int channel, const char* name, int attempts) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (com_Open(channel, name) != 0) return true;
    }
    return false;
}

// Copies the port name aside: a failed com_Open clears the channel's portName, and the next
// attempt must use the same name again.
struct PortNameCopy {
    explicit PortNameCopy(int channel) {
        CopyBounded(text, sizeof text, FieldText(Channel(channel).portName, kPortNameSize));
    }
    char text[kPortNameSize];
};

bool PortClosed(const ChannelContext& context) {
    return context.portHandle == 0 || context.portHandle == kInvalidPortHandle;
}

// The time left until the deadline, at least 1 ms (so that 0 never stands for "the default").
uint32_t LeftMs(Deadline& deadline, uint32_t limitMs) {
    const int64_t elapsed = deadline.Elapsed();
    return elapsed >= static_cast<int64_t>(limitMs) ? 1 : static_cast<uint32_t>(limitMs - elapsed);
}

// After a stop that left the port closed, the modem finishes its switch by itself and comes back,
// possibly under another name: finds its port within limitMs (the request does not end this
// search) and opens it. A name that cannot be opened (one the system still lists for a moment
// after the modem left) is searched for again after a pause, until the time is up. kNotRun with
// the port open, else why not.
RecoveryState ReopenAfterStop(int channel, uint32_t limitMs) {
    LogInfo(channel, "\nLooking for the modem's port again, to return it to normal mode\n");
    Clock& clock = CurrentClock();
    Deadline deadline = Deadline::InMs(clock, limitMs);
    for (;;) {
        if (!FindPortAgain(channel, SearchAtCancel::kGoesOn, LeftMs(deadline, limitMs))) return RecoveryState::kPortNotFound;
        PortNameCopy name(channel);
        if (OpenWithoutPause(channel, name.text, kRecoveryOpenAttempts)) return RecoveryState::kNotRun;
        if (deadline.Reached()) return RecoveryState::kFailed;
        clock.SleepMs(kRecoveryOpenPauseMs);
    }
}

// True when the last exchange failed on the link itself (the write, or the reads: the modem left
// the bus) rather than on the modem's answer.
bool FailedOnTheLink(int answer, int channel) {
    return answer == kAtWriteFailed ||
           (answer == kAtError && std::strstr(ReplyText(channel), "\r\nERROR\r\n") == nullptr);
}

// The modem's mode as QueryMode reads it (-1 without one), and whether the link itself failed.
struct ModeAnswer {
    int mode;
    bool linkLost;
};

ModeAnswer AskMode(int channel) {
    const int answer = SendStoredCommand(channel, "AT%%MODE?\r\n");
    return {answer == kAtOk ? NumberAfterColon(ReplyText(channel)) : -1, FailedOnTheLink(answer, channel)};
}

// Reads off what the modem still sends (late answers to commands that timed out) until the line
// has been quiet for a moment, so that the next command reads its own answer. Counted in reads
// (each returns after about 10 ms), bounded whatever the modem does.
void DropLateAnswers(int channel) {
    constexpr int kQuietReads = 20, kMostReads = 500;
    char scratch[256];
    for (int reads = 0, quiet = 0; reads < kMostReads && quiet < kQuietReads; ++reads) {
        const int got = com_Read(channel, scratch, sizeof scratch);
        if (got < 0) return;
        quiet = got == 0 ? quiet + 1 : 0;
    }
}

enum class BusyModem { kAnswered, kSilent, kLinkLost };

// A modem still busy with the step that was cut short (a block it has not acknowledged yet, its
// flash being written) answers nothing until it is done, then answers in order what it was sent:
// asks "AT" once, waiting up to limitMs, then drops the late answers.
BusyModem AwaitBusyModem(int channel, uint32_t limitMs) {
    ChannelContext& context = Channel(channel);
    const int32_t shortLimit = context.commandTimeLimit;
    context.commandTimeLimit = static_cast<int32_t>((limitMs + 999) / 1000);
    LogInfo(channel, "\nWaiting up to %u s for the modem to answer, to return it to normal mode\n",
            static_cast<unsigned>(context.commandTimeLimit));
    const int answer = SendStoredCommand(channel, "AT\r\n");
    context.commandTimeLimit = shortLimit;
    if (answer != kAtOk) return FailedOnTheLink(answer, channel) ? BusyModem::kLinkLost : BusyModem::kSilent;
    DropLateAnswers(channel);
    return BusyModem::kAnswered;
}

// What the recovery's first look at the modem after a stop found: the mode (-1 when the modem gave
// none), or why the modem's port was not reached (kNotRun when it was).
struct ModemReached {
    int mode;
    RecoveryState failure;
};

// Reaches the modem after a stop whatever step was cut short, within the channel's port search
// limit in all. A closed port (a switch pause, the port search or the reopen after a switch) is
// searched for and reopened; a modem that does not answer is waited for (after a stop, not after
// the front end's bound on a silent modem); a link that fails (the modem left the bus) is closed
// and searched for, once.
ModemReached ReachModemAfterStop(int channel, CancelledRecovery& shortened) {
    const uint32_t limitMs = PortSearchLimit(channel);
    Deadline deadline = Deadline::InMs(CurrentClock(), limitMs);
    const bool waitForTheModem = CancelReasonOf(channel) == CancelReason::kStop;
    ChannelContext& context = Channel(channel);
    for (int round = 0;; ++round) {
        if (PortClosed(context)) {
            const RecoveryState failure = ReopenAfterStop(channel, LeftMs(deadline, limitMs));
            if (failure != RecoveryState::kNotRun) return {-1, failure};
            shortened.ShortenAgain();
        }
        ModeAnswer asked = AskMode(channel);
        if (asked.mode != -1 || !waitForTheModem || deadline.Reached()) return {asked.mode, RecoveryState::kNotRun};
        if (!asked.linkLost) {
            const BusyModem busy = AwaitBusyModem(channel, LeftMs(deadline, limitMs));
            if (busy == BusyModem::kSilent) return {-1, RecoveryState::kNotRun};
            if (busy == BusyModem::kAnswered) asked = AskMode(channel);
            if (asked.mode != -1 || (busy == BusyModem::kAnswered && !asked.linkLost)) return {asked.mode, RecoveryState::kNotRun};
        }
        // The modem left the bus: looked for once more where it comes back.
        if (round > 0 || deadline.Reached()) return {-1, RecoveryState::kNotRun};
        com_Close(channel);
    }
}

}  // namespace

RecoveryState LastRecoveryState(int channel) {
    return IsValidChannel(channel) ? ChannelRunOf(channel).recovery.load() : RecoveryState::kNotRun;
}

void ResetRecoveryState(int channel) { SetRecoveryState(channel, RecoveryState::kNotRun); }

void SetPortSearchLimit(int channel, uint32_t milliseconds) {
    if (IsValidChannel(channel)) ChannelRunOf(channel).portSearchLimitMs.store(milliseconds);
}

uint32_t PortSearchLimit(int channel) {
    const uint32_t limit = IsValidChannel(channel) ? ChannelRunOf(channel).portSearchLimitMs.load() : 0;
    return limit != 0 ? limit : kDefaultPortSearchLimitMs;
}

int RepeatModeSwitch(int channel, int (*switchOnce)(int channel, int mode), int mode) {
    return RetryUnlessCancelled(
        channel, kModeSwitchCalls, kModeSwitchPauseMs, [&] { return switchOnce(channel, mode); },
        [](int result) { return result == kUpdatePassed || result == kUpdatePortLost; });
}

int SelectMode(int channel, int mode) {
    if (!IsValidChannel(channel)) return kUpdateCommandRefused;
    int answer = SendSetMode(channel, mode);
    if (answer != kAtOk) {
        // A cancelled command keeps the port, so that the recovery can still reach the modem.
        if (answer != kAtCancelled) CloseAfterRefusal(channel);
        return kUpdateCommandRefused;
    }
    com_Close(channel);
    // A cancelled switch leaves the port closed: the modem is on its way to the new mode and
    // comes back on its own; the recovery after it looks for the port again (RecoverSetting).
    if (!SwitchPause(channel, kSwitchPauseMs)) {
        LogError(channel, FENNWICK_MODE_SWITCH_FAILED);
        return kUpdatePortLost;
    }

    if (!FindPortAgain(channel)) {
        LogError(channel, FENNWICK_MODE_SWITCH_FAILED);
        return kUpdatePortLost;
    }
    PortNameCopy name(channel);
    for (int attempt = 1; attempt <= kSelectModeOpenAttempts; ++attempt) {
        if (com_Open(channel, name.text) != 0) {
            SetupModeCommands(channel);
            return kUpdatePassed;
        }
        LogError(channel, FENNWICK_OPEN_ATTEMPT_FAILED, attempt);
        if (!PauseUnlessCancelled(channel, kOpenRetryPauseMs)) break;
    }
    LogError(channel, FENNWICK_MODE_SWITCH_FAILED);
    return kUpdatePortLost;
}

int SetModeNoReopen(int channel, int mode) {
    if (!IsValidChannel(channel)) return kUpdateCommandRefused;
    SendStoredCommand(channel, "ATE1\r\n");
    int answer = SendSetMode(channel, mode);
    if (answer == kAtOk) {
        // After a cancellation (the recovery runs short) the switch is not waited for: the modem
        // took the command and finishes the switch by itself.
        PauseUnlessCancelled(channel, kSwitchPauseMs);
        return kUpdatePassed;
    }
    if (answer != kAtCancelled) CloseAfterRefusal(channel);
    return kUpdateCommandRefused;
}

int EnterDownloadMode(int channel) {
    if (!IsValidChannel(channel)) return kUpdateCommandRefused;
    SendStoredCommand(channel, "ATE0\r\n");
    if (QueryMode(channel) != kDownloadMode) {
        int result = RepeatModeSwitch(channel, SelectMode, kDownloadMode);
        if (result != kUpdatePassed) {
            LogError(channel, FENNWICK_MODE1_FAILED);
            return result;
        }
    }
    SendStoredCommand(channel, "ATE0\r\n");
    return kUpdatePassed;
}

int RecoverSetting(int channel) {
    if (!IsValidChannel(channel)) return kUpdateCommandRefused;
    BeginStep(channel, EngineStep::kRecover);
    PostStatus(channel, "Recover Setting......");
    // After a cancelled step the recovery still speaks to the modem, each command bounded by a
    // few seconds, with one attempt and no pauses; it first reaches the modem (ReachModemAfterStop).
    CancelledRecovery shortened(channel);
    ChannelContext& context = Channel(channel);
    int mode = -1;
    if (shortened.Active()) {
        const ModemReached reached = ReachModemAfterStop(channel, shortened);
        if (reached.failure != RecoveryState::kNotRun) {
            LogError(channel, "Recover Setting fail!\n");
            PostStatus(channel, "Recover Setting fail!, replug the modem!");
            SetRecoveryState(channel, reached.failure);
            return kUpdatePortLost;
        }
        mode = reached.mode;
    }
    if (context.lineSpeed != kLineSpeed) {
        if (SendAtCommand(channel, "AT+IPR=%d\r\n", kLineSpeed) != kAtOk) {
            SetRecoveryState(channel, RecoveryState::kFailed);
            return kUpdateCommandRefused;
        }
    }
    context.targetMode = kModemMode;
    if (!shortened.Active()) mode = QueryMode(channel);
    if (mode != context.targetMode) {
        // SetModeNoReopen keeps the port, so only a pass ends these retries early.
        BeginStep(channel, EngineStep::kSwitchToNormal);
        int result = RepeatModeSwitch(channel, SetModeNoReopen, context.targetMode);
        if (result != kUpdatePassed) {
            LogError(channel, "Recover Setting fail!\n");
            PostStatus(channel, "Recover Setting fail!, replug the modem!");
            SetRecoveryState(channel, RecoveryState::kFailed);
            return result;
        }
    }
    SetRecoveryState(channel, RecoveryState::kModemMode);
    PostStatus(channel, "Recover Setting success!");
    SendStoredCommand(channel, "ATE1\r\n");
    return kUpdatePassed;
}

int SetupModeCommands(int channel) {
    int mode = QueryMode(channel);
    if (mode != kModemMode && mode != kDownloadMode) return mode;  // also -1 for a channel without a record
    ChannelContext& context = Channel(channel);
    if (context.modeSetupDone[mode]) return mode;
    for (int i = 0; i < kEveryModeCount; ++i) {
        SendStoredCommand(channel, ModeSetupCommands[kEveryModeFirst + i]);
    }
    int first = mode == kModemMode ? kMode0First : kMode1First;
    int count = mode == kModemMode ? kMode0Count : kMode1Count;
    for (int i = 0; i < count; ++i) SendStoredCommand(channel, ModeSetupCommands[first + i]);
    context.modeSetupDone[mode] = 1;
    return mode;
}

int SetUsbModem(int channel, int value) {
    if (SendTwiceFormatted(channel, kSetUsbModemFormat, value) != kAtOk) return kUsbModemRefused;
    if (SendStoredCommand(channel, kQueryUsbModemFormat) != kAtOk) return kUsbModemUnreadable;
    int readBack = NumberAfterColon(ReplyText(channel));
    if (readBack == -1 && std::strstr(ReplyText(channel), ": ") == nullptr) readBack = 0;
    return readBack == value ? kUsbModemSet : kUsbModemRefused;
}

void PrepareProductConfig(int channel) {
    if (!IsValidChannel(channel)) return;
    int answer = SendSetMode(channel, kModemMode);
    if (answer == kAtCancelled) return;  // the port stays open for the recovery
    if (answer != kAtOk) CloseAfterRefusal(channel);
    com_Close(channel);
    if (!SwitchPause(channel, kProductConfigPauseMs)) return;

    // Without a port the following transfer fails on the closed link.
    if (!FindPortAgain(channel)) return;
    PortNameCopy name(channel);
    OpenWithoutPause(channel, name.text, kProductConfigOpenAttempts);

    for (int attempt = 0; attempt < 3 && !CancelRequested(channel); ++attempt) {
        if (SetUsbModem(channel, 1) != kUsbModemRefused) {
            LogInfo(channel, "\nClose autiorun success!\n");
            break;
        }
    }

    answer = SendSetMode(channel, kDownloadMode);
    if (answer != kAtOk) {
        if (answer != kAtCancelled) CloseAfterRefusal(channel);
        return;
    }
    com_Close(channel);
    if (!SwitchPause(channel, kProductConfigPauseMs)) return;
    if (OpenWithoutPause(channel, name.text, kProductConfigOpenAttempts)) return;
    // The modem came back under another name: look for it once more rather than let the last
    // file fail on a port that no longer exists.
    if (!FindPortAgain(channel)) return;
    PortNameCopy moved(channel);
    OpenWithoutPause(channel, moved.text, kProductConfigOpenAttempts);
}

}  // namespace fennwick
