#include "tests/app/form/payload_root.h"

namespace fennwick::testing {

ScopedPayloadRoot::ScopedPayloadRoot(const std::string&) {}
ScopedPayloadRoot::~ScopedPayloadRoot() = default;

}  // namespace fennwick::testing
