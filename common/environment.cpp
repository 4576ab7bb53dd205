/*
 * Works out the tool's storage places from the environment on each call and caches nothing: a
 * place's own variable wins, else it lies under the default state folder.
 */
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

std::string DefaultStateDir() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/fennwick";
    // With XDG_RUNTIME_DIR empty and HOME=/home/u the result is /home/u/.cache/fennwick.
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.cache/fennwick";
    return FallbackStateDir();
}

std::string PortsDir() { return FromEnvironment("FENNWICK_PORTS_DIR", DefaultStateDir() + "/ports"); }

std::string RegistryFile() { return FromEnvironment("FENNWICK_REGISTRY", DefaultStateDir() + "/registry.reg"); }

std::string PayloadRoot() { return FromEnvironment("FENNWICK_PAYLOAD_ROOT", DefaultStateDir() + "/payload"); }

}  // namespace fennwick
