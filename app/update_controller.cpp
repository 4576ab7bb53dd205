#include "app/update_controller.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "app/detection_loop.h"
#include "app/form_view.h"
#include "common/clock.h"
#include "common/text.h"
#include "common/utf8_path.h"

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

// Joining here is required: destroying a std::thread that is still joinable terminates the
// program, and the threads use this object's members.
UpdateController::~UpdateController() { Stop(); }

// stopRequested_ is never set back, so after Stop() this stays false for the controller's life.
bool UpdateController::Proceed() const { return !stopRequested_.load() && !view_.ShuttingDown(); }

void UpdateController::StartUpdate(int channel) {
    CFennwickDoc& document = view_.GetDocument();
    // FinishRun sets downloading to 0 while the thread still has its last steps ahead, so running_
    // is tested too; otherwise the join below would block the UI thread until that run ended.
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
    // Set before the thread exists: set afterwards, it could overwrite the false that a quickly
    // ending RunThread stores, and the channel would stay busy.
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
    // A thread cannot join itself, so a call arriving on the channel's own update thread returns
    // without waiting.
    if (updateThreads_[channel].joinable() &&
        updateThreads_[channel].get_id() != std::this_thread::get_id()) {
        updateThreads_[channel].join();
    }
}

void UpdateController::Stop() {
    // The flag goes first: the threads see it in Proceed() and leave early, while the joins below
    // would otherwise last for the whole run.
    stopRequested_.store(true);
    for (int channel = 0; channel < kDocumentChannelCount; ++channel) Join(channel);
}

void UpdateController::RunThread(int channel) {
    CFennwickDoc& document = view_.GetDocument();
    const DeviceServices& services = view_.Services();
    ProcessControl& process = view_.Process();
    // Waits in slices so that a view being destroyed is not kept waiting.
    auto wait = [this](uint32_t milliseconds) {
        return CurrentClock().Pause(milliseconds, 100, [this] { return Proceed(); });
    };
    auto run = [&]() {
        if (!wait(kUpdateStartWaitMs)) return;
        // From here on the channel's probe belongs to this thread.
        if (DetectionLoop* loop = view_.Detection(channel)) loop->WaitUntilPaused();
        if (!Proceed()) return;
        view_.resultShown.store(0);

        services.queryInternalVersion(channel);
        std::string version = document.SoftwareVersion();
        if (version.empty()) {
            if (!wait(kVersionRetryWaitMs)) return;
            services.queryInternalVersion(channel);
            version = document.SoftwareVersion();
        }
        if (!VersionAllowsUpdate(version)) {
            if (!Proceed()) return;
            view_.Controls().ShowMessage(MessageKind::kAttention, kVersionRefusedText);
            process.EndProcess(0);
            return;
        }
        // The engine opens the same port exclusively.
        services.closeProbePort(channel);
        const uint32_t startTick = CurrentClock().TickMs();
        view_.SetProgress(channel, 0);
        view_.ShowStatus(channel, kDownloadVersionText);

        const std::string fileList = BuildFileList(document.Channel(channel));
        if (!RunUpdateJob(channel, fileList)) {
            if (!Proceed()) return;
            FinishRun(channel, kDownloadFailedText);
            view_.SetStatePicture(channel, kStateFail);
            view_.EnableVersionButton(true);
            process.RemovePayloadFolder();
            process.EndProcess(0);
            return;
        }
        if (!wait(kAfterPassWaitMs)) return;
        view_.SetProgress(channel, 100);
        view_.SetStatePicture(channel, kStatePass);
        view_.resultShown.store(1);
        const std::string resultText = UpdatePassedText(CurrentClock().TickMs() - startTick);
        view_.SetProgress(channel, 100);
        FinishRun(channel, resultText);
        view_.EnableUpdateButton(true);
        view_.EnableVersionButton(true);
        if (!Proceed()) return;
        view_.Controls().ShowMessage(MessageKind::kCongratulation, resultText);
        process.RemovePayloadFolder();
        process.EndProcess(0);
    };
    run();
    running_[channel].store(false);
}

}  // namespace fennwick
