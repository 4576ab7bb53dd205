// A pseudo-terminal that plays the modem's serial port. The master side is the modem's end; the
// slave side is what clients open. The slave is kept open here too, so clients can come and go
// without the master seeing a hang-up, and both sides are raw (nothing echoed or translated).
#pragma once

#include <string>

namespace fennwick::sim {

class PtyDevice {
public:
    PtyDevice() = default;
    ~PtyDevice() { Close(); }
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;

    // Opens a new pair; the master is non-blocking. False with a message in `error`.
    bool Open(std::string& error);
    // Closes both sides; clients then see the device gone (hang-up / EIO).
    void Close();
    bool IsOpen() const { return master_ >= 0; }
    // Bytes written on the master side that no client has read from the slave side yet (0 when
    // closed, -1 when the device cannot say). Bytes still on their way through the kernel count.
    int UnreadByClient() const;
    int MasterFd() const { return master_; }
    const std::string& SlavePath() const { return slavePath_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

// Points <folder>/com<number> at `target`, atomically (temporary link + rename); creates the folder.
bool PointPortLink(const std::string& folder, int number, const std::string& target, std::string& error);
// Removes <folder>/com<number> if it is a link to `target` (an empty target removes any link).
void RemovePortLink(const std::string& folder, int number, const std::string& target);
// mkdir -p.
bool MakeFolders(const std::string& path);

}  // namespace fennwick::sim
