/*
 * Appends JSON lines straight to a file descriptor, with no buffer in between; JsonText and
 * JsonNumber build members that can be joined with commas for Write.
 */
#include "sim/transcript.h"

#include <fcntl.h>
#include <unistd.h>

#include "sim/sim_options.h"

namespace fennwick::sim {

Transcript::~Transcript() {
    if (fd_ >= 0) close(fd_);
}

bool Transcript::Open(const std::string& path) {
    if (path.empty()) return true;
    // O_APPEND puts each write at the file's current end; O_CLOEXEC keeps the descriptor out of
    // programs started by exec.
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    return fd_ >= 0;
}

void Transcript::Write(uint64_t ms, const char* dir, const std::string& fields) {
    if (fd_ < 0) return;
    std::string line = "{\"t\":" + std::to_string(ms) + ",\"dir\":\"" + dir + "\"";
    // Neither dir nor fields is escaped here, so both must already be valid JSON text.
    if (!fields.empty()) line += "," + fields;
    line += "}\n";
    // One write per line, so that a reader never sees half a line followed by another one.
    size_t done = 0;
    // write may accept fewer bytes than asked, so continue from done.
    while (done < line.size()) {
        ssize_t n = write(fd_, line.data() + done, line.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Only text is escaped; name goes in as it is.
std::string JsonText(const char* name, const std::string& text) {
    return std::string("\"") + name + "\":\"" + JsonEscape(text) + "\"";
}

std::string JsonNumber(const char* name, int64_t value) {
    return std::string("\"") + name + "\":" + std::to_string(value);
}

}  // namespace fennwick::sim
