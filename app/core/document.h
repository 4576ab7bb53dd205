// The document: the settings of the eight download channels (the settings file image), the run
// flags, the modem's identity as the probe last read it, and the eight per-channel probes.
//
// Threads. The UI thread creates the document, reads or writes the settings file and fills the
// channel paths before any worker starts; after that the paths are only read. The detection loop and
// the update thread share the rest:
//   - `downloading`, `deviceStatus`: std::atomic<int> per channel, written whole;
//   - channel portNumber: lives inside the ChannelSettings record (the file image), so it is read and
//     written through PortNumber()/SetPortNumber(), which use std::atomic_ref on the field;
//   - the identity texts (InternalVersionRecord, firmware texts, IMEI): a probe fills a local copy
//     and the document copies it in under one small mutex; readers get copies under the same mutex,
//     so a reader never sees half a record. The mutex is never held during serial I/O.
// The probes themselves are not thread-safe: the detection loop's pause keeps the two workers apart.
//
// All texts are UTF-8.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "probe/modem_probe.h"

namespace fennwick {

inline constexpr int kDocumentChannelCount = 8;
inline constexpr int kDefaultBaudRate = 115200;
inline constexpr size_t kSettingsPathFieldSize = 256;
inline constexpr size_t kProductConfigPathSize = 260;

// One channel's settings: a fixed 2320-byte record, also the layout of the settings file. Text
// fields are NUL-terminated single-byte text padded with zero bytes; integers are 32-bit
// little-endian (the only byte order this tool runs on).
struct ChannelSettings {
    char modemPath[kSettingsPathFieldSize];
    char loaderPath[kSettingsPathFieldSize];
    char massStoragePath[kSettingsPathFieldSize];
    char secondaryBootPath[kSettingsPathFieldSize];
    char factoryTestsPath[kSettingsPathFieldSize];
    char nocdPath[kSettingsPathFieldSize];
    char payloadFolder[kSettingsPathFieldSize];
    char logFolder[kSettingsPathFieldSize];  // kept in the file; nothing uses it
    char reserved[4];
    char productConfigPath[kProductConfigPathSize];
    int32_t portNumber;  // n of COMn; 0 means none. Shared between threads: use the accessors.
    int32_t baudRate;    // 115200; stored, never used
};
static_assert(sizeof(ChannelSettings) == 2320);
static_assert(offsetof(ChannelSettings, modemPath) == 0);
static_assert(offsetof(ChannelSettings, loaderPath) == 256);
static_assert(offsetof(ChannelSettings, massStoragePath) == 512);
static_assert(offsetof(ChannelSettings, secondaryBootPath) == 768);
static_assert(offsetof(ChannelSettings, factoryTestsPath) == 1024);
static_assert(offsetof(ChannelSettings, nocdPath) == 1280);
static_assert(offsetof(ChannelSettings, payloadFolder) == 1536);
static_assert(offsetof(ChannelSettings, logFolder) == 1792);
static_assert(offsetof(ChannelSettings, reserved) == 2048);
static_assert(offsetof(ChannelSettings, productConfigPath) == 2052);
static_assert(offsetof(ChannelSettings, portNumber) == 2312);
static_assert(offsetof(ChannelSettings, baudRate) == 2316);

// The settings file: the eight records in channel order, no header.
inline constexpr size_t kSettingsFileSize = kDocumentChannelCount * sizeof(ChannelSettings);
static_assert(kSettingsFileSize == 18560);
inline constexpr const char* kSettingsFileName = "WCDMA_DL_Setting.cfg";

// deviceStatus values.
inline constexpr int kDeviceNoPort = 0;      // the channel has no port number
inline constexpr int kDeviceNoAnswer = 1;    // a port is known but no modem answered on it
inline constexpr int kDeviceAnswered = 2;    // a modem answered the liveness check

// Placeholder identity texts.
inline constexpr const char* kNoDeviceText = "Kein Ger\xc3\xa4t";  // software version before any answer
inline constexpr const char* kNoPhoneText = "No Phone";
inline constexpr const char* kNullText = "NULL";

class CFennwickDoc {
public:
    // Shows a message to the user (the front end's framework message box).
    using MessageSink = std::function<void(const std::string& text)>;

    // Defaults: every record zero except baudRate 115200 in all eight and portNumber 1 in channel 0;
    // software version "Kein Gerät", firmware texts "No Phone", IMEI empty, flags 0. Creates the
    // eight probes (closed).
    CFennwickDoc();
    ~CFennwickDoc();  // closes the probes
    CFennwickDoc(const CFennwickDoc&) = delete;
    CFennwickDoc& operator=(const CFennwickDoc&) = delete;

    // "<folder>/WCDMA_DL_Setting.cfg" (the separator is added only when folder lacks one).
    static std::string DefaultSettingsPath(const std::string& executableFolder);

    // The new-document step: remembers settingsPath; when that file exists, reads it (a file that
    // cannot be read as eight records is reported through `report`, and the records stay as they
    // were); then sets each channel's deviceStatus to 1 when its portNumber is not 0, else 0.
    // Always returns true: start-up goes on whatever the file held. UI thread, before any worker.
    bool OnNewDocument(const std::string& settingsPath, const MessageSink& report);

    // Reads the eight records from path. All or nothing: on any failure (missing, unreadable, fewer
    // than 18,560 bytes) the records are unchanged, false is returned and error holds a one-line
    // reason naming the file (left alone on success). Bytes after the eighth record are ignored.
    bool ReadSettingsFile(const std::string& path, std::string& error);
    // Writes the eight records (18,560 bytes) to path. Writes a sibling temporary file first and
    // renames it over path, so a failed write (full disk) leaves the previous file intact;
    // false with a one-line reason in error then.
    bool SaveSettingsFile(const std::string& path, std::string& error) const;
    // The Save command: SaveSettingsFile(SettingsPath()).
    bool Save(std::string& error) const;
    const std::string& SettingsPath() const { return settingsPath_; }

    // The record of a channel (0..7). Paths: UI thread before the workers start, read-only after.
    ChannelSettings& Channel(int channel) { return channels_[channel]; }
    const ChannelSettings& Channel(int channel) const { return channels_[channel]; }
    // The channel's portNumber, read and written atomically in place.
    int PortNumber(int channel) const;
    void SetPortNumber(int channel, int portNumber);

    std::array<std::atomic<int>, kDocumentChannelCount> downloading{};
    std::array<std::atomic<int>, kDocumentChannelCount> deviceStatus{};

    // Identity texts: copies taken and stored under the identity mutex.
    InternalVersionRecord VersionRecord() const;
    void SetVersionRecord(const InternalVersionRecord& record);
    std::string SoftwareVersion() const;                 // slot 11 of the record
    void SetSoftwareVersion(std::string_view text);      // cut to fit the slot
    std::string VersionSlot5() const;
    void SetVersionSlot5(std::string_view text);         // slot 5: placeholders only
    std::string FirmwareText(int channel) const;
    void SetFirmwareText(int channel, std::string_view text);  // cut to 1023 bytes
    std::string ImeiText() const;
    void SetImeiText(std::string_view text);

    // The channel's probe. One thread at a time (see the threads note above).
    ModemProbe& Probe(int channel) { return *probes_[channel]; }

    // Closes the channel's probe port if open, then opens it on COM<portNumber> (8 data bits, 1 stop
    // bit, at baudRate). 1 when open, else 0.
    int OpenProbePort(int channel, int portNumber, int baudRate);
    // Why the channel's last OpenProbePort failed: the system's reason and, when another opener
    // holds the device, who holds it where the system can tell ("Device or resource busy;
    // /dev/ttyACM0 is in use by ModemManager (pid 812)"). Empty after a successful open. Any thread.
    std::string ProbeOpenFailure(int channel) const;
    // Liveness check, then the three identity queries into the document. 0 (and deviceStatus 1) when
    // nothing answered the liveness check; else 1 and deviceStatus 2, whatever the queries gave.
    // The IMEI text changes only when a 15-character IMEI was read.
    int ReadDeviceIdentity(int channel);
    // AT+BIVN on the channel's probe; the record is cleared and refilled. The probe's result.
    int QueryInternalVersion(int channel);
    // Closes the channel's probe port (nothing happens when it is closed).
    void CloseProbePort(int channel);

private:
    std::array<ChannelSettings, kDocumentChannelCount> channels_{};
    std::array<std::unique_ptr<ModemProbe>, kDocumentChannelCount> probes_;
    std::string settingsPath_;

    mutable std::mutex identityMutex_;
    std::array<std::string, kDocumentChannelCount> probeOpenFailures_;  // under identityMutex_
    InternalVersionRecord versionRecord_{};
    std::array<std::array<char, kFirmwareTextSize>, kDocumentChannelCount> firmwareTexts_{};
    std::string imeiText_;
};

}  // namespace fennwick
