// POSIX: nothing to ask for. (A logind inhibitor would need a D-Bus client, which the tool does not
// link; a Linux machine that suspends in the middle of an update is the user's setting.)
#include "host/power_request.h"

namespace fennwick {

const PowerCalls& SystemPowerCalls() {
    static const PowerCalls none{};
    return none;
}

}  // namespace fennwick
