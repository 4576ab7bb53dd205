/*
 * Gives each test a fresh temporary directory and names a path inside it through
 * FENNWICK_PAYLOAD_ROOT; the destructor unsets the variable and deletes the directory.
 */
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "tests/host/payload_sandbox.h"

namespace fennwick::test {

PayloadSandbox::PayloadSandbox() {
    char pattern[] = "/tmp/fennwick-payload-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    root_ = std::string(pattern) + "/root";  // not made yet: PreparePayloadFolder makes it
    setenv("FENNWICK_PAYLOAD_ROOT", root_.c_str(), 1);
}

PayloadSandbox::~PayloadSandbox() {
    unsetenv("FENNWICK_PAYLOAD_ROOT");
    std::error_code ignored;
    // The parent of root_ is the directory that mkdtemp made.
    std::filesystem::remove_all(std::filesystem::path(root_).parent_path(), ignored);
}

char PayloadSandbox::Separator() { return '/'; }

}  // namespace fennwick::test
