// The messages for a port that another process holds or that this user may not open.
#include <gtest/gtest.h>

#include "host/port_users.h"

namespace fennwick {
namespace {

// Both texts are compared whole, so wording, order and punctuation are fixed. An empty holder list
// gives an empty message, and a holder without a name becomes "a process" but keeps its pid.
TEST(PortUsers, BusyTextNamesEveryHolder) {
    EXPECT_EQ(PortBusyText("/dev/ttyACM0", {}), "");
    EXPECT_EQ(PortBusyText("/dev/ttyACM0", {{812, "ModemManager"}}), "/dev/ttyACM0 is in use by ModemManager (pid 812)");
    EXPECT_EQ(PortBusyText("/dev/ttyUSB1", {{812, "ModemManager"}, {99, ""}}),
              "/dev/ttyUSB1 is in use by ModemManager (pid 812) and a process (pid 99)");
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
