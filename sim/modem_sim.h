// The simulated modem: serves AT commands and the download block protocol on a pseudo-terminal,
// re-enumerates after mode switches, keeps the registry description true, injects the faults it
// was told to, and records everything in its transcript. Single-threaded: Run() is the whole life.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/gadget_device.h"
#include "sim/pty_device.h"
#include "sim/sim_options.h"
#include "sim/transcript.h"

namespace fennwick::sim {

class ModemSim {
public:
    explicit ModemSim(SimOptions options);
    // Serves until `stopFd` becomes readable (the signal handler writes to it) or the lifetime
    // ends. Returns the exit code: 0 after a normal end, 1 when the set-up failed.
    int Run(int stopFd);

private:
    // An item of the output queue. Items go out strictly in order; an item is due at the later of
    // notBefore and (the moment the previous item went out + gapMs).
    struct OutItem {
        std::string bytes;
        std::function<void()> action;  // run instead of writing, when set
        uint64_t notBefore = 0;
        uint32_t gapMs = 0;
        bool logTx = false;
    };
    // Where the incoming bytes go.
    enum class LineState { Commands, Blocks, Stopped };

    uint64_t Now();
    // The modem's end of its port: the pseudo-terminal's master, or the gadget's tty.
    int PortFd() const { return gadget_ ? gadget_->Fd() : pty_.MasterFd(); }
    const std::string& PortPath() const { return gadget_ ? gadget_->TtyPath() : pty_.SlavePath(); }
    bool Serve();                 // opens the pty, points the link, registry present
    void Leave(bool forGood);     // closes the pty, removes the link
    // Leave after an answered mode switch, held back (from `heldSince`, 0 at first) while the
    // client has not read what was written to it; writes the "gone" event.
    void LeaveAfterAnswer(bool forGood, uint64_t heldSince);
    void SetRegistry(bool present);
    void Event(const std::string& name, const std::string& fields = {});

    void Feed(const uint8_t* bytes, size_t count);
    void HandleLine(const std::string& line);
    // Applies the command's effect and returns its normal answer (without echo); may queue
    // actions after the answer through `after` and ask for a delayed answer through `delayMs`.
    std::string Execute(const std::string& line, std::vector<OutItem>& after, uint32_t& delayMs);
    void GrowStep(uint32_t interval);  // one chunk of a never-ending reply
    void TryFrames(bool settled);
    // Queues the answer to a block; `delayMs` holds it back that long (on top of --ack-delay-ms
    // for data blocks).
    void AnswerBlock(uint32_t block, bool header, const uint8_t status[2], const std::string& trailing,
                     uint32_t delayMs = 0);
    // The --ack-delay-header delay for the header block of that archive, 0 when none.
    uint32_t HeaderAckDelayMs(uint32_t archiveId) const;
    void FinishArchive();
    void CheckFrameTimeout();

    void Queue(OutItem item);
    void PumpOutput();
    uint64_t NextDue();

    SimOptions o_;
    Transcript transcript_;
    PtyDevice pty_;
    std::unique_ptr<GadgetDevice> gadget_;  // set with --gadget: the port is a USB gadget's tty
    uint64_t startMs_ = 0;
    uint64_t tickBase_ = 0;
    uint32_t lastTick_ = 0;

    int com_ = 0;
    std::string location_;
    size_t reenumIndex_ = 0;
    int64_t switches_ = 0;  // mode switches that re-enumerated so far
    bool gone_ = false;
    bool away_forever_ = false;

    int mode_ = 0;
    int usbModem_ = 1;
    bool echo_ = true;

    LineState lineState_ = LineState::Commands;
    std::string line_;
    bool lineTooLong_ = false;
    bool skipLf_ = false;
    std::map<std::string, uint32_t> sendings_;
    bool growing_ = false;
    uint64_t growingUntil_ = 0;
    uint64_t growingChunk_ = 0;

    std::deque<OutItem> out_;
    size_t headWritten_ = 0;      // bytes of the head item already written
    uint64_t lastSentMs_ = 0;
    uint64_t headStalledSince_ = 0;

    // Block protocol state.
    std::vector<uint8_t> frame_;
    uint64_t lastFrameByteMs_ = 0;
    uint64_t firstFrameByteMs_ = 0;  // when the first byte of the frame in frame_ arrived
    bool headerDone_ = false;
    uint32_t blockSize_ = 0;
    uint32_t archiveId_ = 0;
    uint32_t payloadLength_ = 0;
    uint32_t received_ = 0;
    uint32_t blockNumber_ = 0;
    std::vector<uint8_t> header_;
    std::vector<uint8_t> payload_;
    std::map<uint32_t, int> arrivals_;  // block number -> times it arrived in this transfer

    bool archiveWaiting_ = false;   // a complete archive waits for AT%PROG
};

}  // namespace fennwick::sim
