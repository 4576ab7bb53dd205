// The recover verb: a modem left in download mode by an interrupted run is brought back to normal
// mode by the engine's own recovery, on the port found, under the update lock and the modem's own
// lock (taken before the port is opened).
#include <chrono>
#include <future>

#include "app/core/front_end_sinks.h"
#include "app/cli/verbs/cli_verbs.h"
#include "app/cli/platform/console.h"
#include "app/cli/output/exit_codes.h"
#include "app/cli/modem_claim.h"
#include "app/cli/run_history.h"
#include "app/cli/verbs/verb_port.h"
#include "app/cli/verbs/verb_run.h"
#include "app/core/update_session.h"
#include "common/clock.h"
#include "common/private_folder.h"
#include "engine/cancellation.h"
#include "engine/channel_context.h"
#include "engine/log.h"
#include "engine/mode_switching.h"
#include "engine/notifications.h"
#include "engine/serial_link.h"
#include "host/instance_lock.h"
#include "host/port_discovery.h"
#include "host/power_request.h"

namespace fennwick::cli {

namespace {

constexpr uint32_t kBeatMs = 1000;

// Shows the engine's status texts of channel 0 as the phase.
class RecoverReceiver : public NotificationReceiver {
public:
    explicit RecoverReceiver(TerminalOutput& output) : output_(output) {}
    void Post(unsigned message, uintptr_t wParam, intptr_t lParam) override {
        if (message == MSG_ENGINE_STATUS && wParam == 0 && lParam != 0)
            output_.Status(reinterpret_cast<const char*>(lParam));
    }

private:
    TerminalOutput& output_;
};

struct Ending {
    int code;
    std::string outcome, message, advice;
};

// The run's result, naming the log file whenever there is one.
int Report(TerminalOutput& output, const Ending& end, const std::string& port) {
    VerbResult result{end.code, end.outcome, end.message};
    result.advice = end.advice;
    result.port = port;
    result.pointToLog = true;
    return ReportResult(output, result);
}

}  // namespace

int RunRecover(const CliOptions& options, TerminalOutput& output) {
    const InstanceLock lock;
    if (const std::optional<VerbResult> refusal = UpdateLockRefusal(lock, ". Nothing was done")) return ReportResult(output, *refusal);

    if (const std::optional<VerbResult> refusal = OpenVerbLog(output, options.logFile, "recover")) {
        VerbResult result = *refusal;
        result.pointToLog = true;
        return ReportResult(output, result);
    }

    // The system stays awake while the modem is switched (Windows; nothing elsewhere).
    const PowerRequest keepAwake;
    // Ctrl-C, SIGTERM and SIGHUP end the recovery on its failure path, as they end an update.
    InstallRunSignals();
    std::atomic<int>& interrupts = RunInterrupts();
    std::atomic<int>& termination = RunTermination();
    WatchTerminalSize();
    ClearCancel(0);

    VerbPort verbPort;
    if (std::string error; !verbPort.Start(options, error)) return Report(output, {kExitPortOpen, "port-open", error, ""}, "");
    switch (verbPort.Find(options.timeoutS, true, [&] { return interrupts.load() != 0 || termination.load() != 0; })) {
    case VerbPort::Search::kFound: break;
    case VerbPort::Search::kStopped: {
        VerbResult stopped = StoppedResult(termination.load(), "before the modem was found");
        stopped.pointToLog = true;
        return ReportResult(output, stopped);
    }
    case VerbPort::Search::kTimedOut:
        return Report(output, {kExitNoModem, "no-modem",
                               "port discovery found no modem within " +
                                   std::to_string(static_cast<uint64_t>(options.timeoutS * 1000.0) / 1000) + " s",
                               output.Pick("Replug the modem and try again.", "Modem neu einstecken und erneut versuchen.")},
                      "");
    }
    const int number = verbPort.Number();
    const std::string portText = verbPort.Label();
    ModemClaim claim([&output](const std::string& warning) { output.Error("fennwick-cli: " + warning); });
    if (!claim.Take(ModemPlace(number, FoundThroughRegistry(options))))
        return Report(output, {kExitAlreadyRunning, "already-running", claim.Refusal(), ""}, portText);
    output.Line(output.Pick("Returning the modem on ", "Das Modem an ") + portText +
                output.Pick(" to normal mode...", " wird in den Normalmodus zur\xc3\xbc" "ckgesetzt..."));

    TerminalLogSink sink(output);
    RecoverReceiver receiver(output);
    ScopedFrontEndSinks sinks;
    sinks.SetTraceSink(&sink);
    sinks.SetMessageReceiver(&receiver);
    output.HideProgress();  // a recovery has no progress of its own to show
    output.StartTiming();
    const int64_t startedAt = UtcNowSeconds();
    const uint32_t startedTick = CurrentClock().TickMs();
    const std::string port = ModemPortName(number);
    auto run = std::async(std::launch::async, [&port] {
        if (com_Open(0, port.c_str()) == 0) return -1;
        Channel(0).logLevel = 2;
        const int result = RecoverSetting(0);
        com_Close(0);
        return result;
    });
    int handled = 0;
    while (run.wait_for(std::chrono::milliseconds(kBeatMs)) != std::future_status::ready) {
        output.Tick();
        output.Beat();
        if (interrupts.load() != handled) {
            handled = interrupts.load();
            RequestCancel(0);
        }
        if (termination.load() != 0) RequestCancel(0);
    }
    const int result = run.get();
    sinks.SetMessageReceiver(nullptr);
    sink.Flush();
    sinks.RemoveAll();
    // The recovery reached the modem's port: it is one record in the user's history, written
    // before the result is shown.
    const auto finish = [&](const Ending& end) {
        ModemRunFacts facts;
        facts.port = portText;
        facts.place = claim.HeldPlace();
        facts.outcome = end.outcome;
        facts.exitCode = end.code;
        if (end.code != kExitPassed) facts.failedStep = EngineStepId(EngineStep::kRecover);
        facts.logFile = output.LogPath();
        facts.startSeconds = startedAt;
        facts.endSeconds = UtcNowSeconds();
        facts.durationMs = static_cast<uint32_t>(CurrentClock().TickMs() - startedTick);
        HistoryWriter("recover", "").Record(facts, output);
        return Report(output, end, portText);
    };
    if (result == -1)
        return finish({kExitPortOpen, "port-open", "cannot open " + portText,
                       output.Pick("Close any program that holds the port, or replug the modem.",
                                   "Programme schlie\xc3\x9f" "en, die den Anschluss belegen, oder das Modem neu einstecken.")});
    if (result == 1)
        return finish({kExitPassed, "recovered",
                       output.Pick("the modem on ", "das Modem an ") + portText +
                           output.Pick(" is in normal mode; run `fennwick-cli update` to complete its firmware",
                                       " ist im Normalmodus; `fennwick-cli update` vervollst\xc3\xa4ndigt seine Firmware"),
                       ""});
    if (termination.load() != 0 || interrupts.load() != 0) {
        const VerbResult stopped = StoppedResult(termination.load(), "during the recovery");
        return finish({stopped.exitCode, stopped.outcome, stopped.message,
                       output.Pick("Run `fennwick-cli recover` again, or replug the modem.",
                                   "`fennwick-cli recover` erneut starten oder das Modem neu einstecken.")});
    }
    return finish({ExitCodeForEngineResult(result), "failed",
                   output.Pick("the modem could not be returned to normal mode", "das Modem lie\xc3\x9f sich nicht in den Normalmodus zur\xc3\xbc" "cksetzen"),
                   output.Pick("Replug the modem, then run `fennwick-cli recover` again.",
                               "Das Modem neu einstecken, dann `fennwick-cli recover` erneut starten.")});
}

}  // namespace fennwick::cli
