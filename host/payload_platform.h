// The system calls behind payload extraction, one implementation per platform
// (payload_posix.cpp, payload_win32.cpp). Internal to host/.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "common/path_separator.h"  // also the separator of the payload table's path formats

namespace fennwick::payload_platform {

// Paths built while writing and removing payload files are held in buffers of this size.
inline constexpr size_t kMaxPath = 260;

// The three levels of the payload folder, outermost first; the last is the payload folder.
// On POSIX they lie below PayloadRoot().
struct FolderLevels {
    std::string levels[3];
};
FolderLevels PayloadFolderLevels();
// Makes sure the three levels exist, each made when missing. Windows: EnsureDirectory for each, in
// order. POSIX: the root and the levels are opened (and made) through a TrustedFolderChain and held
// until the removal; a level that is not the user's own is refused. False with the reason in
// `problem`; nothing that this call made is left behind then. A second call for the same folder
// while it is held does nothing.
bool PrepareFolders(std::string& problem);

// Whether a file or folder of that exact path exists (a directory-listing look-up on Windows).
bool LookUp(const char* path);
// Creates one folder with default security; false when that fails.
bool CreateFolder(const char* path);

enum class WriteResult { Written, OpenFailed, WriteFailed };
// Writes the payload file `name` (whose whole path is `path`) and writes the bytes straight from
// where they lie. Windows: created or truncated, write-only, not shared. POSIX: made afresh in the
// held payload folder (an entry of that name is removed first; a link is never followed) and noted
// as written by this run. `detail` receives the system's reason when something fails.
WriteResult WriteWholeFile(const char* path, const char* name, std::span<const uint8_t> bytes, std::string& detail);
// Deletes a payload file that could not be written whole. False when that fails.
bool DeletePayloadFile(const char* path, const char* name);
// Empties the payload folder and removes it when it is empty. Windows: every file listed in it is
// deleted (folders, "." and ".." stay), then the folder is removed. POSIX: only the files this run
// wrote are deleted, through the held folder; then the payload folder and the levels above it that
// this run made, each while it is empty.
void RemovePayloadFiles();

}  // namespace fennwick::payload_platform
