#include "app/form/form_view.h"

#include <algorithm>
#include <cstdio>

#include "app/form/detection_loop.h"
#include "app/form/form_texts.h"
#include "app/form/update_controller.h"
#include "common/clock.h"
#include "common/text.h"
#include "engine/notifications.h"

namespace fennwick {

namespace {

inline constexpr uint32_t kStartDetectionWaitMs = 100;

bool IsNoDeviceText(std::string_view version) {
    return version == kNullText || version.empty() || version == kNoDeviceText;
}

// Payload file names, and the field of the channel record each path goes into.
struct PayloadPathField {
    const char* fileName;
    char* (*field)(ChannelSettings&);
    size_t size;
};

}  // namespace

std::string PortText(int portNumber) {
    if (portNumber == 0) return kNullText;
    char text[32];
    std::snprintf(text, sizeof text, "COM%d", portNumber);
    return text;
}

// --- FormView ---

FormView::FormView(CFennwickDoc& document, FormControls& controls, ProcessControl& process)
    : FormView(document, controls, process, SystemDeviceServices(document)) {}

FormView::FormView(CFennwickDoc& document, FormControls& controls, ProcessControl& process,
                   DeviceServices services)
    : document_(document),
      controls_(controls),
      process_(process),
      services_(std::move(services)),
      updater_(std::make_unique<UpdateController>(*this)) {}

FormView::~FormView() {
    shuttingDown_.store(true);
    // Loops first: an update thread waiting for a pause is released when its loop ends.
    for (auto& loop : detection_) {
        if (loop) loop->Stop();
    }
    updater_->Stop();
    for (auto& loop : detection_) loop.reset();
}

bool FormView::InitialUpdate() {
    process_.StopConnectionManager();
    if (!process_.PreparePayloadFolder()) {
        controls_.ShowMessage(MessageKind::kFramework, kPayloadFolderErrorText);
        process_.EndProcess(0);
        return false;
    }

    ChannelSettings& settings = document_.Channel(0);
    const std::string folder = process_.PayloadFolder();
    CopyBounded(settings.payloadFolder, sizeof settings.payloadFolder, folder);
    const PayloadPathField paths[] = {
        {"nocd.iso.wrapped", [](ChannelSettings& s) { return s.nocdPath; }, sizeof settings.nocdPath},
        {"loader.wrapped", [](ChannelSettings& s) { return s.loaderPath; }, sizeof settings.loaderPath},
        {"secondary_boot.wrapped", [](ChannelSettings& s) { return s.secondaryBootPath; },
         sizeof settings.secondaryBootPath},
        {"factory_tests.wrapped", [](ChannelSettings& s) { return s.factoryTestsPath; },
         sizeof settings.factoryTestsPath},
        {"modem.wrapped", [](ChannelSettings& s) { return s.modemPath; }, sizeof settings.modemPath},
        {"mass_storage.wrapped", [](ChannelSettings& s) { return s.massStoragePath; },
         sizeof settings.massStoragePath},
        {"productConfig.bin", [](ChannelSettings& s) { return s.productConfigPath; },
         sizeof settings.productConfigPath},
    };
    for (const auto& path : paths) {
        char* field = path.field(settings);
        std::fill(field, field + path.size, '\0');
        CopyBounded(field, path.size, PayloadFilePath(folder, path.fileName));
    }

    process_.ExtractPayload();
    payloadIntact_.store(process_.CheckPayload());
    controls_.SetControlText(kIdPayloadFolderField, folder);

    document_.SetPortNumber(0, 0);
    document_.SetVersionSlot5(kNullText);
    ShowPort(0);
    ShowDeviceStatus(0);
    SetProgress(0, 0);
    PushTextMembers();

    document_.SetFirmwareText(0, kNullText);
    ShowDeviceStatus(0);
    StartDetection(0);
    controls_.SetControlText(kIdPortField, kInitialPortText);
    return true;
}

void FormView::ShowPort(int channel) {
    if (channel != 0 || ShuttingDown()) return;
    controls_.SetControlText(kIdPortField, PortText(document_.PortNumber(channel)));
}

void FormView::ShowDeviceStatus(int channel) {
    if (ShuttingDown()) return;
    const std::string version = document_.SoftwareVersion();
    controls_.SetControlText(kIdVersionStatic, version);
    controls_.SetControlText(kIdVersionField, version);
    {
        std::lock_guard lock(memberMutex_);
        versionMember_ = version;
    }
    if (resultShown.load() == 1) return;
    if (!IsNoDeviceText(version)) {
        ShowStatus(channel, kReadyText);
        SetStatePicture(channel, kStateReady);
    } else {
        ShowStatus(channel, kSearchingText);
        SetStatePicture(channel, kStateSearching);
    }
}

void FormView::SetProgress(int channel, int percentage) {
    if (channel != 0 || ShuttingDown()) return;
    percentage = std::clamp(percentage, 0, 100);
    if (percentage != 0) {
        controls_.SetProgressPosition(percentage);
    } else {
        controls_.ResetProgressRange();
    }
    char counter[32];
    std::snprintf(counter, sizeof counter, "%d/100", percentage);
    controls_.SetControlText(kIdProgressCounter, counter);
}

void FormView::SetStatePicture(int channel, int state) {
    if (ShuttingDown()) return;
    if (state < 0 || state >= kStatePictureCount) {
        controls_.ShowMessage(MessageKind::kFramework, kUnknownStateText);
        return;
    }
    if (!controls_.LoadStatePicture(channel, state)) {
        controls_.ShowMessage(MessageKind::kFramework, kStatePictureLoadFailText[state]);
    }
}

void FormView::ShowStatus(int channel, std::string_view text) {
    if (channel != 0 || ShuttingDown()) return;
    controls_.SetControlText(kIdStatusLine, text);
}

void FormView::ShowEngineProgress(int channel, int value) {
    if (channel != 0 || ShuttingDown()) return;
    controls_.SetProgressPosition(std::clamp(value, 0, 100));
    char counter[32];
    std::snprintf(counter, sizeof counter, "%d/100", value);
    controls_.SetControlText(kIdProgressCounter, counter);
}

void FormView::StartDetection(int channel) {
    if (detection_[channel]) {
        detection_[channel]->Stop();
        detection_[channel].reset();
    }
    currentChannel.store(channel);
    detection_[channel] = std::make_unique<DetectionLoop>(*this, channel);
    detection_[channel]->Start();
    CurrentClock().SleepMs(kStartDetectionWaitMs);
}

void FormView::EnableUpdateButton(bool enabled) {
    if (ShuttingDown()) return;
    controls_.EnableControl(kIdUpdateButton, enabled);
}

void FormView::EnableVersionButton(bool enabled) {
    if (ShuttingDown()) return;
    controls_.EnableControl(kIdVersionButton, enabled);
}

void FormView::OnUpdateCommand() { updater_->StartUpdate(0); }

intptr_t FormView::OnEngineMessage(unsigned message, uintptr_t wParam, intptr_t lParam) {
    if (wParam != 0 || ShuttingDown()) return 0;  // only channel 0 has controls
    if (stepsFromSession_.load()) return 0;       // the session's steps show them
    switch (message) {
        case MSG_ENGINE_PROGRESS:
            controls_.SetProgressPosition(static_cast<int>(std::clamp<intptr_t>(lParam, 0, 100)));
            break;
        case MSG_ENGINE_STATUS:
            if (lParam != 0) controls_.SetControlText(kIdStatusLine, reinterpret_cast<const char*>(lParam));
            break;
        case MSG_ENGINE_PROGRESS_TEXT:
            if (lParam != 0)
                controls_.SetControlText(kIdProgressCounter, reinterpret_cast<const char*>(lParam));
            break;
        default:
            break;
    }
    return 0;
}

bool FormView::CanCloseWindow() {
    const bool busy = std::any_of(document_.downloading.begin(), document_.downloading.end(),
                                  [](const std::atomic<int>& flag) { return flag.load() == 1; });
    if (!busy) return true;
    if (controls_.AskYesNo(kCloseWhileDownloadingText)) process_.EndProcess(0);
    return false;
}

void FormView::OnDestroyWindow() { process_.RemovePayloadFolder(); }

std::string FormView::VersionMember() const {
    std::lock_guard lock(memberMutex_);
    return versionMember_;
}

void FormView::PushTextMembers() {
    // The members of 5000, 1000, 103 and 1189 stay empty; 1190 holds the last version shown.
    controls_.SetControlText(kIdVersionStatic, "");
    controls_.SetControlText(kIdSearchLabel, "");
    controls_.SetControlText(kIdWaitLabel, "");
    controls_.SetControlText(kIdVersionField, VersionMember());
    controls_.SetControlText(kIdPortField, "");
}

}  // namespace fennwick
