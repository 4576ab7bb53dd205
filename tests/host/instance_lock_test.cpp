// The update lock shared by fennwick.exe and fennwick-cli: a second holder is refused while the
// first holds it, and may take it once the first has let go. (Two processes: tests/e2e/cli.)
// The modem lock likewise, keyed by the modem's place: the same place is the same lock, whatever
// COM number or tty name the modem has after a re-enumeration. (POSIX details:
// modem_lock_posix_test.cpp.)
#include <gtest/gtest.h>

#include <memory>
#include <vector>
#include <string>

#include "host/instance_lock.h"
#include "tests/host/private_runtime_folder.h"
#include "tests/host/registry_fixture.h"

#ifdef _WIN32
#include <process.h>
#define FENNWICK_TEST_PID _getpid()
#else
#include <unistd.h>
#define FENNWICK_TEST_PID getpid()
#endif

namespace fennwick {
namespace {

using test::Number;
using test::RegEntry;
using test::RegistryFixture;
using test::Text;

TEST(InstanceLockTest, SecondTakerIsRefusedUntilTheFirstLetsGo) {
    const PrivateRuntimeFolder runtime;
    auto first = std::make_unique<InstanceLock>();
    ASSERT_EQ(first->state(), InstanceLock::State::kHeld) << first->problem();
    {
        const InstanceLock second;
        EXPECT_EQ(second.state(), InstanceLock::State::kTakenByOther) << second.problem();
    }
    first.reset();
    const InstanceLock third;
    EXPECT_EQ(third.state(), InstanceLock::State::kHeld) << third.problem();
}

// A place of this test run only, so that no other program's lock is met.
std::string OwnPlace(const std::string& what) { return "FWTEST-" + what + "-" + std::to_string(FENNWICK_TEST_PID); }

TEST(ModemLockTest, SecondTakerOfAPlaceIsRefusedUntilTheFirstLetsGo) {
    auto first = std::make_unique<ModemLock>(OwnPlace("a"));
    ASSERT_EQ(first->state(), ModemLock::State::kHeld) << first->problem();
    {
        const ModemLock second(OwnPlace("a"));
        EXPECT_EQ(second.state(), ModemLock::State::kTakenByOther) << second.problem();
        const ModemLock elsewhere(OwnPlace("b"));
        EXPECT_EQ(elsewhere.state(), ModemLock::State::kHeld) << elsewhere.problem();
    }
    first->Release();
    first->Release();  // a second call does nothing
    const ModemLock third(OwnPlace("a"));
    EXPECT_EQ(third.state(), ModemLock::State::kHeld) << third.problem();
}

TEST(ModemLockTest, TheLocksNameFollowsFromThePlace) {
    struct Case {
        const char* place;
        const char* stem;  // "#" : a hashed name
    } cases[] = {
        {"/dev/ttyS0", "ttyS0"},  // as cu and minicom name it
        {"/dev/ttyACM2", "ttyACM2"},
        {"/dev/pts/4", "pts_4"},
        {"USB 1-2.3", "fennwick-usb-1-2.3"},
        {"Port_#0001.Hub_#0001", "Port_#0001.Hub_#0001"},
        {"COM5", "COM5"},
        {"Port_#0001.Hub_#0001 in /tmp/a/registry.reg", "#"},
        {"/dev/../etc/passwd", "#"},
        {"USB ../../x", "#"},
        {"..", "#"},
        {"", "#"},
        {"fennwick-usb-1-2", "#"},  // never the name of another place
    };
    for (const Case& c : cases) {
        const std::string stem = ModemLockStem(c.place);
        if (std::string(c.stem) != "#") {
            EXPECT_EQ(stem, c.stem) << c.place;
            continue;
        }
        EXPECT_EQ(stem.size(), 25u) << c.place << " -> " << stem;
        EXPECT_EQ(stem.rfind("fennwick-", 0), 0u) << c.place << " -> " << stem;
        EXPECT_EQ(stem.find_first_not_of("0123456789abcdef", 9), std::string::npos) << c.place << " -> " << stem;
    }
    EXPECT_NE(ModemLockStem("Port_#0001.Hub_#0001 in /tmp/a/registry.reg"),
              ModemLockStem("Port_#0001.Hub_#0001 in /tmp/b/registry.reg"));
}

const std::string kServices = "SYSTEM\\CurrentControlSet\\Services\\";
const std::string kEnum = "SYSTEM\\CurrentControlSet\\Enum\\";

// The modem's instance at `port`, placed at `location`, as the driver records it.
std::vector<RegEntry> Modem(const std::string& instance, const std::string& port, const std::string& location) {
    return {Number(kServices + "Bryxusbmdm6k\\Enum", "Count", 1), Text(kServices + "Bryxusbmdm6k\\Enum", "0", instance),
            Text(kEnum + instance + "\\Device Parameters", "PortName", port),
            Text(kEnum + instance, "LocationInformation", location)};
}

// The modem leaves at a mode switch and comes back as another instance under another COM number,
// at the same place: its place is the place the registry records, not its port. (A registry file
// rewritten in place, as the simulated modem does it: modem_lock_posix_test.cpp.)
TEST(ModemLockTest, ThePlaceOfARegistryPortIsItsLocationWhateverItsNumber) {
    {
        RegistryFixture before(Modem("USB\\VID_4B5E&PID_7A31&MI_00\\FWTEST&LOCKA", "COM5", "Port_#0003.Hub_#0002"));
        EXPECT_EQ(ModemPlace(5, true), RegistryPlace("Port_#0003.Hub_#0002"));
        EXPECT_EQ(RegistryLocationOfPort(5), "Port_#0003.Hub_#0002");
    }
    RegistryFixture after(Modem("USB\\VID_4B5E&PID_7A40&MI_00\\FWTEST&LOCKB", "COM9", "Port_#0003.Hub_#0002"));
    EXPECT_EQ(ModemPlace(9, true), RegistryPlace("Port_#0003.Hub_#0002"));
    EXPECT_EQ(RegistryLocationOfPort(5), "") << "no instance names COM5 now";
    EXPECT_NE(ModemPlace(5, true), ModemPlace(9, true)) << "a port the registry does not place is known by itself";
}

}  // namespace
}  // namespace fennwick
