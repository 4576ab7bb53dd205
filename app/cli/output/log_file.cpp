#include "app/cli/output/log_file.h"

#include <cerrno>
#include <cstring>

namespace fennwick::cli {

void LogFile::Fail(int error) {
    if (!problem_.empty()) return;
    problem_ = "the log file " + path_ + " could not be written (" + std::strerror(error) +
               "): the engine's trace is not kept there whole";
}

// Each write is flushed at once, so a full disk shows here and not at the end; bytes count in
// written_ after the flush succeeded.
void LogFile::Write(const char* bytes, size_t count) {
    if (!file_ || !problem_.empty()) return;
    errno = 0;
    if (std::fwrite(bytes, 1, count, file_) != count || std::fflush(file_) != 0) {
        Fail(errno != 0 ? errno : EIO);
        return;
    }
    written_ += count;
}

void LogFile::Close() {
    if (!file_) return;
    removed_ = false;
    errno = 0;
    if (std::fflush(file_) != 0 || std::ferror(file_)) Fail(errno != 0 ? errno : EIO);
    // A file with a recorded problem is kept even when written_ is 0, since some bytes may have
    // reached it.
    if (created_ && written_ == 0 && problem_.empty()) {
        RemoveEmpty();  // closes the file
    } else {
        // Cleared so that an older errno is not reported.
        errno = 0;
        if (std::fclose(file_) != 0) Fail(errno != 0 ? errno : EIO);
    }
    file_ = nullptr;
    ReleasePlace();
}

}  // namespace fennwick::cli
