// Shared pieces of the fennwick-cli end-to-end tests: where the programs are, the environment a
// run gets, and reading the JSON lines back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/payload.h"
#include "tests/e2e/cli/cli_process.h"
#include "tests/support/modem_sim_fixture.h"
#include "tests/support/scratch_folder.h"

namespace fennwick::testing {

inline constexpr const char* kCliProgram = FENNWICK_CLI_PATH;
inline constexpr const char* kVersion = "PLV_AT_BX470CAT14_V1.0.7";
// Options that keep the simulated modem's re-enumeration well inside the test build's shortened
// pause after a mode switch (8 s asked, 0.8 s slept).
inline const std::vector<std::string> kQuickSim = {"--reenum-delay-ms", "50", "--reenum-gap-ms", "150"};
inline constexpr int kRunLimitMs = 240000;
// For runs in which the modem stays away: the program gives up on it after 10 s instead of the
// default minute (the simulated modem, when it comes back at all, does so within a fraction of a
// second).
inline const std::vector<std::string> kShortComeBack = {"--come-back-limit", "10"};

// The environment of a run: a payload root and runtime folder (where
// the update lock lives) of the test's own (POSIX; the Windows program uses its fixed folder and
// the named mutex).
// True once the modem has received a data block: the engine is in a transfer.
inline bool DataBlockArrived(const SimulatedModem& modem) {
    for (const SimTranscriptEntry& frame : modem.Frames())
        if (frame.frame == "data") return true;
    return false;
}

// Looks at `reached` every 20 ms until it holds (true) or `limitMs` have passed (false): for a
// moment in another process's run, seen in the simulated modem's transcript.
inline bool WaitUntil(const std::function<bool()>& reached, int limitMs = kRunLimitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!reached()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline Environment RunEnvironment(const ScratchFolder& payloadRoot) {
    return {{"LC_ALL", ""},
            {"LC_MESSAGES", ""},
            {"LANG", "C.UTF-8"},
            {"XDG_STATE_HOME", payloadRoot.Path() + "/state"},
            {"FENNWICK_PAYLOAD_ROOT", payloadRoot.Path()},
            {"XDG_RUNTIME_DIR", payloadRoot.Path()}};
}

// The payload folder the program writes for that environment.
inline std::string PayloadFolderFor(const ScratchFolder& payloadRoot) {
    const char* saved = std::getenv("FENNWICK_PAYLOAD_ROOT");
    const std::optional<std::string> savedText = saved ? std::optional<std::string>(saved) : std::nullopt;
    SetProcessVariable("FENNWICK_PAYLOAD_ROOT", payloadRoot.Path());
    std::string folder = PayloadFolder();
    SetProcessVariable("FENNWICK_PAYLOAD_ROOT", savedText);
    return folder;
}

// A whole file's bytes (empty when it cannot be read), and a file written with these bytes.
inline std::vector<char> ReadBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(file), {});
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<char>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every archive the modem holds equals one carried file, header and payload.
inline void ExpectStoredArchivesWhole(const SimulatedModem& modem) {
    for (uint32_t id : modem.StoredArchiveIds()) {
        const auto header = modem.StoredHeader(id);
        const auto payload = modem.StoredPayload(id);
        ASSERT_TRUE(header && payload) << id;
        std::vector<uint8_t> stored(*header);
        stored.insert(stored.end(), payload->begin(), payload->end());
        bool matched = false;
        for (const PayloadFile& row : PayloadFileTable) {
            const auto carried = PayloadResource(row.resourceId);
            matched = matched || std::vector<uint8_t>(carried.begin(), carried.end()) == stored;
        }
        EXPECT_TRUE(matched) << "archive " << id << " differs from every carried file";
    }
}

// Every archive the modem programmed equals, header and payload, one file of the carried set, and
// all seven arrived.
inline void ExpectModemHoldsCarriedSet(const SimulatedModem& modem) {
    EXPECT_EQ(modem.StoredArchiveIds().size(), static_cast<size_t>(kPayloadFileCount));
    ExpectStoredArchivesWhole(modem);
}

// The lines of a --json run, each parsed (nlohmann/json) as a flat JSON object: its members as
// texts, numbers and booleans as written. A line that is not a JSON object fails the test.
inline std::vector<SimTranscriptEntry> JsonLines(const std::string& out) {
    std::vector<SimTranscriptEntry> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        const nlohmann::ordered_json object = nlohmann::ordered_json::parse(line, nullptr, false);
        EXPECT_TRUE(object.is_object()) << "not a JSON object: " << line;
        SimTranscriptEntry entry;
        if (object.is_object())
            for (const auto& [name, value] : object.items())
                entry.members[name] = value.is_string() ? value.get<std::string>() : value.dump();
        lines.push_back(entry);
    }
    return lines;
}

// The 12 hex digits after "sha256 " in the firmware-set line of --version (empty when absent).
inline std::string CarriedSetFingerprint(const std::string& line) {
    const size_t at = line.find("sha256 ");
    if (at == std::string::npos) return "";
    const size_t end = line.find(',', at);
    return line.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

// The records of the user's update history that runs in this environment wrote (POSIX: the
// state folder of RunEnvironment).
inline std::vector<SimTranscriptEntry> HistoryRecords(const ScratchFolder& payloadRoot) {
    std::ifstream file(payloadRoot.Path() + "/state/fennwick/history.jsonl", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return JsonLines(text);
}

}  // namespace fennwick::testing
