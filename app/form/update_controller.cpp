#include "app/form/update_controller.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "app/form/detection_loop.h"
#include "app/form/form_view.h"
#include "app/core/update_session.h"
#include "common/clock.h"
#include "common/text.h"
#include "common/utf8_path.h"
#include "engine/notifications.h"
#include "engine/update_sequence.h"

namespace fennwick {

std::string BuildFileList(const ChannelSettings& settings) {
    const std::string_view paths[] = {
        FieldText(settings.nocdPath, sizeof settings.nocdPath),
        FieldText(settings.loaderPath, sizeof settings.loaderPath),
        FieldText(settings.secondaryBootPath, sizeof settings.secondaryBootPath),
        FieldText(settings.factoryTestsPath, sizeof settings.factoryTestsPath),
        FieldText(settings.modemPath, sizeof settings.modemPath),
        FieldText(settings.massStoragePath, sizeof settings.massStoragePath),
        FieldText(settings.productConfigPath, sizeof settings.productConfigPath),
    };
    std::string list;
    for (const auto& path : paths) {
        if (!list.empty()) list += ';';
        list += path;
    }
    return list;
}

UpdateController::UpdateController(FormView& view) : view_(view) {
    for (auto& flag : running_) flag.store(false);
}

UpdateController::~UpdateController() { Stop(); }

bool UpdateController::Proceed() const { return !stopRequested_.load() && !view_.ShuttingDown(); }

void UpdateController::StartUpdate(int channel) {
    CFennwickDoc& document = view_.GetDocument();
    if (document.downloading[channel].load() != 0 || running_[channel].load()) return;

    view_.SetStatePicture(channel, kStateRunning);
    CurrentClock().SleepMs(kButtonPressWaitMs);
    // A payload file that failed its check after extraction counts as missing.
    if (!view_.PayloadIntact() || !CheckModemArchive(channel)) {
        if (!view_.ShuttingDown()) view_.Controls().ShowMessage(MessageKind::kFramework, kSelectFileText);
        return;
    }
    view_.EnableVersionButton(false);
    view_.EnableUpdateButton(false);
    document.downloading[channel].store(1);
    if (DetectionLoop* loop = view_.Detection(channel)) loop->RequestPause();
    view_.SetStatePicture(channel, kStateRunning);
    view_.currentChannel.store(channel);
    view_.SetProgress(channel, 0);

    // A thread of an earlier run has ended (it ran EndProcess); collect it before starting anew.
    if (updateThreads_[channel].joinable()) updateThreads_[channel].join();
    running_[channel].store(true);
    updateThreads_[channel] = std::thread([this, channel] { RunThread(channel); });
    CurrentClock().SleepMs(kButtonPressWaitMs);
}

bool UpdateController::CheckModemArchive(int channel) {
    const ChannelSettings& settings = view_.GetDocument().Channel(channel);
    const std::string path = PayloadFilePath(
        FieldText(settings.payloadFolder, sizeof settings.payloadFolder), kModemArchiveName);
    std::ifstream file(PathFromUtf8(path), std::ios::binary);
    if (!file) return false;
    char firstBytes[2];
    file.read(firstBytes, sizeof firstBytes);
    return file.gcount() == static_cast<std::streamsize>(sizeof firstBytes);
}

bool UpdateController::RunUpdateJob(int channel, const std::string& fileList) {
    char portName[32];
    std::snprintf(portName, sizeof portName, "COM%d", view_.GetDocument().PortNumber(channel));
    return view_.Services().updateFirmware(channel, portName, fileList.c_str()) == 1;
}

void UpdateController::FinishRun(int channel, std::string_view resultText) {
    view_.ShowStatus(channel, resultText);
    view_.GetDocument().downloading[channel].store(0);
    if (channel == 0 && !view_.ShuttingDown()) view_.Controls().SetProgressPosition(0);
    view_.SetProgress(channel, 0);
    if (DetectionLoop* loop = view_.Detection(channel)) loop->Resume();
}

bool UpdateController::Running(int channel) const { return running_[channel].load(); }

void UpdateController::Join(int channel) {
    if (updateThreads_[channel].joinable() &&
        updateThreads_[channel].get_id() != std::this_thread::get_id()) {
        updateThreads_[channel].join();
    }
}

void UpdateController::Stop() {
    stopRequested_.store(true);
    for (int channel = 0; channel < kDocumentChannelCount; ++channel) Join(channel);
}

namespace {

// The form's rendering of its update session: the engine's steps into the status line and the
// progress bar, a refusal as the "Attention" box, the end as the result display and the box that
// ends the program. Everything runs on the update thread.
class FormSessionRenderer : public SessionObserver {
public:
    FormSessionRenderer(FormView& view, int channel, std::function<bool()> proceed)
        : view_(view), channel_(channel), proceed_(std::move(proceed)) {}

    // The tick the form counts the update's time from.
    void StartClock() { startTick_ = CurrentClock().TickMs(); }

    void OnStep(const SessionStep& step) override {
        if (step.progress >= 0) {
            view_.ShowEngineProgress(channel_, step.progress);
        } else {
            view_.ShowStatus(channel_, step.name);
        }
    }

    void OnRefused(const RefusedEvent&) override {
        if (!proceed_()) return;
        view_.Controls().ShowMessage(MessageKind::kAttention, kVersionRefusedText);
        view_.Process().EndProcess(0);
    }

    void OnFinished(const SessionReport& report) override {
        ProcessControl& process = view_.Process();
        UpdateController& updater = view_.Updater();
        if (report.result != ResultClass::kPassed) {
            if (!proceed_()) return;
            updater.FinishRun(channel_, kDownloadFailedText);
            view_.SetStatePicture(channel_, kStateFail);
            view_.EnableVersionButton(true);
            process.RemovePayloadFolder();
            process.EndProcess(0);
            return;
        }
        if (!CurrentClock().Pause(kAfterPassWaitMs, 100, proceed_)) return;
        view_.SetProgress(channel_, 100);
        view_.SetStatePicture(channel_, kStatePass);
        view_.resultShown.store(1);
        const std::string resultText = UpdatePassedText(CurrentClock().TickMs() - startTick_);
        view_.SetProgress(channel_, 100);
        updater.FinishRun(channel_, resultText);
        view_.EnableUpdateButton(true);
        view_.EnableVersionButton(true);
        if (!proceed_()) return;
        view_.Controls().ShowMessage(MessageKind::kCongratulation, resultText);
        process.RemovePayloadFolder();
        process.EndProcess(0);
    }

private:
    FormView& view_;
    const int channel_;
    const std::function<bool()> proceed_;
    uint32_t startTick_ = 0;
};

// What the session is told of an engine run that RunUpdateJob found failed (the form knows only
// passed or not).
constexpr int kUpdateNotPassed = 0;

}  // namespace

void UpdateController::RunThread(int channel) {
    CFennwickDoc& document = view_.GetDocument();
    const DeviceServices& services = view_.Services();
    const std::function<bool()> proceed = [this] { return Proceed(); };
    auto run = [&]() {
        if (!CurrentClock().Pause(kUpdateStartWaitMs, 100, proceed)) return;
        // From here on the channel's probe belongs to this thread.
        if (DetectionLoop* loop = view_.Detection(channel)) loop->WaitUntilPaused();
        if (!Proceed()) return;
        view_.resultShown.store(0);

        // The modem is the one the detection loop found; the form asks its version only.
        UpdateSession session(std::make_shared<FunctionModemPorts>([&services] { return services.findModemPort(); }));
        FormSessionRenderer renderer(view_, channel, proceed);
        IdentitySettings identity;
        identity.read = [&](int) {
            services.queryInternalVersion(channel);
            IdentityRead read;
            read.answered = true;
            read.identity = {document.SoftwareVersion(), document.ImeiText()};
            return read;
        };
        // An empty version is asked once more after a pause.
        identity.anotherTry = [](int attempt, const IdentityRead& last) {
            return attempt == 1 && last.identity.softwareVersion.empty();
        };
        identity.retryPauseMs = kVersionRetryWaitMs;
        identity.proceed = proceed;
        identity.verdict = [](const IdentityRead& last) -> std::optional<RefusalReason> {
            if (VersionAllowsUpdate(last.identity.softwareVersion)) return std::nullopt;
            return RefusalReason::kVersionRefused;
        };
        const int portNumber = document.PortNumber(channel);
        if (!session.Identify(portNumber, identity, renderer)) return;

        // The engine opens the same port exclusively.
        services.closeProbePort(channel);
        renderer.StartClock();
        view_.SetProgress(channel, 0);
        view_.ShowStatus(channel, kDownloadVersionText);

        SessionSettings settings;
        settings.channel = channel;
        settings.fileList = BuildFileList(document.Channel(channel));
        // The form names the engine's port itself ("COM%d" of the channel's port number).
        settings.runEngine = [this](int engineChannel, const char*, const char* fileList) {
            return RunUpdateJob(engineChannel, fileList) ? kUpdatePassed : kUpdateNotPassed;
        };
        settings.waitForComeBack = false;
        settings.followModem = false;
        // The channel's stop, port-search limit, trace and rejection log stay the front end's.
        settings.ownChannelSettings = false;
        // The engine's messages still reach the receiver the front end registered (the terminal
        // counts them); the form shows them from the session's steps alone.
        settings.forwardMessages = ViewWindowReceiver();
        view_.ShowStepsFromSession();
        session.Update(portNumber, settings, renderer);
    };
    run();
    running_[channel].store(false);
}

}  // namespace fennwick
