// Test fixture around the simulated modem (fennwick-modemsim, a Linux program).
//
// SimulatedModem starts the program in a fresh temporary folder of its own (ports folder, registry
// file, transcript, store folder, ready and pid files), waits for it to serve, lets a test read
// what the modem received and what it stored, and stops it again. Natively it is a child process
// (posix_spawn, SIGTERM). In the Windows build, which runs under Wine, it is started through
// CreateProcessA with its Unix path and controlled by files: the ports folder is then the Wine
// prefix's own ($FENNWICK_PORTS_DIR, mapped to COM3..COM12), the registry is mirrored into the
// prefix (--wine-registry), and stopping starts "/bin/kill -TERM <pid>".
//
// The program is found through the environment variable FENNWICK_MODEMSIM, else the path that CMake
// compiled in (the native build's own target; for the Windows build, FENNWICK_MODEMSIM given to
// CMake or <source>/build/native/sim/fennwick-modemsim).
//
// All waits here are real time and bounded (the program is a real process); they do not use the
// tool's clock, so a test may install a VirtualClock freely. Not thread-safe: use one object from
// one thread.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fennwick {

// One line of the transcript. Missing members read as empty text or -1.
struct SimTranscriptEntry {
    int64_t t = -1;          // ms since the program started
    std::string dir;         // "rx", "tx" or "event"
    std::string cmd;         // rx: the AT command line, without line end
    std::string frame;       // rx: "header" or "data"
    std::string event;       // event: its name
    std::string status;      // frames: "AA01" or the rejection status
    std::string bytes;       // tx: the bytes sent (decoded)
    int64_t block = -1;
    int64_t size = -1;       // frames and some events: the member "bytes" when it is a number
    int64_t archiveId = -1;
    int64_t payloadLength = -1;
    int64_t com = -1;
    std::map<std::string, std::string> members;  // every member, numbers and booleans as text
};

// A member of a transcript or JSON line as text; empty when the line has none.
inline std::string Member(const SimTranscriptEntry& entry, const std::string& name) {
    auto it = entry.members.find(name);
    return it == entry.members.end() ? std::string() : it->second;
}

// Parses one transcript line; false when it is not a flat JSON object.
bool ParseSimTranscriptLine(const std::string& line, SimTranscriptEntry& entry);

// The modem's mode by its transcript from entry `from` on: the number of the last `AT%MODE=n` it
// answered OK (the simulated modem takes the mode only then), or `modeBefore` when there is none.
inline int ModeByTranscript(const std::vector<SimTranscriptEntry>& transcript, int modeBefore, size_t from = 0) {
    int mode = modeBefore;
    int asked = -1;  // the mode of an AT%MODE=n whose answer has not been seen yet
    for (size_t i = from; i < transcript.size(); ++i) {
        const SimTranscriptEntry& entry = transcript[i];
        if (entry.dir == "rx" && entry.cmd.rfind("AT%MODE=", 0) == 0) {
            asked = std::atoi(entry.cmd.c_str() + 8);
        } else if (entry.dir == "rx") {
            asked = -1;
        } else if (entry.dir == "tx" && asked >= 0 && entry.bytes.find("\r\nOK\r\n") != std::string::npos) {
            mode = asked;  // the echo may come in a write of its own, before the answer
            asked = -1;
        }
    }
    return mode;
}

// How many times the modem received the command line `cmd` from entry `from` on.
inline size_t CommandCount(const std::vector<SimTranscriptEntry>& transcript, const std::string& cmd, size_t from = 0) {
    size_t count = 0;
    for (size_t i = from; i < transcript.size(); ++i)
        if (transcript[i].dir == "rx" && transcript[i].cmd == cmd) ++count;
    return count;
}

struct SimulatedModemOptions {
    std::vector<std::string> arguments;  // further program options (faults, identity, ...)
    int com = 5;
    uint32_t maxLifetimeS = 600;         // it ends by itself then, if a test leaves it behind (0: never)
    int readyTimeoutMs = 15000;          // a --wine-registry start runs wine reg.exe first
    bool registry = true;                // write the registry description (file; Wine: prefix too)
    bool keepOutput = false;             // natively: its standard output and error go to Output()
};

class SimulatedModem {
public:
    SimulatedModem();
    ~SimulatedModem();  // Stop(), then the temporary folder is removed
    SimulatedModem(const SimulatedModem&) = delete;
    SimulatedModem& operator=(const SimulatedModem&) = delete;

    // Starts the program and waits (bounded) until it serves. False with LastError() otherwise;
    // a program that started but did not get ready is stopped again.
    bool Start(const SimulatedModemOptions& options = {});
    bool Start(std::vector<std::string> arguments, int com = 5);
    // The program Start runs ($FENNWICK_MODEMSIM, else the compiled-in path, as a Unix path), and
    // whether that file is there, for tests that skip rather than fail without it.
    static std::string ProgramPath();
    static bool ProgramExists();
    // True where every program must be there (FENNWICK_REQUIRE_ALL or CI set to anything but "" or
    // "0", as scripts/test and CI do): a test fails there instead of skipping without one.
    static bool ProgramsRequired();
    // Asks the program to end and waits at most 5 s until its pid file is gone (then kills it).
    // True when it ended by itself. Calling it again, or without Start, does nothing.
    bool Stop();
    bool Running() const { return pid_ > 0; }
    const std::string& LastError() const { return error_; }

    // The COM number the modem was started with, and its name ("COM5").
    int ComNumber() const { return com_; }
    std::string ComName() const { return "COM" + std::to_string(com_); }
    // The COM number it is enumerated under now (after re-enumerations), 0 while it is away,
    // from the transcript.
    int CurrentComNumber() const;
    // The device path a client of this platform opens for COMn: the ports-folder link natively,
    // "\\.\COMn" in the Windows build.
    std::string DevicePath(int com) const;

    // Places, as paths of this process (Windows build: Z:\... paths).
    const std::string& Folder() const { return folder_; }
    std::string PortsDir() const;
    std::string RegistryFile() const;
    std::string TranscriptFile() const;
    std::string StoreDir() const;
    // What the program wrote to its standard output and error, when started with keepOutput.
    std::string Output() const;

    // Points FENNWICK_PORTS_DIR and FENNWICK_REGISTRY of this process at the modem's folder, so
    // that port discovery and the serial link of the POSIX build find it. The previous values
    // come back with Stop(). No effect in the Windows build (Wine maps the ports and the registry).
    void ExportEnvironment();

    // "COMn" as the registry that this platform's port discovery reads says it now (natively the
    // registry file, in the Windows build HKLM of the Wine prefix); empty while Count is 0 or the
    // keys are missing.
    std::string RegisteredPortName() const;

    std::vector<SimTranscriptEntry> Transcript() const;
    // The AT command lines received, in order.
    std::vector<std::string> Commands() const;
    // The header and data frames received (with their answers), in order.
    std::vector<SimTranscriptEntry> Frames() const;
    // Events, all or of one name.
    std::vector<SimTranscriptEntry> Events(const std::string& name = {}) const;
    // Waits (real time, at most timeoutMs) until the transcript holds `count` events of that name.
    bool WaitForEvent(const std::string& name, int timeoutMs, size_t count = 1) const;
    // Waits until `count` commands equal to `cmd` have been received.
    bool WaitForCommand(const std::string& cmd, int timeoutMs, size_t count = 1) const;

    // The payload / archive header the modem programmed for that archive id, if any.
    std::optional<std::vector<uint8_t>> StoredPayload(uint32_t archiveId) const;
    std::optional<std::vector<uint8_t>> StoredHeader(uint32_t archiveId) const;
    // Ids of all programmed archives (from the store folder), ascending.
    std::vector<uint32_t> StoredArchiveIds() const;

private:
    std::string UnixPath(const std::string& name) const;  // a file in the folder, as the program sees it
    std::string LocalPath(const std::string& name) const; // the same file, as this process sees it
    void RestoreEnvironment();

    std::string error_;
    std::string folder_;       // local view
    std::string unixFolder_;   // the program's view
    std::string unixPortsDir_;
    std::string localPortsDir_;
    int com_ = 0;
    long pid_ = 0;
    std::string service_ = "Bryxusbmdm6k";
    std::string instance_ = "USB\\VID_4B5E&PID_7A31&MI_00\\6&1a2b3c&0&0000";
    bool exported_ = false;
    std::optional<std::string> savedPortsDir_, savedRegistry_;
};

// A bare client for a simulated modem's port, for tests that talk to it directly: raw 115200 8N1,
// no flow control. Natively it opens a device path; in the Windows build a "\\.\COMn" path.
class SimPortClient {
public:
    SimPortClient() = default;
    ~SimPortClient() { Close(); }
    SimPortClient(const SimPortClient&) = delete;
    SimPortClient& operator=(const SimPortClient&) = delete;

    bool Open(const std::string& devicePath);
    void Close();
    bool IsOpen() const;
    bool Write(const std::string& bytes);
    // Reads until `text` has arrived (returns everything read, true) or timeoutMs passes (false).
    bool ReadUntil(const std::string& text, int timeoutMs, std::string& received);
    // Reads whatever arrives within timeoutMs.
    std::string ReadFor(int timeoutMs);

private:
    // Reads what is there within about waitMs; -1 when the port failed (device gone).
    int ReadSome(char* buffer, int size, int waitMs);
    intptr_t handle_ = -1;
};

}  // namespace fennwick
