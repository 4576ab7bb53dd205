// What the engine tells a front end about a run in types, beside its integer result and its
// status texts (which stay for the form and the log): the step each part of the run belongs to,
// posted as it begins, and a report of the whole run that says where and why it ended. Front ends
// decide from these, never from the engine's texts.
#pragma once

#include <cstdint>
#include <string>

namespace fennwick {

// The steps of one UpdateFirmware, in the order a run takes them. A run passes some of them more
// than once (one send-archive and one program per archive) and skips those it does not need.
enum class EngineStep : int {
    kNone = 0,           // no step: a passed run's failed step, or before the first step
    kCheckList,          // the file list is checked before the modem is touched
    kOpenPort,           // com_Open of the port the caller named
    kSetup,              // AT%DEBUG, AT%NVCLEAN, the mode's set-up commands and the mode query
    kLeaveDownloadMode,  // a modem found in download mode is first switched to modem mode
    kCloseAutorun,       // AT%USBMODEM=0 and its read-back
    kSwitchToDownload,   // the switch to download mode: AT%MODE=1, pause, port search, reopen
    kSendArchive,        // one archive: its file, AT%LOAD, the header block and the data blocks
    kProgram,            // AT%PROG of the archive just sent
    kSwitchBeforeConfig, // the round trip through modem mode before productConfig.bin
    kRecover,            // RecoverSetting: reaching the modem, the line speed, the mode query
    kSwitchToNormal,     // the final switch back to modem mode (AT%MODE=0), within the recovery
    kFinish,             // the closing pause after "Open autorun..."
};

// Stable lower-case id of a step for logs and JSON: "none", "check-list", "open-port", "setup",
// "leave-download-mode", "close-autorun", "switch-to-download", "send-archive", "program",
// "switch-before-config", "recover", "switch-to-normal", "finish"; "unknown" for any other value.
const char* EngineStepId(EngineStep step);

// One step as it begins.
struct StepEvent {
    int channel = -1;
    EngineStep step = EngineStep::kNone;
    // 0-based index of the archive the step belongs to (send-archive, program,
    // switch-before-config), -1 for the steps of the whole run.
    int archive = -1;
    // The number of archives the file list names (0 before the list was read).
    int archiveCount = 0;
    // The archive's name as the status text shows it ("modem" for .../modem.wrapped); empty
    // when archive is -1.
    std::string archiveName;
};

// A front end's typed receiver of one channel's steps.
class EngineEvents {
public:
    virtual ~EngineEvents() = default;
    // Called on the engine's worker thread of the channel at the start of each step, right before
    // the step's status text (if it has one) is posted. Must return quickly and must not call into
    // the engine for this channel.
    virtual void OnStep(const StepEvent& event) = 0;
};

// Registers the receiver of a channel's steps (nullptr removes it); with none registered the
// engine posts no steps. Invalid channels are ignored. Call while no update runs on the channel;
// the receiver must outlive its use.
void SetChannelEvents(int channel, EngineEvents* events);
// The receiver registered for a channel's steps, nullptr for none or an invalid channel.
EngineEvents* ChannelEvents(int channel);

// How the last RecoverSetting of a channel ended (a typed reason, so that nobody has to read the
// engine's texts). Safe to read from any thread.
enum class RecoveryState : int {
    kNotRun = 0,     // no RecoverSetting since the channel's last ResetRecoveryState
    kModemMode,      // the modem reported mode 0, or took AT%MODE=0
    kPortNotFound,   // after a cancelled step that left the port closed, the modem's port was not
                     // found again within the channel's port search limit
    kFailed,         // the modem was reached but did not take AT%MODE=0 (or a command failed)
};

// The report of one UpdateFirmware.
struct UpdateReport {
    // UpdateFirmware's result (UpdateResult, update_sequence.h).
    int result = 0;
    // The step that decided the result: kNone when the run passed. When the round trip before
    // productConfig.bin left the modem unreachable, the failed transfer that follows is reported
    // as kSwitchBeforeConfig (its cause) with the transfer's result.
    EngineStep failedStep = EngineStep::kNone;
    // The failing step's archive: 0-based index and its name as the status text shows it (-1 and
    // empty when the failed step belongs to no archive, or the run passed).
    int failedArchive = -1;
    std::string failedArchiveName;
    // The number of archives the file list names, and how many of them were sent and programmed.
    int archiveCount = 0;
    int archivesProgrammed = 0;
    // The modem did not take AT%LOAD (refused, or no answer) after all retries, so no block of
    // that archive was sent; the result is then kUpdateTransferFailed, though nothing was carried.
    bool loadRefused = false;
    // At least one firmware block (a header or a data block) was written to the modem in this run.
    bool firmwareSent = false;
    // How this run's RecoverSetting ended (kNotRun when the run did not reach it).
    RecoveryState recovery = RecoveryState::kNotRun;
    // The block whose rejections ended the transfer: -1 none, 0 the header block, n the n-th data
    // block of the failing archive; and how many times it was rejected (0 when none).
    int rejectedBlock = -1;
    int rejections = 0;
    // A block-rejection log was written in this run (the first rejection creates or opens it), and
    // the file's name (RejectionLogFile: "log<channel>.txt" unless the front end named another);
    // empty when none was written.
    bool rejectionLogWritten = false;
    std::string rejectionLogFile;
    // A cancellation (engine/cancellation.h) stood when the run ended.
    bool cancelled = false;
    // The current clock's TickMs as the run began and as it returned.
    uint32_t startTick = 0;
    uint32_t endTick = 0;
};

// A copy of the report of the channel's last UpdateFirmware (a default report before the first,
// and for an invalid channel). Safe to call from any thread; complete once UpdateFirmware returned.
UpdateReport LastUpdateReport(int channel);

}  // namespace fennwick
