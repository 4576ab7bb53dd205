// The block-rejection log: one text file per archive download ("log<channel>.txt" in the current
// directory) that shows, for every rejected data block, the modem's status and a byte-by-byte
// comparison of the frame sent with the bytes the modem sent back after rejecting it.
// Used only by the engine's worker thread, inside one DownloadFile call.
// A front end that runs several channels at once may give each channel a file of its own for the
// whole run instead (SetRejectionLogFile).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace fennwick {

// Names the channel's rejection-log file for a whole run: every download of the channel appends
// to it (the first rejection of the run creates it). An empty path restores "log<channel>.txt",
// made anew by each download. Call while no update runs on the channel; invalid channels are ignored.
void SetRejectionLogFile(int channel, const std::string& path);
// The file the channel's next rejection is written to.
std::string RejectionLogFile(int channel);

class RejectionLog {
public:
    explicit RejectionLog(int channel);
    // Closes the file if it is open.
    ~RejectionLog();
    RejectionLog(const RejectionLog&) = delete;
    RejectionLog& operator=(const RejectionLog&) = delete;

    // Records one rejected data block. At the first call the file is created (truncating an
    // earlier one) with the "Opening [...] file ... " trace; if that fails, one warning is
    // written and the download goes on without the file. Then, while the file is open, writes
    // the "BLOCK ... REJECTED" line: blockNumber counts data blocks from 1, attempt is the number
    // of earlier rejections of this block, status the two answer bytes in the order received.
    void RecordRejection(int blockNumber, int attempt, uint8_t status0, uint8_t status1);

    // Writes the comparison dump of the frame sent (length bytes) against the bytes received
    // after the rejection (receivedCount of them; positions beyond count as zero), then flushes.
    // Does nothing while the file is not open.
    void WriteDump(const uint8_t* sent, size_t length, const uint8_t* received, size_t receivedCount);

    // Closes the file if it is open; a later rejection does not reopen it during this download.
    void Close();

    bool IsOpen() const { return file_ != nullptr; }

private:
    int channel_;
    std::FILE* file_ = nullptr;
    bool tried_ = false;  // the file was opened (or failed to open) during this download
};

// Writes the comparison dump to file (rows of 16 positions; see RejectionLog::WriteDump).
void WriteRejectionDump(std::FILE* file, const uint8_t* sent, size_t length, const uint8_t* received,
                        size_t receivedCount);

}  // namespace fennwick
