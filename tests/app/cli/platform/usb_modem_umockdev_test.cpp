// USB modems in a umockdev testbed, seen through the real libudev listing (ListUsbTtys) and the
// terminal front end's locator: the modem's composite device (interfaces 00 and 02 with ttys), a
// USB serial decoy of another vendor, a second modem behind the usb-serial layer, a plain serial
// port, and re-enumerations (remove and add with uevents). Runs with libumockdev-preload.so
// preloaded (CTest sets LD_PRELOAD), which points libudev at the testbed's /sys.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <umockdev.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/modem_locator.h"
#include "host/modem_places.h"
#include "host/instance_lock.h"
#include "host/usb_devices.h"

// Under AddressSanitizer the preloaded umockdev library comes before the ASan runtime, which ASan
// refuses unless told otherwise; read by ASan at start-up, ignored by other builds.
extern "C" const char* __asan_default_options() { return "verify_asan_link_order=0"; }

namespace fennwick::cli {
namespace {

namespace fs = std::filesystem;

std::string Take(gchar* text) {
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

// One USB device with its interfaces' ttys; the syspaths are kept for removal, children first.
struct PluggedDevice {
    std::vector<std::string> syspaths;
};

class UsbTestbed : public ::testing::Test {
protected:
    void SetUp() override {
        testbed_ = umockdev_testbed_new();
        ASSERT_NE(testbed_, nullptr);
        // The testbed sets UMOCKDEV_DIR; the preloaded library must be there to act on it.
        ASSERT_TRUE(umockdev_in_mock_environment())
            << "run under umockdev-wrapper or with LD_PRELOAD=libumockdev-preload.so.0 (CTest does)";
        folder_ = fs::temp_directory_path() / ("fennwick-umockdev-" + std::to_string(getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
    }
    void TearDown() override {
        if (testbed_) g_object_unref(testbed_);
        std::error_code code;
        fs::remove_all(folder_, code);
    }

    // A USB device at `path` with ids `id` and one tty per entry of `ttys` (interface number, tty
    // name). With usbSerial the tty hangs below a usb-serial port, as the option driver makes it.
    PluggedDevice Plug(const std::string& path, UsbId id, const std::string& driver,
                       const std::vector<std::pair<int, std::string>>& ttys, bool usbSerial = false) {
        PluggedDevice plugged;
        char vendor[8], product[8];
        std::snprintf(vendor, sizeof vendor, "%04x", unsigned(id.vendor));
        std::snprintf(product, sizeof product, "%04x", unsigned(id.product));
        const std::string device = Take(umockdev_testbed_add_device(
            testbed_, "usb", path.c_str(), nullptr, "idVendor", vendor, "idProduct", product, "busnum", "1", "devnum",
            "5", nullptr, "DEVTYPE", "usb_device", "PRODUCT", (std::string(vendor) + "/" + product + "/100").c_str(),
            nullptr));
        EXPECT_FALSE(device.empty());
        umockdev_testbed_uevent(testbed_, device.c_str(), "add");
        for (const auto& [number, ttyName] : ttys) {
            char interfaceNumber[8];
            std::snprintf(interfaceNumber, sizeof interfaceNumber, "%02x", unsigned(number));
            const std::string interfaceName = path + ":1." + std::to_string(number);
            const std::string interface = Take(umockdev_testbed_add_device(
                testbed_, "usb", interfaceName.c_str(), device.c_str(), "bInterfaceNumber", interfaceNumber, nullptr,
                "DEVTYPE", "usb_interface", nullptr));
            // The kernel names an interface's driver by a "driver" link; umockdev makes no such link.
            std::error_code code;
            fs::create_symlink("../../../bus/usb/drivers/" + driver,
                               fs::path(Take(umockdev_testbed_get_root_dir(testbed_))) / interface.substr(1) / "driver", code);
            EXPECT_FALSE(code) << code.message();
            std::string parent = interface;
            std::string serial;
            if (usbSerial) {
                serial = Take(umockdev_testbed_add_device(testbed_, "usb-serial", ttyName.c_str(), interface.c_str(),
                                                          "port_number", "0", nullptr, nullptr));
                parent = serial;
            }
            const std::string devName = "/dev/" + ttyName;
            const std::string tty = Take(umockdev_testbed_add_device(testbed_, "tty", ttyName.c_str(), parent.c_str(),
                                                                     "dev", "166:0", nullptr, "DEVNAME",
                                                                     devName.c_str(), nullptr));
            EXPECT_FALSE(tty.empty());
            umockdev_testbed_uevent(testbed_, interface.c_str(), "add");
            umockdev_testbed_uevent(testbed_, tty.c_str(), "add");
            plugged.syspaths.insert(plugged.syspaths.begin(), interface);
            if (!serial.empty()) plugged.syspaths.insert(plugged.syspaths.begin(), serial);
            plugged.syspaths.insert(plugged.syspaths.begin(), tty);
        }
        plugged.syspaths.push_back(device);
        return plugged;
    }

    void Unplug(const PluggedDevice& plugged) {
        for (const std::string& syspath : plugged.syspaths) {
            umockdev_testbed_uevent(testbed_, syspath.c_str(), "remove");
            umockdev_testbed_remove_device(testbed_, syspath.c_str());
        }
    }

    PluggedDevice PlugModem(const std::string& path, const std::string& if00, const std::string& if02,
                            UsbId id = kModemUsbId) {
        return Plug(path, id, "cdc_acm", {{0, if00}, {2, if02}});
    }

    void PlugDecoyAndSerialPort() {
        Plug("1-1", {0x0403, 0x6001}, "ftdi_sio", {{0, "ttyUSB0"}});
        // A tty that is no USB device at all.
        Take(umockdev_testbed_add_device(testbed_, "tty", "ttyS0", nullptr, "dev", "4:64", nullptr, "DEVNAME",
                                         "/dev/ttyS0", nullptr));
    }

    // A locator over the testbed.
    ModemLocator MakeLocator() {
        LocatorParts parts;
        parts.ids = ModemIds({});
        parts.listUsb = [] { return ListUsbTtys(); };
        return ModemLocator(std::move(parts));
    }

    static std::vector<UsbTtyCandidate> Sorted(std::vector<UsbTtyCandidate> ttys) {
        std::sort(ttys.begin(), ttys.end(),
                  [](const UsbTtyCandidate& a, const UsbTtyCandidate& b) { return a.devNode < b.devNode; });
        return ttys;
    }

    UMockdevTestbed* testbed_ = nullptr;
    fs::path folder_;
};

TEST_F(UsbTestbed, ListsTheUsbTtysWithPathIdsInterfaceAndDriver) {
    PlugDecoyAndSerialPort();
    PlugModem("1-2", "ttyACM0", "ttyACM1");
    Plug("2-1.4", kModemUsbId, "option", {{0, "ttyUSB1"}}, /*usbSerial=*/true);
    std::string error;
    const std::vector<UsbTtyCandidate> ttys = Sorted(ListUsbTtys(&error));
    EXPECT_EQ(error, "");
    ASSERT_EQ(ttys.size(), 4u) << "ttyS0 is not below a USB interface and must not be listed";
    struct Expected {
        const char* node;
        const char* path;
        UsbId id;
        int interfaceNumber;
        const char* driver;
    } expected[] = {
        {"/dev/ttyACM0", "1-2", kModemUsbId, 0, "cdc_acm"},
        {"/dev/ttyACM1", "1-2", kModemUsbId, 2, "cdc_acm"},
        {"/dev/ttyUSB0", "1-1", {0x0403, 0x6001}, 0, "ftdi_sio"},
        {"/dev/ttyUSB1", "2-1.4", kModemUsbId, 0, "option"},
    };
    for (size_t i = 0; i < ttys.size(); ++i) {
        EXPECT_EQ(ttys[i].devNode, expected[i].node);
        EXPECT_EQ(ttys[i].usbPath, expected[i].path) << expected[i].node;
        EXPECT_EQ(ttys[i].id, expected[i].id) << expected[i].node;
        EXPECT_EQ(ttys[i].interfaceNumber, expected[i].interfaceNumber) << expected[i].node;
        EXPECT_EQ(ttys[i].driver, expected[i].driver) << expected[i].node;
    }
}

TEST_F(UsbTestbed, ChoosesInterfaceZeroOfTheModemAtTheLowestPathAndNeverTheDecoy) {
    PlugDecoyAndSerialPort();
    ModemLocator locator = MakeLocator();
    EXPECT_EQ(locator.Find(), "") << "the decoy is not the modem";
    PlugModem("3-1", "ttyACM0", "ttyACM1");
    EXPECT_EQ(locator.Find(), "/dev/ttyACM0");
    // A second modem at a lower path, served by the usb-serial option driver.
    Plug("1-4", kModemUsbId, "option", {{0, "ttyUSB3"}, {2, "ttyUSB4"}}, /*usbSerial=*/true);
    const std::vector<UsbTtyCandidate> ttys = ListUsbTtys();
    const auto chosen = ChooseModem(ttys, ModemIds({}));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(ttys[*chosen].devNode, "/dev/ttyUSB3");
    EXPECT_EQ(ttys[*chosen].usbPath, "1-4");
}

TEST_F(UsbTestbed, FollowsTheModemThroughAReenumerationUnderANewTtyName) {
    PlugDecoyAndSerialPort();
    const PluggedDevice modem = PlugModem("1-2", "ttyACM0", "ttyACM1");
    ModemLocator locator = MakeLocator();
    ASSERT_EQ(locator.Find(), "/dev/ttyACM0");
    locator.Lock();  // the update has started

    Unplug(modem);  // the mode switch: the modem leaves the bus
    EXPECT_EQ(locator.Find(), "");
    // A second modem appears meanwhile at another path: not taken.
    PlugModem("1-3", "ttyACM5", "ttyACM6");
    EXPECT_EQ(locator.Find(), "");
    // Back at 1-2 in download mode (another product id) with the next free tty names.
    PlugModem("1-2", "ttyACM2", "ttyACM3", {0x4B5E, 0x7A40});
    EXPECT_EQ(locator.Find(), "/dev/ttyACM2");
    EXPECT_EQ(locator.UsbPath(), "1-2");
}

TEST_F(UsbTestbed, AModemThatComesBackAtAnotherPathIsNotFollowed) {
    const PluggedDevice modem = PlugModem("1-2", "ttyACM0", "ttyACM1");
    ModemLocator locator = MakeLocator();
    ASSERT_EQ(locator.Find(), "/dev/ttyACM0");
    locator.Lock();
    Unplug(modem);
    PlugModem("1-5", "ttyACM0", "ttyACM1");  // replugged into another socket
    EXPECT_EQ(locator.Find(), "");
    EXPECT_EQ(locator.DeviceNode(), "/dev/ttyACM0") << "the last answer is kept";
}

TEST_F(UsbTestbed, AGivenDeviceNodeIsFollowedByItsUsbPath) {
    const PluggedDevice modem = PlugModem("2-3.1", "ttyACM4", "ttyACM5");
    ModemLocator locator = MakeLocator();
    ASSERT_TRUE(locator.FollowNode("/dev/ttyACM4"));
    EXPECT_FALSE(MakeLocator().FollowNode("/dev/ttyS0")) << "a tty that is not USB is not followed";
    Unplug(modem);
    EXPECT_EQ(locator.Find(), "");
    PlugModem("2-3.1", "ttyACM0", "ttyACM1");
    EXPECT_EQ(locator.Find(), "/dev/ttyACM0");
}

// The modem's machine-wide lock is keyed by its USB path: after the mode switch it is back at the
// same path under another tty name, and the lock taken before is the lock asked for after; a modem
// at another path is another lock. (The lock files go to a folder of the test's own.)
TEST_F(UsbTestbed, TheModemsLockSurvivesItsReenumerationUnderANewTtyName) {
    const fs::path ports = folder_ / "ports", locks = folder_ / "locks";
    fs::create_directories(ports);
    fs::create_directories(locks);
    const char* saved = std::getenv("FENNWICK_PORTS_DIR");
    const std::string savedText = saved ? saved : "";
    setenv("FENNWICK_PORTS_DIR", ports.c_str(), 1);
    auto point = [&](const std::string& node) {
        std::error_code code;
        fs::remove(ports / "com3", code);
        fs::create_symlink(node, ports / "com3", code);
        ASSERT_FALSE(code) << code.message();
    };

    const PluggedDevice modem = PlugModem("1-2", "ttyACM0", "ttyACM1");
    point("/dev/ttyACM0");
    const std::string place = ModemPlace(3, false);
    EXPECT_EQ(place, "USB 1-2");
    const ModemLock held(place, {locks.string()});
    ASSERT_EQ(held.state(), ModemLock::State::kHeld) << held.problem();

    Unplug(modem);  // the mode switch
    PlugModem("1-2", "ttyACM2", "ttyACM3", {0x4B5E, 0x7A40});
    point("/dev/ttyACM2");
    EXPECT_EQ(ModemPlace(3, false), place);
    const ModemLock again(ModemPlace(3, false), {locks.string()});
    EXPECT_EQ(again.state(), ModemLock::State::kTakenByOther) << again.problem();

    PlugModem("1-3", "ttyACM5", "ttyACM6");
    point("/dev/ttyACM5");
    EXPECT_EQ(ModemPlace(3, false), "USB 1-3");
    const ModemLock other(ModemPlace(3, false), {locks.string()});
    EXPECT_EQ(other.state(), ModemLock::State::kHeld) << other.problem();
    if (saved) setenv("FENNWICK_PORTS_DIR", savedText.c_str(), 1); else unsetenv("FENNWICK_PORTS_DIR");
}

// fennwick-cli itself in the testbed (the child inherits the preload and UMOCKDEV_DIR), with no
// variable set and a home and runtime folder of its own, so that no simulated modem of the user's
// is seen and no update lock of another program on the machine is met.
std::string RunCli(const std::string& home, const std::string& arguments, int& exitCode) {
    const std::string runtime = home + "/run";
    mkdir(runtime.c_str(), 0700);
    // An ASan build of the program needs the same word about the preload as this test.
    const std::string command = "env -u FENNWICK_REGISTRY -u FENNWICK_PORTS_DIR XDG_RUNTIME_DIR='" + runtime + "' HOME='" + home +
                                "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" " + FENNWICK_CLI_PATH + " " +
                                arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    const int status = pclose(pipe);
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

TEST_F(UsbTestbed, ThePortsVerbListsEveryUsbTtyAndMarksTheModem) {
    PlugDecoyAndSerialPort();
    PlugModem("1-2", "ttyACM0", "ttyACM1");
    int exitCode = -1;
    const std::string out = RunCli(folder_.string(), "ports", exitCode);
    EXPECT_EQ(exitCode, 0) << out;
    EXPECT_NE(out.find("USB ttys (the modem: interface 00 of 4B5E:7A31):\n"
                       "  /dev/ttyUSB0  USB 1-1  0403:6001  interface 00  ftdi_sio\n"
                       "  /dev/ttyACM0  USB 1-2  4B5E:7A31  interface 00  cdc_acm  <- the modem\n"
                       "  /dev/ttyACM1  USB 1-2  4B5E:7A31  interface 02  cdc_acm\n"),
              std::string::npos)
        << out;
    // With the decoy's ids added it is the modem, being at the lower path.
    const std::string extra = RunCli(folder_.string(), "ports --usb 0403:6001", exitCode);
    EXPECT_NE(extra.find("/dev/ttyUSB0  USB 1-1  0403:6001  interface 00  ftdi_sio  <- the modem"), std::string::npos)
        << extra;
}

// The testbed's ttys have no device node behind them, so the probe cannot open what it found; which
// node it names shows the choice the program made.
TEST_F(UsbTestbed, ProbeWithNoVariableTakesTheModemFoundThroughUdev) {
    PlugDecoyAndSerialPort();
    int exitCode = -1;
    const std::string none = RunCli(folder_.string(), "probe --timeout 1", exitCode);
    EXPECT_EQ(exitCode, 3) << none;
    EXPECT_NE(none.find("found no modem"), std::string::npos) << none;

    PlugModem("1-2", "ttyACM0", "ttyACM1");
    const std::string found = RunCli(folder_.string(), "probe --timeout 5", exitCode);
    EXPECT_EQ(exitCode, 4) << found;
    EXPECT_NE(found.find("cannot open /dev/ttyACM0"), std::string::npos) << found;
}

// Two USB modems: probe lists both by tty and USB path rather than taking one (their IMEIs cannot
// be asked: no device node is behind the testbed's ttys); --usb-path takes the one at that path.
TEST_F(UsbTestbed, ProbeListsTwoUsbModemsAndUsbPathTakesOne) {
    PlugDecoyAndSerialPort();
    PlugModem("1-2", "ttyACM0", "ttyACM1");
    PlugModem("1-10", "ttyACM2", "ttyACM3");
    int exitCode = -1;
    const std::string listed = RunCli(folder_.string(), "probe --timeout 5", exitCode);
    EXPECT_EQ(exitCode, 0) << listed;
    EXPECT_NE(listed.find("2 modems found:\n  /dev/ttyACM0  USB 1-2  IMEI (no answer)\n  /dev/ttyACM2  USB 1-10  IMEI (no answer)\n"),
              std::string::npos)
        << listed;
    const std::string picked = RunCli(folder_.string(), "probe --timeout 5 --usb-path 1-10", exitCode);
    EXPECT_EQ(exitCode, 4) << picked;
    // Taken as if --port had named its tty: the check of a given device refuses the missing node.
    EXPECT_NE(picked.find("the device /dev/ttyACM2 does not exist"), std::string::npos) << picked;
    EXPECT_EQ(picked.find("ttyACM0"), std::string::npos) << picked;
}

// The station's udev watcher: the modems there at its start at once, then each arrival and
// departure as its uevents come (a decoy's never), each by the modem's USB path.
TEST_F(UsbTestbed, TheUdevWatcherTellsEachModemPluggedInAndUnpluggedByItsPlace) {
    PlugDecoyAndSerialPort();
    const PluggedDevice first = PlugModem("1-2", "ttyACM0", "ttyACM1");
    std::string error;
    std::unique_ptr<PlaceWatcher> watcher = MakeUdevPlaceWatcher(ModemIds({}), error);
    ASSERT_NE(watcher, nullptr) << error;
    EXPECT_EQ(watcher->Next(0), (std::vector<PlaceChange>{{"USB 1-2", "/dev/ttyACM0", true}}));
    EXPECT_TRUE(watcher->Next(0).empty());

    const PluggedDevice second = PlugModem("1-3", "ttyACM2", "ttyACM3");
    std::vector<PlaceChange> seen;
    for (int looks = 0; looks < 20 && seen.empty(); ++looks) seen = watcher->Next(5000);
    EXPECT_EQ(seen, (std::vector<PlaceChange>{{"USB 1-3", "/dev/ttyACM2", true}}));

    Unplug(first);
    seen.clear();
    for (int looks = 0; looks < 20 && seen.empty(); ++looks) seen = watcher->Next(5000);
    EXPECT_EQ(seen, (std::vector<PlaceChange>{{"USB 1-2", "", false}}));
}

}  // namespace
}  // namespace fennwick::cli
