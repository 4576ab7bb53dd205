// Test fixture: a payload folder that the test may fill and empty. On POSIX a fresh temporary root
// named through FENNWICK_PAYLOAD_ROOT; on Windows the program's fixed folder, emptied before and
// after the test (the Wine test prefix is a throw-away one).
#pragma once

#include <string>

namespace fennwick::test {

class PayloadSandbox {
public:
    PayloadSandbox();
    ~PayloadSandbox();
    PayloadSandbox(const PayloadSandbox&) = delete;
    PayloadSandbox& operator=(const PayloadSandbox&) = delete;

    // The folder that holds the three levels ("C:\" on Windows).
    const std::string& Root() const { return root_; }
    // A path that exists and ends in the separator, and the separator.
    static char Separator();

private:
    std::string root_;
};

}  // namespace fennwick::test
