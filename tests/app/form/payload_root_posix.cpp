#include <cstdlib>

#include "tests/app/form/payload_root.h"

namespace fennwick::testing {

ScopedPayloadRoot::ScopedPayloadRoot(const std::string& root) {
    if (const char* value = std::getenv("FENNWICK_PAYLOAD_ROOT")) saved_ = value;
    setenv("FENNWICK_PAYLOAD_ROOT", root.c_str(), 1);
}

ScopedPayloadRoot::~ScopedPayloadRoot() {
    if (saved_) {
        setenv("FENNWICK_PAYLOAD_ROOT", saved_->c_str(), 1);
    } else {
        unsetenv("FENNWICK_PAYLOAD_ROOT");
    }
}

}  // namespace fennwick::testing
