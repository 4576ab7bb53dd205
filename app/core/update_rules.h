// What an update of this modem family is bound by, whichever front end runs it: the one version
// family this tool may update, the modem archive every set needs, the texts of the update's states
// and results that the form shows and fennwick-cli says in its own words, the payload's paths and
// the line speed the probe reads the identity at. Free of any user interface: the form's
// controller, the update session and the CLI share it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fennwick {

inline constexpr const char* kRequiredVersionFamily = "PLV_AT_BX470CAT14";
// The probe's line speed.
inline constexpr int kProbeBaudRate = 115200;
inline constexpr const char* kModemArchiveName = "modem.wrapped";

// The status while no modem is ready, and once one is.
inline constexpr const char* kSearchingText = "Suche...";
inline constexpr const char* kReadyText =
    "Bereit...Dr\xc3\xbc" "cken Sie den 'UPDATE' button um zu starten.";
// The status as the update starts, and the texts of its ends.
inline constexpr const char* kDownloadVersionText = "Download Version...";
inline constexpr const char* kSelectFileText = "Please select the correct file!";
inline constexpr const char* kVersionRefusedText =
    "Die SW Version auf Ihrem Ger\xc3\xa4t darf nicht erneuert werden , update nicht m\xc3\xb6glich.";
inline constexpr const char* kDownloadFailedText =
    "Download fehler, bitte lesen Sie das Logfile um details zu erhalten.";
inline constexpr const char* kUpdatePassedFormat =
    "Update erfolgreich !Es dauerte %d Minuten und %d Sekunden";
// The question a close (or a Ctrl-C) asks while the update runs.
inline constexpr const char* kCloseWhileDownloadingText = "Downloading, are you sure exit ?";
// The connection manager that comes with the modem: it would hold the modem's port.
inline constexpr const char* kConnectionManagerName = "Quillon_Launcher.exe";

// True when the version text contains the family text (exact, case-sensitive).
bool VersionAllowsUpdate(std::string_view softwareVersion);
// The result text of a passed run that took elapsedMs milliseconds (whole seconds, remainder dropped).
std::string UpdatePassedText(uint32_t elapsedMs);
// "<folder><separator><fileName>" with the platform's separator (common/path_separator.h).
std::string PayloadFilePath(std::string_view folder, std::string_view fileName);
// The engine's file list of the seven payload files in `folder`: their paths joined by ";" in the
// sending order (nocd, loader, secondary_boot, factory_tests, modem, mass_storage, productConfig).
std::string PayloadFileList(std::string_view folder);

}  // namespace fennwick
