#include "app/core/update_session.h"

#include <chrono>

#include "app/core/document.h"
#include "app/core/update_rules.h"
#include "common/clock.h"
#include "engine/cancellation.h"
#include "engine/log.h"
#include "engine/notifications.h"
#include "engine/rejection_log.h"
#include "engine/update_report.h"
#include "engine/update_sequence.h"
#include "host/port_discovery.h"

namespace fennwick {

namespace {

// The pause between two looks for the modem after its update, slept in slices so that a stop is
// seen soon.
constexpr uint32_t kComeBackPauseMs = 1000;
constexpr uint32_t kComeBackSliceMs = 100;

// Opens the port and reads the modem's identity with a probe of its own.
IdentityRead ReadIdentityAt(int portNumber, std::string& openFailure) {
    CFennwickDoc document;
    IdentityRead read;
    read.answered = document.OpenProbePort(0, portNumber, kProbeBaudRate) == 1 && document.ReadDeviceIdentity(0) == 1;
    openFailure = document.ProbeOpenFailure(0);
    document.CloseProbePort(0);
    if (read.answered) read.identity = {document.SoftwareVersion(), document.ImeiText()};
    return read;
}

// The engine's messages of one channel as session steps, each with the typed step the engine
// announced before it. The status text is copied at once (the buffer is the engine's). All calls
// come on the engine's thread of the channel.
class StepReceiver : public NotificationReceiver, public EngineEvents {
public:
    StepReceiver(SessionObserver& observer, int channel, NotificationReceiver* forward)
        : observer_(observer), channel_(channel), forward_(forward) {}
    // The front end's own receiver of the channel's steps, which keeps getting them.
    void ForwardSteps(EngineEvents* events) { forwardSteps_ = events; }
    void OnStep(const StepEvent& event) override {
        step_ = event;
        if (forwardSteps_) forwardSteps_->OnStep(event);
        observer_.OnEngineStep(Step({}, -1));
    }
    void Post(unsigned message, uintptr_t wParam, intptr_t lParam) override {
        if (forward_) forward_->Post(message, wParam, lParam);
        if (message == MSG_ENGINE_PROGRESS) {
            observer_.OnStep(Step({}, static_cast<int>(lParam)));
        } else if (message == MSG_ENGINE_STATUS && lParam != 0) {
            std::string name = reinterpret_cast<const char*>(lParam);
            last_ = name;
            observer_.OnStep(Step(std::move(name), -1));
        }
    }
    const std::string& Last() const { return last_; }

private:
    SessionStep Step(std::string name, int progress) const {
        SessionStep step;
        step.channel = channel_;
        step.name = std::move(name);
        step.progress = progress;
        step.step = step_.step;
        step.archive = step_.archive;
        step.archiveCount = step_.archiveCount;
        step.archiveName = step_.archiveName;
        return step;
    }

    SessionObserver& observer_;
    const int channel_;
    NotificationReceiver* const forward_;
    EngineEvents* forwardSteps_ = nullptr;
    StepEvent step_;
    std::string last_;
};

// Binds the engine's per-channel settings to this thread's session for its lifetime. Without
// settings.ownChannelSettings the channel's stop request, port-search limit, rejection-log file and
// trace sink are the front end's: they are neither set nor reset.
class ChannelBinding {
public:
    ChannelBinding(const SessionSettings& settings, StepReceiver* receiver, LogSink* trace,
                   std::function<std::string()> locate)
        : channel_(settings.channel), located_(static_cast<bool>(locate)), own_(settings.ownChannelSettings) {
        BindThreadToChannel(channel_);
        if (own_) {
            // What an earlier run left on the channel goes; a stop of this run stands. The run's stop
            // flag is set before its requests are made, so a stop that races this is never lost.
            ClearCancel(channel_);
            if (settings.stopRequested && settings.stopRequested()) RequestCancel(channel_);
        }
        SetChannelReceiver(channel_, receiver);
        // The front end's receiver of typed steps stays theirs: it gets each step through this one
        // and is registered again at the end.
        if (!own_) {
            frontEndSteps_ = ChannelEvents(channel_);
            receiver->ForwardSteps(frontEndSteps_);
        }
        SetChannelEvents(channel_, receiver);
        if (own_) {
            SetChannelLogSink(channel_, trace);
            SetRejectionLogFile(channel_, settings.rejectionLog);
        }
        // After each mode switch the channel's modem is the one at its own place, and only that one.
        if (located_) SetModemPortLocator(channel_, std::move(locate));
        if (own_) SetPortSearchLimit(channel_, settings.comeBackLimitMs);
    }
    ~ChannelBinding() {
        if (own_) SetPortSearchLimit(channel_, 0);
        if (located_) SetModemPortLocator(channel_, nullptr);
        if (own_) {
            SetRejectionLogFile(channel_, "");
            SetChannelLogSink(channel_, nullptr);
        }
        SetChannelEvents(channel_, frontEndSteps_);
        SetChannelReceiver(channel_, nullptr);
        BindThreadToChannel(-1);
    }
    ChannelBinding(const ChannelBinding&) = delete;
    ChannelBinding& operator=(const ChannelBinding&) = delete;

private:
    const int channel_;
    EngineEvents* frontEndSteps_ = nullptr;
    const bool located_;
    const bool own_;
};

}  // namespace

std::string ModemPortName(int portNumber) {
    return portNumber == 0 ? std::string(kNullText) : "COM" + std::to_string(portNumber);
}

std::string ModemPorts::FindName() {
    const int number = Find();
    return number == 0 ? std::string() : ModemPortName(number);
}

bool IdentityNeedsAnotherTry(int attempt, const IdentityRead& last) {
    if (attempt >= kIdentityAttempts) return false;
    return !last.answered || last.identity.imei.empty() || last.identity.softwareVersion.empty();
}

std::optional<RefusalReason> IdentityVerdict(const IdentityRead& last) {
    if (!last.answered || last.identity.imei.empty()) return RefusalReason::kNoAnswer;
    if (last.identity.softwareVersion.empty()) return RefusalReason::kNoVersion;
    if (!VersionAllowsUpdate(last.identity.softwareVersion)) return RefusalReason::kVersionRefused;
    return std::nullopt;
}

ResultClass ClassifyEngineResult(int engineResult, bool loadRefused, bool stopRequested) {
    if (engineResult == kUpdatePassed) return ResultClass::kPassed;
    if (stopRequested) return ResultClass::kStopped;
    switch (engineResult) {
    case kUpdatePortOpenFailed: return ResultClass::kPortOpenFailed;
    case kUpdateFileOpenFailed: return ResultClass::kFileOpenFailed;
    case kUpdateCommandRefused: return ResultClass::kCommandRefused;
    case kUpdateTransferFailed: return loadRefused ? ResultClass::kCommandRefused : ResultClass::kTransferFailed;
    case kUpdatePortLost: return ResultClass::kPortLost;
    default: return ResultClass::kEngineOther;
    }
}

ResultClass ClassifyComeBack(bool answered, const std::string& imeiBefore, const std::string& imeiAfter) {
    if (!answered) return ResultClass::kNotBack;
    return imeiAfter == imeiBefore ? ResultClass::kPassed : ResultClass::kOtherModemBack;
}

ComeBackRead WaitForComeBack(ModemPorts& ports, uint32_t limitMs, const std::function<bool()>& stop) {
    Clock& clock = CurrentClock();
    const uint32_t start = clock.TickMs();
    const auto realLimit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    const auto stopped = [&stop] { return stop && stop(); };
    for (;;) {
        if (const int port = ports.Find(); port != 0) {
            std::string openFailure;
            ComeBackRead back{port, ReadIdentityAt(port, openFailure)};
            if (back.read.answered && !back.read.identity.imei.empty()) return back;
        }
        if (stopped() || static_cast<uint32_t>(clock.TickMs() - start) >= limitMs ||
            std::chrono::steady_clock::now() >= realLimit)
            return {};
        // A stop during the pause ends the wait without another look.
        if (!clock.Pause(kComeBackPauseMs, kComeBackSliceMs, [&stopped] { return !stopped(); })) return {};
    }
}

UpdateSession::UpdateSession(std::shared_ptr<ModemPorts> ports) : ports_(std::move(ports)) {}

bool UpdateSession::Identify(int portNumber, SessionObserver& observer) {
    return Identify(portNumber, IdentitySettings{}, observer);
}

bool UpdateSession::Identify(int portNumber, const IdentitySettings& settings, SessionObserver& observer) {
    const auto proceed = [&settings] { return !settings.proceed || settings.proceed(); };
    observer.OnSearching({});
    IdentityRead read;
    std::string openFailure;
    for (int attempt = 1;; ++attempt) {
        if (!proceed()) return false;
        read = settings.read ? settings.read(portNumber) : ReadIdentityAt(portNumber, openFailure);
        const bool again = settings.anotherTry ? settings.anotherTry(attempt, read) : IdentityNeedsAnotherTry(attempt, read);
        if (!again) break;
        if (settings.retryPauseMs != 0 && !CurrentClock().Pause(settings.retryPauseMs, 100, proceed)) return false;
    }
    identity_ = read.identity;
    const std::optional<RefusalReason> refusal = settings.verdict ? settings.verdict(read) : IdentityVerdict(read);
    if (refusal) {
        observer.OnRefused({*refusal, read.identity, read.answered ? std::string() : openFailure});
        return false;
    }
    observer.OnReady({portNumber, identity_});
    return true;
}

SessionReport UpdateSession::Update(int portNumber, const SessionSettings& settings, SessionObserver& observer) {
    Clock& clock = CurrentClock();
    SessionReport report;
    report.channel = settings.channel;
    report.oldVersion = identity_.softwareVersion;
    report.startMs = clock.TickMs();
    StepReceiver steps(observer, settings.channel, settings.forwardMessages);
    {
        std::function<std::string()> locate;
        if (settings.followModem) locate = [ports = ports_] { return ports->FindName(); };
        ChannelBinding binding(settings, &steps, settings.trace, std::move(locate));
        if (settings.ownChannelSettings && CancelRequested(settings.channel)) {
            // Stopped before it began: the modem has heard nothing of the update.
            report.result = ResultClass::kStopped;
            report.endMs = clock.TickMs();
            observer.OnFinished(report);
            return report;
        }
        const std::string portName = ModemPortName(portNumber);
        report.engineResult =
            settings.runEngine ? settings.runEngine(settings.channel, portName.c_str(), settings.fileList.c_str())
                               : UpdateFirmware(settings.channel, portName.c_str(), settings.fileList.c_str());
        const UpdateReport engine = LastUpdateReport(settings.channel);
        report.recovery = engine.recovery;
        report.loadRefused = engine.loadRefused;
        report.firmwareSent = engine.firmwareSent;
        report.rejectedBlock = engine.rejectedBlock;
        report.rejections = engine.rejections;
        if (engine.rejectionLogWritten) report.rejectionLog = engine.rejectionLogFile;
        report.result = ClassifyEngineResult(report.engineResult, engine.loadRefused, engine.cancelled);
        if (report.result != ResultClass::kPassed) {
            report.failedStep = steps.Last();
            report.failedEngineStep = engine.failedStep;
            report.failedArchive = engine.failedArchiveName;
        }
        if (report.result == ResultClass::kPassed && settings.waitForComeBack) {
            observer.OnWaiting({WaitFor::kModemComeBack, settings.comeBackLimitMs});
            const int channel = settings.channel;
            const IdentityRead back =
                WaitForComeBack(*ports_, settings.comeBackLimitMs, [channel] { return CancelRequested(channel); }).read;
            report.result = ClassifyComeBack(back.answered, identity_.imei, back.identity.imei);
            if (report.result == ResultClass::kOtherModemBack) report.otherImei = back.identity.imei;
            report.newVersion = back.identity.softwareVersion;
        }
    }
    report.endMs = clock.TickMs();
    observer.OnFinished(report);
    return report;
}

}  // namespace fennwick
