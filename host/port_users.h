// Why a serial port cannot be had: another process holds it, or its permissions keep this user
// out. The texts are pure functions; the look at the system is in port_users_posix.cpp (/proc and
// the device node's owner group) and port_users_win32.cpp (nothing to say there).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fennwick {

// The file name of the udev rule this project ships (installed to lib/udev/rules.d).
inline constexpr const char* kUdevRuleName = "70-fennwick.rules";

struct PortHolder {
    int pid = 0;
    std::string name;  // the process's short name ("ModemManager"); may be empty
};

// How many holders PortBusyText names; the rest are counted.
inline constexpr size_t kNamedHolders = 3;

// "/dev/ttyACM0 is in use by ModemManager (pid 812)"; two holders joined with " and ", three as
// "A, B and C"; beyond kNamedHolders the first ones and "and N more processes". Empty when holders
// is empty.
std::string PortBusyText(const std::string& devNode, const std::vector<PortHolder>& holders);
// Says that access to devNode is denied, which group owns it (empty: not known) and that the
// project's udev rule or membership of that group grants it.
std::string PortDeniedText(const std::string& devNode, const std::string& group);

// The processes other than this one that hold the character device devNode open, whatever name
// they opened it by (compared by device number); empty when devNode is no character device.
std::vector<PortHolder> ProcessesHoldingPort(const std::string& devNode);
// Who holds devNode, from /proc alone (the device is not opened): PortBusyText under the device's
// own name (a link such as a ports folder's comN is followed); empty when no holder is seen.
std::string PortHoldersText(const std::string& devNode);
// One line on why devNode cannot be opened by this process: busy (PortBusyText) or denied
// (PortDeniedText); empty when nothing of that kind is seen.
std::string ExplainPortTrouble(const std::string& devNode);

}  // namespace fennwick
