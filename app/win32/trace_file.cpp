#include "app/win32/trace_file.h"

#include <algorithm>
#include <cstring>

namespace fennwick {

namespace {

constexpr const char kCutNote[] = "\n[trace cut here: the log file reached its size limit]\n";

// A folder of its own: there, a folder and not a reparse point (a link or a junction).
bool IsPlainFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

}  // namespace

std::wstring DefaultTraceFolder() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return {};
    return std::wstring(buffer, length) + L"\\fennwick";
}

TraceFile::TraceFile(std::wstring folder, size_t bound, LogSink& streams)
    : folder_(std::move(folder)), bound_(std::max(bound, sizeof kCutNote)), streams_(streams) {}

TraceFile::~TraceFile() {
    std::lock_guard lock(mutex_);
    Close();
}

std::wstring TraceFile::Path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

void TraceFile::Write(LogStream stream, const char* bytes, size_t count) {
    streams_.Write(stream, bytes, count);
    std::lock_guard lock(mutex_);
    if (!tried_) {
        tried_ = true;
        if (!Open()) return;
    }
    if (file_ == INVALID_HANDLE_VALUE) return;
    const size_t room = bound_ - sizeof kCutNote - std::min(written_, bound_ - sizeof kCutNote);
    if (count > room) {
        // The last bytes that fit, then the note; the file takes nothing more this run.
        if (WriteAll(bytes, room)) WriteAll(kCutNote, sizeof kCutNote - 1);
        Close();
        return;
    }
    if (!WriteAll(bytes, count)) Close();
}

bool TraceFile::Open() {
    if (folder_.empty()) return false;
    if (!CreateDirectoryW(folder_.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    if (!IsPlainFolder(folder_)) return false;
    const std::wstring path = folder_ + L"\\" + kTraceFileName;
    const std::wstring old = folder_ + L"\\" + kOldTraceFileName;
    // The run before: kept once. A missing file is no failure.
    MoveFileExW(path.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING);
    file_ = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return false;
    path_ = path;
    return true;
}

void TraceFile::Close() {
    if (file_ == INVALID_HANDLE_VALUE) return;
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
}

bool TraceFile::WriteAll(const char* bytes, size_t count) {
    while (count > 0) {
        DWORD done = 0;
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(count, 1u << 20));
        if (!WriteFile(file_, bytes, piece, &done, nullptr) || done == 0) return false;
        bytes += done;
        count -= done;
        written_ += done;
    }
    return true;
}

}  // namespace fennwick
