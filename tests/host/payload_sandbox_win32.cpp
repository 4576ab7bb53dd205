/*
 * Clears the fixed payload folder on construction and on destruction, ignoring errors such as a
 * missing folder, so tests do not see each other's files.
 */
#include <filesystem>

#include "tests/host/payload_sandbox.h"

namespace fennwick::test {

namespace {

void Clear() {
    std::error_code ignored;
    std::filesystem::remove_all("C:\\Program Files\\Windows Service\\Icera", ignored);
    std::filesystem::remove("C:\\Program Files\\Windows Service", ignored);  // only when empty
}

}  // namespace

PayloadSandbox::PayloadSandbox() : root_("C:\\") { Clear(); }

PayloadSandbox::~PayloadSandbox() { Clear(); }

char PayloadSandbox::Separator() { return '\\'; }

}  // namespace fennwick::test
