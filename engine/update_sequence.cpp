/*
 * Runs one whole modem update on a channel and turns its outcome into one result code and a
 * report. The list is checked and counted, the port opened, the modem set up and brought into
 * download mode; then each archive in turn is sent and programmed, and the modem's settings are
 * recovered. The first deciding failure fixes both the result and the reported step, and later
 * ones leave them alone. The stages share the channel's context, run state and report, so a
 * failure has to be noted before the next step begins.
 */
#include "engine/update_sequence.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/text.h"
#include "engine/at_exchange.h"
#include "engine/block_transfer.h"
#include "engine/cancellation.h"
#include "engine/channel_context.h"
#include "engine/channel_run.h"
#include "engine/log.h"
#include "engine/mode_switching.h"
#include "engine/notifications.h"
#include "engine/serial_link.h"

namespace fennwick {

namespace {

constexpr size_t kFileListCapacity = 1024;  // 1023 characters and the NUL
constexpr int kNormalCommandTimeLimit = 5000;
constexpr int kProgramCommandTimeLimit = 30000;

// The file's name without its folder ('\\' or '/') and without its last extension.
void DisplayName(const char* path, char* name, size_t size) {
    const char* start = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/') start = p + 1;
    }
    const char* dot = std::strrchr(start, '.');
    // Only the last dot of the bare name counts: "fw/modem.v2.bin" gives "modem.v2". A name whose
    // only dot comes first, such as ".config", is kept whole, as cutting there would leave
    // nothing.
    size_t length = dot != nullptr && dot != start ? static_cast<size_t>(dot - start) : std::strlen(start);
    CopyBounded(name, size, std::string_view(start, length));
}

// Brings the modem from download mode back to modem mode; kUpdatePassed, or the last failing
// SelectMode result.
int ChangeToModemMode(int channel) {
    int result = RepeatModeSwitch(channel, SelectMode, kModemMode);
    if (result == kUpdatePassed) return kUpdatePassed;
    LogError(channel, "Change to Modem mode fail!\n");
    return result;
}

// Has the modem program the file just sent into its flash; kUpdatePassed, or
// kUpdateCommandRefused when it refused.
UpdateResult ProgramFlash(int channel) {
    ChannelContext& context = Channel(channel);
    Clock& clock = CurrentClock();
    LogInfo(channel, "\n\nPrograming flash...\n");
    // The longer limit is for the programming command alone and is put back before the result is
    // looked at, so a refusal cannot leave it on later commands.
    context.commandTimeLimit = kProgramCommandTimeLimit;
    int64_t start = clock.WallSeconds();
    int result = SendAtCommand(channel, "AT%%PROG=%d\r\n", 2);
    // The form with 1 goes out only when the form with 2 did not succeed; the step fails only if
    // both do.
    if (result != kAtOk) result = SendAtCommand(channel, "AT%%PROG=%d\r\n", 1);
    context.commandTimeLimit = kNormalCommandTimeLimit;
    if (result != kAtOk) return kUpdateCommandRefused;
    LogInfo(channel, "\nDone...[%d seconds]\n\n", static_cast<int>(clock.WallSeconds() - start));
    return kUpdatePassed;
}

// Names the step that decided a failed run in its report: `step` with the current archive, or
// (kNone) the step the run is in. The first note stands.
void NoteFailure(int channel, EngineStep step = EngineStep::kNone) {
    const ChannelRun& run = ChannelRunOf(channel);
    UpdateReport& report = RunReport(channel);
    // Callers further out note the same failure again, so this check keeps the innermost, most
    // exact cause.
    if (report.failedStep != EngineStep::kNone) return;
    report.failedStep = step != EngineStep::kNone ? step : run.step;
    report.failedArchive = run.archive;
    report.failedArchiveName = run.archiveName;
}

bool PortClosed(int channel) {
    const PortHandle handle = Channel(channel).portHandle;
    return handle == 0 || handle == kInvalidPortHandle;
}

// Sends every file of the split list in order; kUpdatePassed, or the code of the first failure.
UpdateResult SendFiles(int channel, const char* list, size_t length) {
    Clock& clock = CurrentClock();
    UpdateReport& report = RunReport(channel);
    int archive = -1;
    // The list was split in place, so its entries are found by stepping over NULs up to the
    // unsplit length. For "a.bin;;b.bin" (length 12) the offsets are 0, 6 (empty, skipped), 7 and
    // then 13, which ends the loop.
    for (size_t offset = 0; offset < length;) {
        const char* path = list + offset;
        size_t entryLength = std::strlen(path);
        offset += entryLength + 1;
        if (entryLength == 0) continue;
        // Counted after the empty entries are skipped, so the index agrees with the number
        // SplitList returned.
        ++archive;

        char name[kFileListCapacity];
        DisplayName(path, name, sizeof name);
        // A round trip that left the port closed makes the transfer that follows fail; the
        // report names the round trip as the cause.
        bool configSwitchFailed = false;
        // The result of the round trip is not looked at here; the state of the port afterwards
        // tells whether it failed.
        if (std::strstr(path, "productConfig.bin") != nullptr) {
            BeginStep(channel, EngineStep::kSwitchBeforeConfig, archive, name);
            PrepareProductConfig(channel);
            configSwitchFailed = PortClosed(channel);
        }
        LogInfo(channel, "\nOpening [%s] file ... ", path);
        BeginStep(channel, EngineStep::kSendArchive, archive, name);
        PostStatusFormat(channel, "Downloading %s......", name);

        // Each file is opened only when its turn comes, so a missing second file is found after
        // the first has been programmed.
        std::FILE* file = std::fopen(path, "rb");
        if (file == nullptr) {
            LogError(channel, "\n#Error: cannot open [%s]: %s\n\n", path, std::strerror(errno));
            return kUpdateFileOpenFailed;
        }
        LogInfo(channel, "Ok\n\n");
        int64_t start = clock.WallSeconds();
        if (DownloadFile(channel, file, path) == 0) {
            std::fclose(file);
            // This has to be noted before returning, because the caller's general note would name
            // the send step instead.
            if (configSwitchFailed) NoteFailure(channel, EngineStep::kSwitchBeforeConfig);
            return kUpdateTransferFailed;
        }
        LogInfo(channel, "Done...[%d seconds]\n\n", static_cast<int>(clock.WallSeconds() - start));
        BeginStep(channel, EngineStep::kProgram, archive, name);
        if (ProgramFlash(channel) != kUpdatePassed) {
            std::fclose(file);
            return kUpdateCommandRefused;
        }
        // Counted only once the modem accepted the programming command, so an archive that was
        // sent but refused is left out.
        ++report.archivesProgrammed;
        LogInfo(channel, "\nFirmware upgrade successful\n");
        std::fclose(file);
    }
    return kUpdatePassed;
}

}  // namespace

int SplitList(char* text, const char* delimiters) {
    int entries = 0;
    bool inEntry = false;
    for (char* p = text; *p != '\0'; ++p) {
        if (std::strchr(delimiters, *p) != nullptr) {
            *p = '\0';
            // A run of delimiters opens no entry: "a;;b;" counts 2, and ";;" counts 0.
            inEntry = false;
        } else if (!inEntry) {
            inEntry = true;
            ++entries;
        }
    }
    return entries;
}

namespace {

int RunUpdate(int channel, const char* portName, const char* fileList) {
    ChannelContext& context = Channel(channel);
    BeginStep(channel, EngineStep::kCheckList);

    // A list that does not fit the work buffer, or that names no file, is refused before the
    // modem is touched.
    if (fileList == nullptr) fileList = "";
    size_t listLength = std::strlen(fileList);
    char work[kFileListCapacity];
    if (listLength >= sizeof work) {
        context.logLevel = 2;
        unsigned shown = listLength > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(listLength);
        LogError(channel, "\n#Error: file list too long (%u characters, at most %u)\n\n", shown,
                 static_cast<unsigned>(sizeof work - 1));
        return kUpdateFileOpenFailed;
    }
    std::memcpy(work, fileList, listLength + 1);
    {
        // SplitList overwrites the delimiters, so the count is taken on a copy and the work buffer
        // stays whole until sending starts.
        char probe[kFileListCapacity];
        std::memcpy(probe, work, listLength + 1);
        const int archives = SplitList(probe, ";");
        if (archives == 0) {
            context.logLevel = 2;
            LogError(channel, "\n#Error: the file list names no file\n\n");
            return kUpdateFileOpenFailed;
        }
        ChannelRunOf(channel).archiveCount = archives;
        RunReport(channel).archiveCount = archives;
    }

    BeginStep(channel, EngineStep::kOpenPort);
    if (com_Open(channel, portName) == 0) return kUpdatePortOpenFailed;
    context.logLevel = 2;

    BeginStep(channel, EngineStep::kSetup);

    // The answers to these two commands are not checked; a modem that refuses them is still
    // updated.
    SendAtCommandExpect(channel, "\r\nOK\r\n", "\r\nERROR\r\n", "AT%%DEBUG=99\r\n");
    PauseUnlessCancelled(channel, 100);
    SendAtCommandExpect(channel, "\r\nOK\r\n", "\r\nERROR\r\n", "AT%%NVCLEAN\r\n");
    PauseUnlessCancelled(channel, 100);

    PostProgress(channel, 1);
    SetupModeCommands(channel);

    PostProgress(channel, 2);
    int result = kUpdatePassed;
    bool recover = true;
    // The second query is sent only if the first reports download mode, and an answer of modem
    // mode then spares the switch.
    if (QueryMode(channel) == kDownloadMode && QueryMode(channel) != kModemMode) {
        BeginStep(channel, EngineStep::kLeaveDownloadMode);
        result = ChangeToModemMode(channel);
        if (result != kUpdatePassed) {
            NoteFailure(channel);
            // Skips the download and RecoverSetting alike; the run goes straight to its closing
            // step.
            recover = false;
        }
    }

    if (recover) {
        PostProgress(channel, 3);
        BeginStep(channel, EngineStep::kCloseAutorun);
        PostStatus(channel, "Close autorun......");
        PauseUnlessCancelled(channel, 500);
        bool closed = false;
        // Up to three tries, ended early by success or a cancellation. Failure here is only logged
        // and the run goes on.
        for (int attempt = 0; attempt < 3 && !closed && !CancelRequested(channel); ++attempt)
            closed = SetUsbModem(channel, 0) == kUsbModemSet;
        if (closed) {
            LogInfo(channel, "\nClose autiorun success!\n");
        } else {
            LogError(channel, "\nClose autiorun fail!\n");
        }

        PostProgress(channel, 4);
        BeginStep(channel, EngineStep::kSwitchToDownload);
        PostStatus(channel, "Switch to Download Mode......");
        result = EnterDownloadMode(channel);
        if (result != kUpdatePassed) {
            NoteFailure(channel);
            PostStatus(channel, "Switch to Download Mode fail......");
        } else {
            PostProgress(channel, 5);
            PostStatus(channel, "start to download......");
            SplitList(work, ";");
            result = SendFiles(channel, work, listLength);
            if (result != kUpdatePassed) NoteFailure(channel);
        }

        // Runs after a failed switch or transfer too, but its result counts only if all went well
        // before, so the earlier failure is the one returned.
        int recovered = RecoverSetting(channel);
        if (result == kUpdatePassed) {
            result = recovered;
            if (result != kUpdatePassed) NoteFailure(channel);
        }
    }

    PostProgress(channel, 98);
    BeginStep(channel, EngineStep::kFinish);
    PostStatus(channel, "Open autorun...");
    PauseUnlessCancelled(channel, 1000);
    // A passed run thus pauses 1500 ms in all, a failed one 1000 ms, unless cancelled.
    if (result == kUpdatePassed) PauseUnlessCancelled(channel, 500);
    return result;
}

}  // namespace

int UpdateFirmware(int channel, const char* portName, const char* fileList) {
    if (!IsValidChannel(channel)) return kUpdatePortOpenFailed;  // no port can be opened on it
    ChannelRunScope scope(channel);
    const int result = RunUpdate(channel, portName, fileList);
    // Catches the early returns of RunUpdate, such as a refused list or a port that did not open,
    // which note nothing themselves.
    if (result != kUpdatePassed) NoteFailure(channel);
    scope.SetResult(result);
    return result;
}

}  // namespace fennwick
