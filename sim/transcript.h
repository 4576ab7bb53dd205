// The simulated modem's transcript: one JSON object per line, written and flushed at once.
#pragma once

#include <cstdint>
#include <string>

namespace fennwick::sim {

class Transcript {
public:
    Transcript() = default;
    ~Transcript();
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;

    // Opens (truncates) the file; an empty path means no transcript. False when it cannot be made.
    bool Open(const std::string& path);
    // Writes {"t":<ms>,"dir":"<dir>",<fields>} and a newline. `fields` is JSON members without
    // braces (may be empty). Does nothing without a file.
    void Write(uint64_t ms, const char* dir, const std::string& fields);

private:
    int fd_ = -1;
};

// JSON member helpers: "name":"escaped text" and "name":number.
std::string JsonText(const char* name, const std::string& text);
std::string JsonNumber(const char* name, int64_t value);

}  // namespace fennwick::sim
