// Folders reached without following links, and trusted only when nobody else can change them.
//
// A process that may run as root with another user's HOME or XDG_* (su without "-", sudo -E) must
// not let that user steer it: a link planted on the way would make it write, and later delete, in
// a folder of root's. So a folder is never opened by its path. A TrustedFolderChain opens the path
// one level at a time from "/" (a relative path from the working folder, made absolute first), each
// level with openat(parent, name, O_RDONLY|O_DIRECTORY|O_NOFOLLOW|O_CLOEXEC) on the descriptor of
// the level above, keeps every level's descriptor, and checks each level through its descriptor
// (fstat), never by name again:
//   - a level that is the effective user's own (owned by geteuid(), not writable by group or others)
//     is trusted;
//   - a level owned by root that group and others cannot write, or root's sticky folder (/tmp), is
//     trusted as a passage: system folders such as /, /home, /run/user. The innermost level is never
//     a passage: it must be the user's own;
//   - anything else (another user's folder, a link, a file, a folder others may write into) ends the
//     walk with one line in `error` that names the level, the path asked for and, when the caller
//     gives it, the environment variable that chose the path.
// So the trusted start is "/", and what the effective user owns, or root owns and keeps to itself,
// is what the walk relies on.
//
// Missing levels are made (when asked) with mkdirat(parent, name, 0700) and then opened and checked
// as above; the chain remembers which levels it made, and RemoveMadeLevels takes them away again,
// innermost first, each only while it is empty and still the very folder that was made, through the
// descriptor of its parent (unlinkat(AT_REMOVEDIR)). A failed Open removes what it made itself.
//
// Files below a held folder: CreateFreshFileAt removes an existing entry of that name first
// (unlinkat: a link is removed, never followed; a folder stays and the creation fails) and then
// creates the file with O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC; RemoveFileAt unlinks through
// the descriptor.
//
// Interface (kept stable; other parts of the tool build on it):
//   TrustedFolderChain chain;
//   std::string error;
//   TrustedFolderOptions options;            // .create: make missing levels; .variable: e.g. "HOME"
//   if (!chain.Open(path, options, error)) { ... refuse with `error`, nothing was left behind ... }
//   chain.Descriptor();                      // the innermost folder, open; -1 when not open
//   chain.Path();                            // the innermost folder's path (for messages)
//   chain.Descend("name", options, error);   // one level more, the same rules; it becomes innermost
//   chain.MadeLevels();                      // paths this chain made, outermost first
//   chain.RemoveMadeLevels();                // innermost first, only while empty; idempotent
//   chain.Close();                           // closes every descriptor (also done by the destructor)
//   int fd = CreateFreshFileAt(chain.Descriptor(), "name", 0600, error);  // -1 and error on failure
//   RemoveFileAt(chain.Descriptor(), "name");
//
// Threads: a chain is used by one thread at a time. Windows: the levels are made with
// CreateDirectoryA when missing and nothing is checked or held (the tool's places there are fixed
// or the user's own profile); Descriptor() is -1 and the file functions fail with a reason.
#pragma once

#include <string>
#include <vector>

namespace fennwick {

struct TrustedFolderOptions {
    bool create = false;           // make missing levels (mode 0700)
    std::string variable;          // the environment variable that chose the path, for messages
};

class TrustedFolderChain {
public:
    TrustedFolderChain() = default;
    ~TrustedFolderChain();
    TrustedFolderChain(TrustedFolderChain&& other) noexcept;
    TrustedFolderChain& operator=(TrustedFolderChain&& other) noexcept;
    TrustedFolderChain(const TrustedFolderChain&) = delete;
    TrustedFolderChain& operator=(const TrustedFolderChain&) = delete;

    // Opens `path` as described above; any chain held before is closed first (its made levels stay).
    // True when every level is trusted; false with one line in `error` (nothing held, and the levels
    // this call made are removed again).
    bool Open(const std::string& path, const TrustedFolderOptions& options, std::string& error);
    // Opens or makes (options.create) the folder `name` (one path component, not "." or "..") in the
    // innermost folder, which must be open. It must be the user's own. False with `error` when not;
    // the chain then stays as it was.
    bool Descend(const std::string& name, const TrustedFolderOptions& options, std::string& error);

    bool IsOpen() const { return !levels_.empty(); }
    int Descriptor() const;
    std::string Path() const;
    std::vector<std::string> MadeLevels() const;

    // Removes the levels this chain made, innermost first, while each is empty; stops at the first
    // that cannot be removed (it holds more than ours). The levels removed are closed and dropped
    // from the chain; what is left stays open.
    void RemoveMadeLevels();
    void Close();

private:
    // One level below the innermost; `innermost`: the last of the walk; `target`: the path asked for.
    bool DescendOne(const std::string& name, const TrustedFolderOptions& options, bool innermost,
                    const std::string& target, std::string& error);

    struct Level {
        int fd = -1;
        std::string path;  // absolute
        std::string name;  // the entry's name in the level above ("/" for the root)
        bool made = false;
    };
    std::vector<Level> levels_;
};

// Creates `name` afresh in the folder `folderFd` (see the header comment). Returns the descriptor,
// open for writing, or -1 with the system's reason in `error`.
int CreateFreshFileAt(int folderFd, const char* name, unsigned mode, std::string& error);
// Unlinks the file `name` of the folder `folderFd` (a link is removed, not followed). False when
// that fails (a missing file included).
bool RemoveFileAt(int folderFd, const char* name);

}  // namespace fennwick
