// The registry description of the modem's port, as registry-export text, and the commands that
// mirror it into a Wine prefix.
#pragma once

#include <string>
#include <vector>

namespace fennwick::sim {

struct RegistryState {
    std::string service;    // driver service name, e.g. Bryxusbmdm6k
    std::string instance;   // device instance path, single backslashes
    bool present = false;   // Count 1 and value "0" while present; Count 0 while away
    int com = 0;            // PortName "COM<com>"
    // The physical place of the modem's USB device, written as "LocationInformation" of the
    // instance key (Windows writes the bus driver's location text there, "Port_#0002.Hub_#0001"
    // for a USB device); empty: not written.
    std::string location;
};

// The two keys the modem manages, without brackets.
std::string EnumKeyPath(const RegistryState& state);
std::string DeviceParametersKeyPath(const RegistryState& state);
std::string InstanceKeyPath(const RegistryState& state);

// The managed sections as registry-export text (CR LF line ends, no file header line). With
// `forImport`, an absent instance is written as a deletion ("0"=-), so that importing the text
// into a live registry removes it.
std::string RenderManagedSections(const RegistryState& state, bool forImport = false);

// A whole file: the header line, every section of `existing` whose key is not managed here (in
// their order and as they were), then the managed sections. `existing` may be empty or lack the
// header line. Several simulated modems share one file (as Windows keeps one registry): the
// service's Enum key keeps the other instances listed in `existing`, in their order, this modem's
// instance is added at the end while present and removed while away, and Count follows.
std::string MergeRegistryText(const std::string& existing, const RegistryState& state);

// Writes `content` to `path` through a temporary file in the same folder and a rename, so that a
// reader sees either the old or the new file. False with a message in `error` on failure.
bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& error);

// Brings the registry file at `path` to `state` for this modem's keys, keeping every other modem's:
// reads, merges (MergeRegistryText) and replaces it under an exclusive lock on "<path>.lock", so that
// several simulated modems sharing the file never lose each other's writes. False with a message.
bool MergeIntoRegistryFile(const std::string& path, const RegistryState& state, std::string& error);

// The text to import into a Wine prefix (with "reg.exe import FILE") to bring its HKLM to `state`.
std::string WineImportText(const RegistryState& state);

}  // namespace fennwick::sim
