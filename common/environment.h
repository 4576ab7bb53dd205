// Where the POSIX build keeps what Windows provides itself. Each place can be set by an
// environment variable; the defaults lie in one per-user folder:
//   FENNWICK_PORTS_DIR     folder of symlinks comN -> tty that gives COMn its device
//   FENNWICK_REGISTRY      registry-export (.reg) file that stands in for HKEY_LOCAL_MACHINE
//   FENNWICK_PAYLOAD_ROOT  root below which the three payload-folder levels are made
// The default folder is $XDG_RUNTIME_DIR/fennwick, else $HOME/.cache/fennwick, else
// /tmp/fennwick-<uid>.
#pragma once

#include <string>

namespace fennwick {

std::string DefaultStateDir();
std::string PortsDir();
std::string RegistryFile();
std::string PayloadRoot();

// A place and the environment variable that chose it (empty for the built-in fallback), so that a
// refusal of the place can name what to change.
struct ChosenPlace {
    std::string path;
    std::string variable;
};
ChosenPlace DefaultStateDirPlace();
ChosenPlace PayloadRootPlace();  // PayloadRoot() and where it came from

}  // namespace fennwick
