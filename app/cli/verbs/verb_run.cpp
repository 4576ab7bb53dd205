#include "app/cli/verbs/verb_run.h"

#include "app/cli/platform/console.h"
#include "app/cli/output/exit_codes.h"
#include "app/cli/output/json_line.h"

namespace fennwick::cli {

int ReportResult(TerminalOutput& output, const VerbResult& result) {
    std::string logProblem = output.CloseLog();
    output.FinishBar();
    if (logProblem.empty()) logProblem = result.logError;
    const std::string logPath = result.log.empty() ? output.LogPath() : result.log;
    if (!logProblem.empty()) output.Error("fennwick-cli: " + logProblem);
    if (result.exitCode == kExitPassed) {
        output.ResultLine(output.Pick("Result: ", "Ergebnis: ") + result.message, false);
    } else {
        output.ResultLine("fennwick-cli: " + result.message, true);
        if (output.Mode().json) output.Error("fennwick-cli: " + result.message);
        if (!result.phase.empty()) output.ResultLine(output.Pick("  phase: ", "  Phase: ") + result.phase, true);
        std::string now = result.advice;
        if (!logPath.empty() && result.pointToLog)
            now += (now.empty() ? "" : " ") + std::string(output.Pick("The engine's trace is in ", "Das Protokoll steht in ")) +
                   logPath;
        if (!now.empty()) output.ResultLine(output.Pick("  now: ", "  jetzt: ") + now, true);
    }
    JsonLine line;
    line.Text("type", "result").Number("exit_code", result.exitCode).Text("outcome", result.outcome);
    if (result.engineResult != -1) line.Number("engine_result", result.engineResult);
    if (!result.port.empty()) line.Text("port", result.port);
    if (!result.softwareVersion.empty()) line.Text("software_version", result.softwareVersion);
    line.Text("message", result.message);
    if (!result.phase.empty()) line.Text("phase", result.phase);
    if (!result.advice.empty()) line.Text("advice", result.advice);
    if (!logPath.empty()) line.Text("log", logPath);
    if (!logProblem.empty()) line.Text("log_error", logProblem);
    output.Json(line);
    return result.exitCode;
}

std::optional<VerbResult> UpdateLockRefusal(const InstanceLock& lock, const std::string& nothingDone) {
    if (lock.state() == InstanceLock::State::kTakenByOther) {
        std::string message = "another update is running";
        if (lock.holderPid() != 0) message += " (process " + std::to_string(lock.holderPid()) + ")";
        return VerbResult{kExitAlreadyRunning, "already-running", message + "; let it end first" + nothingDone};
    }
    if (lock.state() == InstanceLock::State::kUnusable)
        return VerbResult{kExitNotDone, "lock", "cannot take the update lock: " + lock.problem()};
    return std::nullopt;
}

std::atomic<int>& RunInterrupts() {
    static std::atomic<int> interrupts{0};
    return interrupts;
}

std::atomic<int>& RunTermination() {
    static std::atomic<int> termination{0};
    return termination;
}

void InstallRunSignals() {
    RunInterrupts().store(0);
    RunTermination().store(0);
    InstallInterruptHandler(&RunInterrupts());
    InstallTerminationHandler(&RunTermination());
}

}  // namespace fennwick::cli
