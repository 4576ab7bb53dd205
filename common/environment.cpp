#include "common/environment.h"

#include <cstdlib>
#include <string>

#include "common/environment_platform.h"

namespace fennwick {

namespace {

std::string FromEnvironment(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    // A variable set to the empty string counts as unset.
    return (value && *value) ? std::string(value) : fallback;
}

}  // namespace

ChosenPlace DefaultStateDirPlace() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return {std::string(runtime) + "/fennwick", "XDG_RUNTIME_DIR"};
    if (const char* home = std::getenv("HOME"); home && *home) return {std::string(home) + "/.cache/fennwick", "HOME"};
    return {FallbackStateDir(), ""};
}

std::string DefaultStateDir() { return DefaultStateDirPlace().path; }

std::string PortsDir() { return FromEnvironment("FENNWICK_PORTS_DIR", DefaultStateDir() + "/ports"); }

std::string RegistryFile() { return FromEnvironment("FENNWICK_REGISTRY", DefaultStateDir() + "/registry.reg"); }

ChosenPlace PayloadRootPlace() {
    if (const char* root = std::getenv("FENNWICK_PAYLOAD_ROOT"); root && *root) return {root, "FENNWICK_PAYLOAD_ROOT"};
    ChosenPlace place = DefaultStateDirPlace();
    place.path += "/payload";
    return place;
}

std::string PayloadRoot() { return PayloadRootPlace().path; }

}  // namespace fennwick
