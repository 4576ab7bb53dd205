#include "app/core/document.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/serial_line.h"
#include "common/text.h"
#include "host/port_users.h"

namespace fennwick {

namespace {

// Slot 5 of the record is the third of the eight middle slots.
char* Slot5(InternalVersionRecord& record) { return record.slots3to10[2]; }
const char* Slot5(const InternalVersionRecord& record) { return record.slots3to10[2]; }

}  // namespace

CFennwickDoc::CFennwickDoc() {
    for (auto& channel : channels_) {
        std::memset(&channel, 0, sizeof channel);
        channel.baudRate = kDefaultBaudRate;
    }
    channels_[0].portNumber = 1;
    for (auto& probe : probes_) probe = std::make_unique<ModemProbe>();
    for (auto& flag : downloading) flag.store(0);
    for (auto& status : deviceStatus) status.store(0);
    std::memset(&versionRecord_, 0, sizeof versionRecord_);
    CopyBounded(versionRecord_.softwareVersion, sizeof versionRecord_.softwareVersion, kNoDeviceText);
    for (auto& text : firmwareTexts_) CopyBounded(text.data(), text.size(), kNoPhoneText);
}

CFennwickDoc::~CFennwickDoc() {
    for (auto& probe : probes_) {
        if (probe && probe->port.IsOpen()) probe->port.Close();
    }
}

std::string CFennwickDoc::DefaultSettingsPath(const std::string& executableFolder) {
    if (executableFolder.empty()) return kSettingsFileName;
    const char last = executableFolder.back();
    if (last == '/' || last == '\\') return executableFolder + kSettingsFileName;
    return (std::filesystem::path(executableFolder) / kSettingsFileName).string();
}

bool CFennwickDoc::OnNewDocument(const std::string& settingsPath, const MessageSink& report) {
    settingsPath_ = settingsPath;
    std::error_code ec;
    if (!settingsPath.empty() && std::filesystem::exists(settingsPath, ec)) {
        std::string error;
        if (!ReadSettingsFile(settingsPath, error) && report) report(error);
    }
    for (int channel = 0; channel < kDocumentChannelCount; ++channel) {
        deviceStatus[channel].store(PortNumber(channel) != 0 ? kDeviceNoAnswer : kDeviceNoPort);
    }
    return true;
}

bool CFennwickDoc::ReadSettingsFile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "Cannot open the settings file \"" + path + "\".";
        return false;
    }
    std::array<ChannelSettings, kDocumentChannelCount> image;
    in.read(reinterpret_cast<char*>(image.data()), kSettingsFileSize);
    const auto got = static_cast<size_t>(in.gcount());
    if (got != kSettingsFileSize) {
        error = "Cannot read the settings file \"" + path + "\": it holds " + std::to_string(got) + " of " +
                std::to_string(kSettingsFileSize) + " bytes.";
        return false;
    }
    for (int channel = 0; channel < kDocumentChannelCount; ++channel) {
        // portNumber may be read by a worker: copy the record around it and store it atomically.
        const int32_t port = image[channel].portNumber;
        image[channel].portNumber = PortNumber(channel);
        channels_[channel] = image[channel];
        SetPortNumber(channel, port);
    }
    return true;
}

bool CFennwickDoc::SaveSettingsFile(const std::string& path, std::string& error) const {
    std::array<ChannelSettings, kDocumentChannelCount> image = channels_;
    for (int channel = 0; channel < kDocumentChannelCount; ++channel) {
        image[channel].portNumber = PortNumber(channel);
    }
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (out) {
            out.write(reinterpret_cast<const char*>(image.data()), kSettingsFileSize);
            out.flush();
        }
        if (!out) {
            out.close();
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            error = "Cannot write the settings file \"" + path + "\".";
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        error = "Cannot write the settings file \"" + path + "\": " + ec.message() + ".";
        return false;
    }
    return true;
}

bool CFennwickDoc::Save(std::string& error) const { return SaveSettingsFile(settingsPath_, error); }

int CFennwickDoc::PortNumber(int channel) const {
    auto& field = const_cast<int32_t&>(channels_[channel].portNumber);
    return std::atomic_ref<int32_t>(field).load();
}

void CFennwickDoc::SetPortNumber(int channel, int portNumber) {
    std::atomic_ref<int32_t>(channels_[channel].portNumber).store(portNumber);
}

InternalVersionRecord CFennwickDoc::VersionRecord() const {
    std::lock_guard lock(identityMutex_);
    return versionRecord_;
}

void CFennwickDoc::SetVersionRecord(const InternalVersionRecord& record) {
    std::lock_guard lock(identityMutex_);
    versionRecord_ = record;
}

std::string CFennwickDoc::SoftwareVersion() const {
    std::lock_guard lock(identityMutex_);
    return std::string(
        FieldText(versionRecord_.softwareVersion, sizeof versionRecord_.softwareVersion));
}

void CFennwickDoc::SetSoftwareVersion(std::string_view text) {
    std::lock_guard lock(identityMutex_);
    std::memset(versionRecord_.softwareVersion, 0, sizeof versionRecord_.softwareVersion);
    CopyBounded(versionRecord_.softwareVersion, sizeof versionRecord_.softwareVersion, text);
}

std::string CFennwickDoc::VersionSlot5() const {
    std::lock_guard lock(identityMutex_);
    return std::string(FieldText(Slot5(versionRecord_), sizeof versionRecord_.slots3to10[2]));
}

void CFennwickDoc::SetVersionSlot5(std::string_view text) {
    std::lock_guard lock(identityMutex_);
    std::memset(Slot5(versionRecord_), 0, sizeof versionRecord_.slots3to10[2]);
    CopyBounded(Slot5(versionRecord_), sizeof versionRecord_.slots3to10[2], text);
}

std::string CFennwickDoc::FirmwareText(int channel) const {
    std::lock_guard lock(identityMutex_);
    const auto& text = firmwareTexts_[channel];
    return std::string(FieldText(text.data(), text.size()));
}

void CFennwickDoc::SetFirmwareText(int channel, std::string_view text) {
    std::lock_guard lock(identityMutex_);
    auto& field = firmwareTexts_[channel];
    field.fill(0);
    CopyBounded(field.data(), field.size(), text);
}

std::string CFennwickDoc::ImeiText() const {
    std::lock_guard lock(identityMutex_);
    return imeiText_;
}

void CFennwickDoc::SetImeiText(std::string_view text) {
    std::lock_guard lock(identityMutex_);
    imeiText_.assign(text);
}

int CFennwickDoc::OpenProbePort(int channel, int portNumber, int baudRate) {
    OverlappedPort& port = Probe(channel).port;
    if (port.IsOpen()) port.Close();
    const bool opened = port.Open(portNumber, baudRate, 8, 1) == 1;
    std::string failure;
    if (!opened) {
        failure = port.OpenFailure();
        if (port.OpenFailureHeld())
            if (const std::string holders = PortHoldersText(SerialDevicePath(portNumber)); !holders.empty())
                failure += "; " + holders;
    }
    std::lock_guard lock(identityMutex_);
    probeOpenFailures_[static_cast<size_t>(channel)] = failure;
    return opened ? 1 : 0;
}

std::string CFennwickDoc::ProbeOpenFailure(int channel) const {
    if (channel < 0 || static_cast<size_t>(channel) >= probeOpenFailures_.size()) return {};
    std::lock_guard lock(identityMutex_);
    return probeOpenFailures_[static_cast<size_t>(channel)];
}

int CFennwickDoc::ReadDeviceIdentity(int channel) {
    ModemProbe& probe = Probe(channel);
    if (!probe.IsAlive()) {
        deviceStatus[channel].store(kDeviceNoAnswer);
        return 0;
    }
    // Each query fills a private copy; the shared fields are replaced whole under the mutex.
    InternalVersionRecord record{};
    probe.QueryInternalVersion(record);
    SetVersionRecord(record);

    char firmware[kFirmwareTextSize] = {};
    probe.QueryFirmwareVersion(firmware);
    SetFirmwareText(channel, FieldText(firmware, sizeof firmware));

    char imei[16] = {};
    if (probe.QueryImei(imei) == 1) SetImeiText(FieldText(imei, 15));

    deviceStatus[channel].store(kDeviceAnswered);
    return 1;
}

int CFennwickDoc::QueryInternalVersion(int channel) {
    InternalVersionRecord record{};
    const int result = Probe(channel).QueryInternalVersion(record);
    SetVersionRecord(record);
    return result;
}

void CFennwickDoc::CloseProbePort(int channel) {
    OverlappedPort& port = Probe(channel).port;
    if (port.IsOpen()) port.Close();
}

}  // namespace fennwick
