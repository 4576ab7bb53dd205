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
// On POSIX they lie below PayloadRoot(), which is created (with its parents) by PrepareRoot.
struct FolderLevels {
    std::string levels[3];
};
FolderLevels PayloadFolderLevels();
// Makes sure that what the levels are created in exists (a drive root on Windows: nothing to do).
bool PrepareRoot();

// Whether a file or folder of that exact path exists (a directory-listing look-up on Windows).
bool LookUp(const char* path);
// Creates one folder with default security; false when that fails.
bool CreateFolder(const char* path);

enum class WriteResult { Written, OpenFailed, WriteFailed };
// Creates or truncates the file (write-only, not shared) and writes the bytes straight from
// where they lie. `detail` receives the system's reason when something fails.
WriteResult WriteWholeFile(const char* path, std::span<const uint8_t> bytes, std::string& detail);
// Deletes a file; removes an empty folder. False when that fails.
bool DeleteFileAt(const char* path);
bool RemoveFolder(const char* path);
// Calls `entry` for every entry of the folder (including "." and ".." where the system lists them)
// with its name and whether it is a folder. False when the folder cannot be listed.
bool ListFolder(const char* folder, const std::function<void(const char* name, bool isFolder)>& entry);

}  // namespace fennwick::payload_platform
