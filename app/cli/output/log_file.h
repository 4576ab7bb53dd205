// fennwick-cli's log file: the engine's trace of a run, in the file named with --log or in a new
// file of the user's state folder (console.h, UserStateFolder). Writes are checked: the first one
// that does not reach the file is kept as the log's problem, so that a run never ends as if its
// trace were kept when it was lost (a full disk, /dev/full). A file this run made that holds
// nothing when it is closed (a run stopped before the engine said anything) is removed again,
// with the state-folder levels made for it; a file that was there before is left as it is.
// The platform parts (opening, removal) are in log_file_posix.cpp and log_file_win32.cpp.
// Not thread-safe: TerminalOutput uses it under its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace fennwick::cli {

class LogFile {
public:
    LogFile();
    ~LogFile();  // Close()
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // The file the user named: appended to, made when missing (a link the user named is followed).
    // False with the reason in error.
    bool OpenNamed(const std::string& path, std::string& error);
    // A new file `name` in the user's state folder, made with its missing levels (mode 0700).
    // POSIX: every level is opened without following links from "/" and must be the user's own or a
    // system folder on the way (TrustedFolderChain: root with another user's HOME or XDG_STATE_HOME
    // is refused, the run goes on without a log file); the file is created with
    // O_CREAT|O_EXCL|O_NOFOLLOW through the folder's descriptor ("-2", "-3"... added while a name is
    // taken). Windows: %LOCALAPPDATA%\fennwick is made when missing. False with the reason in error.
    bool CreateInStateFolder(const std::string& name, std::string& error);

    bool IsOpen() const { return file_ != nullptr; }
    // The last Close removed the file (it held nothing).
    bool Removed() const { return removed_; }
    const std::string& Path() const { return path_; }

    // Writes the bytes and flushes; after a failure nothing more is written.
    void Write(const char* bytes, size_t count);
    // Empty while every write reached the file; else one line that says the log could not be
    // written and why (the same text from then on, also after Close).
    const std::string& Problem() const { return problem_; }
    // Flushes and closes (a failure there becomes the problem); a file made by this object that
    // holds nothing is removed. Does nothing when closed.
    void Close();

    struct Place;  // the platform's handles on the file's folder

private:
    void Fail(int error);
    // Removes the file (it holds nothing) and what was made for it; platform part.
    void RemoveEmpty();
    void ReleasePlace();

    std::FILE* file_ = nullptr;
    std::string path_;
    bool created_ = false;   // this object made the file
    bool removed_ = false;
    uint64_t written_ = 0;   // bytes handed to the file
    std::string problem_;
    std::unique_ptr<Place> place_;
};

}  // namespace fennwick::cli
