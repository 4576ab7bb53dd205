// The history file on Windows: %LOCALAPPDATA%\fennwick (the user's own profile), LockFileEx on the
// whole file for the writers (a shared one for the reader of the user's own history),
// FlushFileBuffers before a write counts as done.
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/cli/platform/console.h"
#include "app/cli/history.h"

namespace fennwick::cli {

namespace {

constexpr auto kWriteLockLimit = std::chrono::seconds(10);
constexpr auto kReadLockLimit = std::chrono::seconds(2);
constexpr auto kLockRetry = std::chrono::milliseconds(5);

std::string Reason(DWORD error) {
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        text, sizeof text, nullptr);
    std::string reason(text, length);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    return (reason.empty() ? "error" : reason) + " (error " + std::to_string(error) + ")";
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

// Locks the whole file (also what is appended later) within `limit`.
bool Lock(HANDLE file, DWORD flags, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        OVERLAPPED at = {};
        if (LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at)) return true;
        if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kLockRetry);
    }
}

void Unlock(HANDLE file) {
    OVERLAPPED at = {};
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &at);
}

}  // namespace

std::string HistoryFilePath() {
    const std::string folder = UserStateFolder();
    return folder.empty() ? std::string() : folder + "\\" + kHistoryFileName;
}

std::string HostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size)) return "";
    return std::string(name, size);
}

bool AppendHistory(const HistoryRecord& record, std::string& error, std::string* path) {
    const std::string folder = UserStateFolder();
    if (folder.empty()) {
        error = "no folder for the history: LOCALAPPDATA is not set";
        return false;
    }
    const std::string file = folder + "\\" + kHistoryFileName;
    if (path) *path = file;
    if (!CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        error = "cannot make the folder " + folder + " for the history: " + Reason(GetLastError());
        return false;
    }
    const Handle handle(CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (handle.Get() == INVALID_HANDLE_VALUE) {
        error = "cannot write the history " + file + ": " + Reason(GetLastError());
        return false;
    }
    if (GetFileType(handle.Get()) != FILE_TYPE_DISK) {
        error = "refusing the history " + file + ": it is not a regular file";
        return false;
    }
    if (!Lock(handle.Get(), LOCKFILE_EXCLUSIVE_LOCK, kWriteLockLimit)) {
        error = "cannot write the history " + file + ": another process has held its lock for " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kWriteLockLimit).count()) + " s";
        return false;
    }
    LARGE_INTEGER size = {};
    std::string line = HistoryLine(record) + "\n";
    bool written = GetFileSizeEx(handle.Get(), &size) != 0;
    if (written && size.QuadPart > 0) {
        LARGE_INTEGER lastByte = {};
        lastByte.QuadPart = size.QuadPart - 1;
        char last = '\n';
        DWORD got = 0;
        if (SetFilePointerEx(handle.Get(), lastByte, nullptr, FILE_BEGIN) && ReadFile(handle.Get(), &last, 1, &got, nullptr) &&
            got == 1 && last != '\n')
            line.insert(line.begin(), '\n');  // the last line was cut off while written: ours starts afresh
    }
    DWORD error_code = 0;
    if (written) {
        written = SetFilePointerEx(handle.Get(), size, nullptr, FILE_BEGIN) != 0;
        DWORD done = 0;
        written = written && WriteFile(handle.Get(), line.data(), static_cast<DWORD>(line.size()), &done, nullptr) &&
                  done == line.size() && FlushFileBuffers(handle.Get());
    }
    if (!written) {
        error_code = GetLastError();
        // Nothing half-written stays behind for the next reader.
        if (SetFilePointerEx(handle.Get(), size, nullptr, FILE_BEGIN) && SetEndOfFile(handle.Get()))
            FlushFileBuffers(handle.Get());
        Unlock(handle.Get());
        error = "cannot write the history " + file + ": " + Reason(error_code);
        return false;
    }
    Unlock(handle.Get());
    return true;
}

HistoryRead ReadHistoryFile(const std::string& path, const std::function<void(std::string_view)>& consume,
                            std::string& error) {
    const bool own = path.empty();
    const std::string file = own ? HistoryFilePath() : path;
    if (file.empty()) return HistoryRead::kMissing;
    const Handle handle(CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.Get() == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return HistoryRead::kMissing;
        error = "cannot read the history " + file + ": " + Reason(code);
        return HistoryRead::kFailed;
    }
    const DWORD attributes = GetFileAttributesA(file.c_str());
    if (GetFileType(handle.Get()) != FILE_TYPE_DISK ||
        (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))) {
        error = "cannot read the history " + file + ": it is not a regular file";
        return HistoryRead::kFailed;
    }
    const bool locked = own && Lock(handle.Get(), 0, kReadLockLimit);
    char buffer[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(handle.Get(), buffer, sizeof buffer, &got, nullptr)) {
            error = "cannot read the history " + file + ": " + Reason(GetLastError());
            if (locked) Unlock(handle.Get());
            return HistoryRead::kFailed;
        }
        if (got == 0) break;
        consume(std::string_view(buffer, got));
    }
    if (locked) Unlock(handle.Get());
    return HistoryRead::kRead;
}

}  // namespace fennwick::cli
