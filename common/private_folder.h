// The per-user default folder (DefaultStateDir) holds port links and the registry export that the
// simulated modem announces itself with; a link or file there is trusted only when the folder is
// private to the user. On Windows there is nothing to check.
#pragma once

#include <string>

namespace fennwick {

// What lstat says of a folder, as far as privacy goes.
struct FolderFacts {
    bool exists = false;
    bool isLink = false;
    bool isDirectory = false;
    unsigned owner = 0;  // uid
    unsigned mode = 0;   // permission bits
};

// Empty when a folder with these facts is private to user `uid` (a real folder, not a link,
// owned by uid, writable by nobody else); else one line that says what is wrong and what to do.
std::string PrivateFolderProblem(const std::string& path, const FolderFacts& facts, unsigned uid);

// Makes `path` (mode 0700; missing parents as the system's default makes them) when it is missing,
// then checks it with PrivateFolderProblem. False with the reason in error when it is not private.
bool EnsurePrivateFolder(const std::string& path, std::string& error);
// The check alone: true when path exists and is private; false with the reason in error when it
// exists and is not, and false with error empty when it does not exist.
bool IsPrivateFolder(const std::string& path, std::string& error);

// A folder of this process's own for a run's private ports folder or registry file: "cli-<pid>-<purpose>"
// (purpose: letters and digits) in the private runtime folder DefaultStateDir(), which is reached
// without following links and must be the user's own (TrustedFolderChain; made when missing, the
// environment variable that chose it named in a refusal). Folders "cli-<pid>-..." of processes
// that no longer run (a run killed with SIGKILL cannot remove its own) are removed first, through
// the runtime folder's descriptor. The new folder's path (mode 0700), or "" with the reason in error.
// Windows: "" with a reason (nothing there needs it).
std::string MakeProcessFolder(const std::string& purpose, std::string& error);
// Removes a folder made by MakeProcessFolder with everything in it, reached again without
// following links and removed through descriptors; nothing for "".
void RemoveProcessFolder(const std::string& folder);

}  // namespace fennwick
