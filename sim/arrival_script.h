// The script of a simulator run in which modems are plugged in and unplugged: one step per line,
// "<time> arrive <name> [options of that modem]", "<time> leave <name>" or "<time> end". Pure:
// no I/O, no global state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fennwick::sim {

struct ArrivalStep {
    enum class Kind { Arrive, Leave, End };
    Kind kind = Kind::Arrive;
    // Milliseconds since the run started; none ("now"): as soon as the step is read.
    std::optional<uint64_t> atMs;
    std::string name;                    // Arrive, Leave: the modem's name in the script
    std::vector<std::string> arguments;  // Arrive: the modem's own options
    int line = 0;                        // 1-based line of the script (0 when read alone)
};

// Parses one line. Times: "now", "250" or "250ms" (milliseconds), "2s" or "1.5s" (seconds, up to
// three decimals), at most one day. Names: 1 to 32 letters, digits, '-' or '_'. Options are
// separated by blanks; a double-quoted word keeps its blanks (the quotes are dropped, backslashes
// are kept for the simulator's own escapes). A blank line or one starting with '#' is no step:
// true with `isStep` false. False with a one-line message in `error` otherwise.
bool ParseArrivalLine(const std::string& line, ArrivalStep& step, bool& isStep, std::string& error);

// A whole script: its steps in order. A step may not be timed before the one above it, a modem
// may not arrive while it is plugged in or leave while it is not, and nothing may follow "end".
// False with "line N: ..." in `error`.
bool ParseArrivalScript(const std::string& text, std::vector<ArrivalStep>& steps, std::string& error);

// The identity the k-th modem of a script gets (k from 1, in the order of their first arrival)
// unless its options give another: an IMEI of 15 digits whose last one is the check digit, a
// place of its own ("Port_#000k.Hub_#0002"), and a device instance named after the modem.
std::string ArrivalImei(int k);
std::string ArrivalLocation(int k);
std::string ArrivalInstance(const std::string& name);

}  // namespace fennwick::sim
