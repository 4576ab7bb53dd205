// The history of every update fennwick-cli runs: one record per modem, appended as one JSON line
// ("schema":1) to history.jsonl in the user's state folder, and read back by `fennwick-cli history`.
//
// Writing (AppendHistory): the file is reached as the log files are (POSIX: every level from "/"
// opened without following links and checked to be the user's own, TrustedFolderChain; the file
// itself opened with O_NOFOLLOW through the folder's descriptor and refused unless it is a regular
// file of the user's; Windows: %LOCALAPPDATA%\fennwick). The writer takes an exclusive lock on the
// file (flock on POSIX, LockFileEx on Windows, both per open file, so threads of one process
// exclude each other as processes do), starts a fresh line when the last one was left without its
// end, writes its line with one append, and flushes it to the disk (fsync, FlushFileBuffers)
// before it returns. A write that fails midway is cut back off, so it leaves no torn line. The file
// is never rotated or shortened otherwise.
//
// Reading (HistoryReader): lines are taken one by one, each bounded in length; a line that is not
// a record (not JSON, not an object of schema 1 with a start time, too long, the last line without
// its end) is skipped with a warning, and reading goes on.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fennwick::cli {

inline constexpr const char* kHistoryFileName = "history.jsonl";
// The longest line the reader takes; longer ones are skipped. The writer keeps far below it: each
// text member is cut to kHistoryFieldBytes before it is escaped.
inline constexpr size_t kHistoryLineLimit = 128 * 1024;
inline constexpr size_t kHistoryFieldBytes = 1024;

// One modem's update as the history keeps it. Times are UTC, ISO 8601 ("2027-01-01T23:40:05Z").
struct HistoryRecord {
    std::string start, end;
    std::string host;            // the host name of the machine that ran it
    std::string verb;            // "update", "station", "recover"
    std::string port;            // as the run named it ("COM7", "/dev/ttyACM0")
    std::string place;           // the modem's physical place ("USB 1-2.3"), empty when unknown
    std::string imei;
    std::string versionBefore, versionAfter;
    std::string firmwareSet;     // the fingerprint of the set sent (set_fingerprint.h)
    std::string result;          // the result class, as the run's JSON "outcome" ("passed", "port-gone"...)
    int exitCode = 0;
    std::string failedStep;      // the step the run failed in (empty when it passed)
    int64_t rejectedBlocks = 0;
    int64_t durationMs = 0;
    std::string logFile;         // the engine's trace of the run

    bool operator==(const HistoryRecord&) const = default;
};

// The record as its JSON line (no line end): "schema":1 first, then every member, texts made valid
// UTF-8 (see Utf8FromEngineText) and cut to kHistoryFieldBytes.
std::string HistoryLine(const HistoryRecord& record);
// A line back into a record: false when it is not JSON, not an object with "schema":1, or has no
// start time that UtcSeconds reads. Members that are missing stay empty (0).
bool ParseHistoryLine(std::string_view line, HistoryRecord& record);

// Appends the record to the user's history (see the header comment). False with one line in
// `error` when it could not be written whole; nothing of it is left in the file then.
// `path` (optional) receives the file's path. Any thread; blocks while another writer holds the
// lock (at most about 10 s, then fails).
bool AppendHistory(const HistoryRecord& record, std::string& error, std::string* path = nullptr);

// The user's history file (in UserStateFolder); empty when no state folder can be named.
std::string HistoryFilePath();

// How a history file was read.
enum class HistoryRead {
    kRead,      // read to its end
    kMissing,   // there is no such file (an empty history)
    kFailed,    // it could not be read: the reason is in error
};
// Hands the bytes of a history file to `consume` piece by piece. `path` empty: the user's own
// history, reached as AppendHistory reaches it (never made; a folder that is not the user's is
// refused) and read under a shared lock when one can be had within about 2 s. Else the file named
// (--file): opened read-only, refused unless it is a regular file; never locked or changed.
HistoryRead ReadHistoryFile(const std::string& path, const std::function<void(std::string_view)>& consume,
                            std::string& error);

// A record as read, with its line's number in the file.
struct HistoryEntry {
    HistoryRecord record;
    int64_t startSeconds = 0;  // record.start as UtcSeconds
    size_t lineNumber = 0;
};

// Splits bytes into lines and keeps the records among them. Each line that is skipped gets a
// warning (its number and why, never its text): the first kWarningLimit of them, then a count.
class HistoryReader {
public:
    static constexpr size_t kWarningLimit = 10;
    // Only records for which `keep` says true are kept (all when empty).
    explicit HistoryReader(std::function<bool(const HistoryRecord&)> keep = {});
    void Feed(std::string_view bytes);
    // The end of the file: a last line without its line end was cut off while it was written and
    // is skipped.
    void End();
    // The records kept, newest first (by start time; of two with the same start the later line).
    std::vector<HistoryEntry> NewestFirst() const;
    const std::vector<HistoryEntry>& Entries() const { return entries_; }
    // The warnings, in English; Warnings(Language) in cli_history.cpp words them for the terminal.
    struct Skipped {
        size_t lineNumber;
        enum Why { kTorn, kNotJson, kNotRecord, kTooLong } why;
    };
    const std::vector<Skipped>& SkippedLines() const { return skipped_; }
    size_t SkippedCount() const { return skippedCount_; }

private:
    void Line(std::string_view line);
    void Skip(Skipped::Why why);

    std::function<bool(const HistoryRecord&)> keep_;
    std::vector<HistoryEntry> entries_;
    std::vector<Skipped> skipped_;
    size_t skippedCount_ = 0;
    std::string pending_;
    bool overlong_ = false;  // the line being read is past the limit: its rest is dropped
    size_t lineNumber_ = 0;
};

// "YYYY-MM-DDTHH:MM:SSZ" of a moment in seconds since 1970 (UTC). Pure; any thread.
std::string UtcIso8601(int64_t seconds);
// Reads "YYYY-MM-DD", or a full ISO 8601 time "YYYY-MM-DDTHH:MM[:SS[.fraction]]" with "Z", an
// offset "+HH:MM"/"-HH:MM" or nothing (taken as UTC), into seconds since 1970 (UTC). False for
// anything else (an impossible date included).
bool UtcSeconds(std::string_view text, int64_t& seconds);

// This machine's host name; empty when it cannot be told. Platform part.
std::string HostName();

}  // namespace fennwick::cli
