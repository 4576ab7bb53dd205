// The messages for a port that another process holds or that this user may not open.
#include <gtest/gtest.h>

#include "host/port_users.h"

namespace fennwick {
namespace {

TEST(PortUsers, BusyTextNamesEveryHolder) {
    EXPECT_EQ(PortBusyText("/dev/ttyACM0", {}), "");
    EXPECT_EQ(PortBusyText("/dev/ttyACM0", {{812, "ModemManager"}}), "/dev/ttyACM0 is in use by ModemManager (pid 812)");
    EXPECT_EQ(PortBusyText("/dev/ttyUSB1", {{812, "ModemManager"}, {99, ""}}),
              "/dev/ttyUSB1 is in use by ModemManager (pid 812) and a process (pid 99)");
    EXPECT_EQ(PortBusyText("/dev/ttyUSB1", {{1, "a"}, {2, "b"}, {3, "c"}}),
              "/dev/ttyUSB1 is in use by a (pid 1), b (pid 2) and c (pid 3)");
}

TEST(PortUsers, BusyTextNamesAFewAndCountsTheRest) {
    EXPECT_EQ(PortBusyText("/dev/ttyACM0", {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}}),
              "/dev/ttyACM0 is in use by a (pid 1), b (pid 2), c (pid 3) and 1 more process");
    std::vector<PortHolder> sixty;
    for (int pid = 100; pid < 160; ++pid) sixty.push_back({pid, "bash"});
    EXPECT_EQ(PortBusyText("/dev/ttyACM0", sixty),
              "/dev/ttyACM0 is in use by bash (pid 100), bash (pid 101), bash (pid 102) and 57 more processes");
}

TEST(PortUsers, DeniedTextNamesTheGroupAndTheRule) {
    const std::string text = PortDeniedText("/dev/ttyACM0", "dialout");
    // rfind with position 0 can match only at the very start, so a result of 0 means that the text
    // begins with this phrase.
    EXPECT_EQ(text.rfind("access to /dev/ttyACM0 is denied; it belongs to the group dialout", 0), 0u) << text;
    EXPECT_NE(text.find(kUdevRuleName), std::string::npos) << text;
    EXPECT_NE(text.find("join the group dialout"), std::string::npos) << text;
    const std::string unknown = PortDeniedText("/dev/ttyACM0", "");
    // Without a group name the word must be absent altogether, which also rules out advice to join
    // one.
    EXPECT_EQ(unknown.find("group"), std::string::npos) << unknown;
    EXPECT_NE(unknown.find(kUdevRuleName), std::string::npos) << unknown;
}

}  // namespace
}  // namespace fennwick
