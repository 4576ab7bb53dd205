// The log file on Windows: %LOCALAPPDATA%\fennwick is the user's own profile folder, made when
// missing; the file is made there with _O_EXCL (a name taken gets "-2", "-3"...). Paths are UTF-8
// and opened wide, so a profile below "C:\Users\Jürgen" works whatever the ANSI code page.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "app/cli/platform/console.h"
#include "app/cli/output/log_file.h"
#include "common/utf8_path.h"

namespace fennwick::cli {

struct LogFile::Place {
    bool madeFolder = false;
    std::string folder;
};

namespace {

constexpr int kMaxNameTries = 100;

// Opens path for appending: made when missing (created true), else the file that is there.
std::FILE* OpenForAppend(const std::string& path, bool& created) {
    created = true;
    const std::wstring wide = Utf8ToWide(path);
    int fd = _wopen(wide.c_str(), _O_WRONLY | _O_APPEND | _O_BINARY | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = _wopen(wide.c_str(), _O_WRONLY | _O_APPEND | _O_BINARY);
    }
    if (fd < 0) return nullptr;
    std::FILE* file = _fdopen(fd, "ab");
    if (!file) _close(fd);
    return file;
}

}  // namespace

LogFile::LogFile() = default;
LogFile::~LogFile() { Close(); }

void LogFile::ReleasePlace() { place_.reset(); }

bool LogFile::OpenNamed(const std::string& path, std::string& error) {
    Close();
    problem_.clear();
    written_ = 0;
    bool created = false;
    std::FILE* file = OpenForAppend(path, created);
    if (!file) {
        error = "cannot write the log file " + path + ": " + std::strerror(errno);
        return false;
    }
    file_ = file;
    path_ = path;
    created_ = created;
    place_ = std::make_unique<Place>();
    return true;
}

bool LogFile::CreateInStateFolder(const std::string& name, std::string& error) {
    Close();
    problem_.clear();
    written_ = 0;
    auto place = std::make_unique<Place>();
    place->folder = UserStateFolder();
    if (place->folder.empty()) {
        error = "no folder for the log file: LOCALAPPDATA is not set";
        return false;
    }
    if (CreateDirectoryW(Utf8ToWide(place->folder).c_str(), nullptr)) {
        place->madeFolder = true;
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
        error = "cannot make the folder " + place->folder + " for the log file (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    const size_t dot = name.rfind('.');
    std::FILE* file = nullptr;
    std::string path;
    for (int attempt = 1; attempt <= kMaxNameTries && !file; ++attempt) {
        path = place->folder + "\\" +
               (attempt == 1 ? name : name.substr(0, dot) + "-" + std::to_string(attempt) + name.substr(dot));
        bool created = false;
        file = OpenForAppend(path, created);
        if (file && !created) {
            std::fclose(file);  // a name taken: the next one
            file = nullptr;
        } else if (!file) {
            break;
        }
    }
    if (!file) {
        error = "cannot write the log file " + path + ": " + std::strerror(errno);
        if (place->madeFolder) RemoveDirectoryW(Utf8ToWide(place->folder).c_str());
        return false;
    }
    file_ = file;
    path_ = path;
    created_ = true;
    place_ = std::move(place);
    return true;
}

void LogFile::RemoveEmpty() {
    const bool empty = _filelengthi64(_fileno(file_)) == 0;
    std::fclose(file_);
    if (!empty) return;
    if (!DeleteFileW(Utf8ToWide(path_).c_str())) return;
    removed_ = true;
    if (place_ && place_->madeFolder) RemoveDirectoryW(Utf8ToWide(place_->folder).c_str());
}

}  // namespace fennwick::cli
