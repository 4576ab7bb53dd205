// Points the payload folder of this test process at a folder of the test's own, where the platform
// allows it (POSIX: FENNWICK_PAYLOAD_ROOT; Windows keeps its fixed folder inside the throw-away
// Wine prefix). The previous setting comes back at destruction.
#pragma once

#include <optional>
#include <string>

namespace fennwick::testing {

class ScopedPayloadRoot {
public:
    explicit ScopedPayloadRoot(const std::string& root);
    ~ScopedPayloadRoot();
    ScopedPayloadRoot(const ScopedPayloadRoot&) = delete;
    ScopedPayloadRoot& operator=(const ScopedPayloadRoot&) = delete;

private:
    std::optional<std::string> saved_;
};

}  // namespace fennwick::testing
