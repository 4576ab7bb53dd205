// A pseudo-terminal for tests that need a serial port on Linux: the test holds the master side,
// the code under test opens the slave side (by its path, or as COMn through a ports folder).
// POSIX only; not built on Windows.
//
// Every wait is bounded by a time-out given in milliseconds of real time; nothing here waits on
// the tool's clock, so tests may install a VirtualClock freely.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fennwick::testing {

class PseudoTerminal {
public:
    // Opens a master/slave pair with the slave in raw mode (no echo, no line editing, no
    // translation). The fixture keeps one descriptor of the slave open itself, so that the
    // master never sees a hang-up while the code under test closes and reopens the port; pass
    // false to leave the slave closed until somebody opens it. Throws std::runtime_error when
    // the system has no pseudo-terminal to give.
    explicit PseudoTerminal(bool holdSlaveOpen = true);
    // Stops the responder, removes the port link made by LinkAsPort and closes both sides.
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // The slave's device path, such as /dev/pts/7.
    const std::string& SlavePath() const { return slavePath_; }
    int MasterFd() const { return masterFd_; }

    // Makes portsDir/com<portNumber> a symlink to the slave (replacing what was there; the
    // folder is created when missing) and returns the link's path. The link is removed again by
    // the destructor or by Unlink.
    std::string LinkAsPort(const std::string& portsDir, int portNumber);
    void Unlink();

    // Writes all bytes to the master within timeoutMs; false when that did not happen.
    bool Write(std::string_view bytes, int timeoutMs = 1000);
    // Returns what arrives on the master within timeoutMs, at most maximum bytes; returns as soon
    // as something has arrived and the line is quiet for a few milliseconds.
    std::string Read(size_t maximum, int timeoutMs);
    // Collects bytes until they contain `until` or timeoutMs passes; returns everything collected.
    std::string ReadUntil(std::string_view until, int timeoutMs);
    // Discards whatever is waiting on the master.
    void Drain();
    // How many bytes the code under test wrote that nobody has read from the master yet.
    int UnreadOnMaster() const;
    // Waits until the code under test has read everything written to the master so far (the
    // slave's input queue is empty); false when that did not happen within timeoutMs. Needs the
    // slave held open by the fixture.
    bool WaitUntilRead(int timeoutMs);
    // Closes the master side, so that the slave side sees a hang-up (a modem that left the bus).
    // The responder must not run; nothing may be read or written through the object afterwards.
    void HangUp();

    // A scripted peer: a thread reads the master and splits what arrives into lines, each ended by
    // CR (a LF right after the CR belongs to the same line). For every line it writes the echo of
    // the line when echo is on, then the reply pieces of the first rule whose command equals the
    // line without its line end. With eachPieceRead, a piece is written only once the code under
    // test has read the one before, so every piece reaches it in a read of its own. Lines without
    // a rule get the default reply (none unless set). Rules and echo may be changed while it runs.
    struct Rule {
        std::string command;              // the line without CR / CR LF
        std::vector<std::string> pieces;  // written one after another
        bool eachPieceRead = false;       // wait for each piece to be read before the next
    };
    void AddRule(Rule rule);
    void SetDefaultReply(std::vector<std::string> pieces);
    void SetEcho(bool on);
    void StartResponder();
    void StopResponder();
    // Every byte the responder received so far, and the lines it recognised.
    std::string ResponderReceived() const;
    std::vector<std::string> ResponderLines() const;
    // How many pieces of eachPieceRead rules were not read within the responder's bound (the next
    // piece then went out anyway): a case that meant to split a reply did not.
    int PiecesNotRead() const { return piecesNotRead_.load(); }

private:
    void RespondLoop();
    void HandleLine(const std::string& line, const std::string& raw);

    int masterFd_ = -1;
    int slaveFd_ = -1;
    std::string slavePath_;
    std::string linkPath_;

    mutable std::mutex mutex_;
    std::vector<Rule> rules_;
    Rule defaultRule_;
    bool echo_ = false;
    std::string received_;
    std::vector<std::string> lines_;
    std::atomic<int> piecesNotRead_{0};
    std::atomic<bool> stop_{false};
    std::thread responder_;
};

}  // namespace fennwick::testing
