/*
 * Records rejected data blocks as text: a status line, then hex rows that set the sent frame
 * beside the bytes received. RecordRejection opens the file at its first call, so it must come
 * before WriteDump, which does nothing until the file is open. The run's file name and its started
 * flag live in ChannelRun under namesMutex, because they outlast a single RejectionLog.
 */
#include "engine/rejection_log.h"

#include <cerrno>
#include <cstring>

#include "engine/channel_context.h"
#include "engine/channel_run.h"
#include "engine/log.h"
#include "engine/rejection_log_file.h"

namespace fennwick {

namespace {

// Also sizes the row buffer in WriteRejectionDump: 16 gives 112 characters, while the longest row,
// with 15 cells a side and the nine tabs, takes 102.
constexpr size_t kRowPositions = 16;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Appends one position: the byte as two upper-case hex digits, then ' ' when it matches the
// other side's byte at that position, '+' when it differs.
char* AppendCell(char* out, uint8_t value, uint8_t other) {
    *out++ = kHexDigits[value >> 4];
    *out++ = kHexDigits[value & 0x0F];
    *out++ = value == other ? ' ' : '+';
    return out;
}

}  // namespace

void SetRejectionLogFile(int channel, const std::string& path) {
    if (!IsValidChannel(channel)) return;
    ChannelRun& run = ChannelRunOf(channel);
    std::lock_guard lock(run.namesMutex);
    run.rejectionLogFile = path;
    // Makes the next rejection open the file truncated, even when the same path is set again.
    run.rejectionLogStarted = false;
}

std::string RejectionLogFile(int channel) {
    if (IsValidChannel(channel)) {
        ChannelRun& run = ChannelRunOf(channel);
        std::lock_guard lock(run.namesMutex);
        if (!run.rejectionLogFile.empty()) return run.rejectionLogFile;
    }
    return "log" + std::to_string(channel) + ".txt";
}

void WriteRejectionDump(std::FILE* file, const uint8_t* sent, size_t length, const uint8_t* received,
                        size_t receivedCount) {
    // A position with no received byte reads as 00, so it is marked '+' unless the sent byte is 00
    // too.
    auto receivedAt = [&](size_t p) -> uint8_t { return p < receivedCount ? received[p] : 0; };
    // One row: at most 16 cells or nine tabs, a tab, at most 16 cells or "\n", and "\n".
    char row[kRowPositions * 3 * 2 + 16];
    bool last = false;
    // Only the received half can end the loop, on meeting p == length. Length 20 gives a second
    // row of 4 cells a side; length 16 fills the first row without meeting the end, so a row
    // without cells follows.
    for (size_t rowStart = 0; !last; rowStart += kRowPositions) {
        char* out = row;
        for (size_t p = rowStart; p < rowStart + kRowPositions; ++p) {
            if (p == length) {
                std::memcpy(out, "\t\t\t\t\t\t\t\t\t", 9);
                out += 9;
                break;
            }
            out = AppendCell(out, sent[p], receivedAt(p));
        }
        *out++ = '\t';
        for (size_t p = rowStart; p < rowStart + kRowPositions; ++p) {
            if (p == length) {
                *out++ = '\n';
                last = true;
                break;
            }
            // The sides are swapped here, so a mismatch shows in both halves: sent 4F against
            // received 4E gives "4F+" on the left and "4E+" on the right.
            out = AppendCell(out, receivedAt(p), sent[p]);
        }
        *out++ = '\n';
        std::fwrite(row, 1, static_cast<size_t>(out - row), file);
    }
    std::fputc('\n', file);
    std::fflush(file);
}

RejectionLog::RejectionLog(int channel) : channel_(channel) {}

RejectionLog::~RejectionLog() { Close(); }

void RejectionLog::RecordRejection(int blockNumber, int attempt, uint8_t status0, uint8_t status1) {
    if (!tried_) {
        // Set before the open is tried, so a failure is warned about once and not retried at each
        // rejection.
        tried_ = true;
        // A run's own file is made at its first rejection and appended to by later downloads.
        bool append = false;
        if (IsValidChannel(channel_)) {
            ChannelRun& run = ChannelRunOf(channel_);
            std::lock_guard lock(run.namesMutex);
            if (!run.rejectionLogFile.empty()) {
                append = run.rejectionLogStarted;
                run.rejectionLogStarted = true;
            }
        }
        // The lock above has been released by now; RejectionLogFile takes namesMutex itself.
        const std::string path = RejectionLogFile(channel_);
        const char* name = path.c_str();
        LogInfo(channel_, "Opening [%s] file ... ", name);
        std::string refusal;
        file_ = OpenRejectionFile(path, append, refusal);
        if (file_) {
            LogInfo(channel_, "Ok\n");
            if (IsValidChannel(channel_)) {
                UpdateReport& report = RunReport(channel_);
                report.rejectionLogWritten = true;
                report.rejectionLogFile = path;
            }
        } else {
            LogError(channel_, "warning: failed to open [%s] file, errno=%s\n", name, std::strerror(errno));
            // Why the name was refused, on a line of its own beside the warning.
            if (!refusal.empty()) LogError(channel_, "warning: %s\n", refusal.c_str());
        }
    }
    if (!file_) return;
    std::fprintf(file_, "BLOCK %d REJECTED [TRY NB %d - STATUS= 0x%.2X%.2X]\n", blockNumber, attempt,
                 static_cast<unsigned>(status0), static_cast<unsigned>(status1));
}

void RejectionLog::WriteDump(const uint8_t* sent, size_t length, const uint8_t* received,
                             size_t receivedCount) {
    if (!file_) return;
    WriteRejectionDump(file_, sent, length, received, receivedCount);
}

void RejectionLog::Close() {
    if (file_) {
        std::fclose(file_);
        // With the pointer null, the destructor's Close does nothing more, and later records and
        // dumps are skipped because tried_ stays set.
        file_ = nullptr;
    }
}

}  // namespace fennwick
