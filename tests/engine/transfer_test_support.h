// Small fixtures for the transfer tests: a log sink that keeps what the engine writes, a receiver
// that records posted notifications (with the text each one pointed to at the time of posting),
// temporary folders, a current-directory switch, and an archive builder.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/log.h"
#include "tests/engine/log_capture.h"
#include "tests/support/file_contents.h"
#include "tests/support/scratch_folder.h"
#include "engine/notifications.h"

namespace fennwick::testing {

// Captures the trace streams for as long as it lives.
class CapturingLogSink : public CapturingSink {
public:
    CapturingLogSink() { SetLogSink(this); }
    ~CapturingLogSink() override { SetLogSink(nullptr); }
};

struct PostedMessage {
    unsigned message;
    uintptr_t wParam;
    intptr_t lParam;
    std::string text;  // for the text messages: the buffer's content when it was posted
};

class RecordingReceiver : public NotificationReceiver {
public:
    void Post(unsigned message, uintptr_t wParam, intptr_t lParam) override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string text;
        if (message != MSG_ENGINE_PROGRESS) text = reinterpret_cast<const char*>(lParam);
        messages_.push_back({message, wParam, lParam, text});
    }
    std::vector<PostedMessage> Messages() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    // The values of the MSG_ENGINE_PROGRESS messages, in order.
    std::vector<int> ProgressValues() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<int> values;
        for (const auto& m : messages_) {
            if (m.message == MSG_ENGINE_PROGRESS) values.push_back(static_cast<int>(m.lParam));
        }
        return values;
    }

private:
    mutable std::mutex mutex_;
    std::vector<PostedMessage> messages_;
};

// Registers a receiver for the lifetime of the object.
class ScopedViewReceiver {
public:
    explicit ScopedViewReceiver(NotificationReceiver& receiver) { SetViewWindow(&receiver); }
    ~ScopedViewReceiver() { SetViewWindow(nullptr); }
};

// Makes a folder the current directory for the lifetime of the object.
class ScopedCurrentDirectory {
public:
    explicit ScopedCurrentDirectory(const std::filesystem::path& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~ScopedCurrentDirectory() {
        std::error_code error;
        std::filesystem::current_path(previous_, error);
    }

private:
    std::filesystem::path previous_;
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void PutWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t GetWord(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
    return value;
}

// A wrapped archive: tag, header length, payload length, word 0x0C, id word, signature type,
// further words, the word at 0x18 chosen so that the header's words XOR to zero; then a payload
// of deterministic pseudo-random bytes.
struct ArchiveLayout {
    uint32_t tag = 0x1CE8040A;
    uint32_t headerLength = 32;
    uint32_t payloadLength = 1000;
    uint32_t archiveId = 0;
    uint32_t signatureType = 1;
    uint32_t seed = 1;
};

inline std::vector<uint8_t> MakePayload(uint32_t length, uint32_t seed) {
    std::vector<uint8_t> payload(length);
    uint32_t state = seed * 2654435761u + 12345u;
    for (auto& byte : payload) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    return payload;
}

inline std::vector<uint8_t> MakeArchive(const ArchiveLayout& layout) {
    std::vector<uint8_t> bytes(layout.headerLength, 0);
    PutWord(bytes, 0x00, layout.tag);
    PutWord(bytes, 0x04, layout.headerLength);
    PutWord(bytes, 0x08, layout.payloadLength);
    PutWord(bytes, 0x0C, 0x50000000);
    PutWord(bytes, 0x10, layout.archiveId);
    PutWord(bytes, 0x14, layout.signatureType);
    for (uint32_t offset = 0x20; offset + 4 <= layout.headerLength; offset += 4) {
        PutWord(bytes, offset, 0x01020304u * (offset / 4) + layout.seed);
    }
    uint32_t sum = 0;
    for (uint32_t offset = 0; offset + 4 <= layout.headerLength; offset += 4) sum ^= GetWord(bytes, offset);
    PutWord(bytes, 0x18, sum);  // the word at 0x18 was 0, so the words now XOR to zero
    auto payload = MakePayload(layout.payloadLength, layout.seed);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

}  // namespace fennwick::testing
