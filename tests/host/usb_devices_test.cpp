// The choice of the modem among USB ttys, and the USB path and id helpers: pure functions.
#include <gtest/gtest.h>

#include "host/port_discovery.h"
#include "host/usb_devices.h"

namespace fennwick {
namespace {

// The values are passed by position, so the argument order has to stay in step with
// UsbTtyCandidate. The driver has a default because few cases vary it. Those that do show it has
// no say in the choice: a row with "option" is picked just as a "cdc_acm" one is.
UsbTtyCandidate Tty(const char* node, const char* path, UsbId id, int interfaceNumber, const char* driver = "cdc_acm") {
    return {node, path, id, interfaceNumber, driver};
}

// The cases rely on both of these ids differing from kModemUsbId. kOtherMode is accepted only
// where a case lists it among the ids, or where FollowModem goes by path alone.
constexpr UsbId kDecoy{0x0403, 0x6001};
constexpr UsbId kOtherMode{0x4B5E, 0x7A40};

// A valid text is two hex numbers of one to four digits in either case, split by one colon, with
// nothing after them. Hence "1:2" parses, while a fifth digit, an empty half, the letter G or a
// second colon fails.
TEST(UsbIds, ParseAndPrint) {
    struct Case {
        const char* text;
        bool ok;
        UsbId id;
    } cases[] = {
        {"4B5E:7A31", true, {0x4B5E, 0x7A31}}, {"4b5e:7a31", true, {0x4B5E, 0x7A31}}, {"1:2", true, {1, 2}},
        {"4B5E", false, {}}, {"4B5E:", false, {}}, {":7A31", false, {}}, {"4B5E7:7A31", false, {}},
        {"4B5G:7A31", false, {}}, {"4B5E:7A31:1", false, {}}, {"", false, {}},
    };
    for (const Case& c : cases) {
        // Starts from a value that no accepted row expects, so a parser that returned true without
        // writing the id would fail the comparison below.
        UsbId id{0xFFFF, 0xFFFF};
        EXPECT_EQ(ParseUsbId(c.text, id), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(id, c.id) << c.text;
        }
    }
    // Printing pads each half to four upper-case digits, so 0x3 becomes "0003" and the text has a
    // fixed width.
    EXPECT_EQ(UsbIdText({0x4B5E, 0x7A31}), "4B5E:7A31");
    EXPECT_EQ(UsbIdText({0x3, 0xA}), "0003:000A");
}

// What udev and sysfs give as text becomes a candidate: ids are 16-bit and the interface number
// 8-bit hexadecimal digits as the kernel writes them ("%04x\n", "%02x\n"); any other text, or a
// larger value, is unreadable (id 0, interface -1) rather than cut down to another device's id.
TEST(UsbTtyFromAttributes, ReadsTheAttributesAsTheKernelWritesThem) {
    struct Case {
        const char* vendor;
        const char* product;
        const char* interface;
        UsbId id;
        int interfaceNumber;
    } cases[] = {
        {"4b5e\n", "7a31\n", "00\n", kModemUsbId, 0},
        {"4B5E", "7a31 ", "02", kModemUsbId, 2},
        {nullptr, "", "zz\n", {0, 0}, -1},
        {"14b5e\n", "17a31\n", "100\n", {0, 0}, -1},      // too large: not the modem's ids
        {"100004b5e\n", "7a31\n", "ff\n", {0, 0x7A31}, 255},
        {"0x4b5e\n", "+7a31\n", "-0\n", {0, 0}, -1},       // not as the kernel writes them
        {" 4b5e\n", "7a31\nx", "0 0\n", {0, 0}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vendor ? c.vendor : "(none)");
        UsbTtyAttributes attributes;
        attributes.devNode = "/dev/ttyACM0";
        attributes.usbPath = "1-2";
        attributes.idVendor = c.vendor;
        attributes.idProduct = c.product;
        attributes.interfaceNumber = c.interface;
        attributes.driver = nullptr;
        const UsbTtyCandidate candidate = UsbTtyFromAttributes(attributes);
        EXPECT_EQ(candidate.id, c.id);
        EXPECT_EQ(candidate.interfaceNumber, c.interfaceNumber);
        EXPECT_EQ(candidate.devNode, "/dev/ttyACM0");
        EXPECT_EQ(candidate.usbPath, "1-2");
        EXPECT_EQ(candidate.driver, "");
    }
}

TEST(UsbPaths, OrderByBusThenPortsNumerically) {
    // Numbers compare as numbers, not as text: port 10 follows port 3 and bus 10 follows bus 2. A
    // path also sorts before its own extensions, so "1-2" precedes "1-2.1", and "1-2.10" still
    // precedes "1-10" because 2 < 10 decides at the first port.
    const char* ordered[] = {"1-1", "1-2", "1-2.1", "1-2.3", "1-2.10", "1-10", "2-1", "10-1"};
    for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
        // Checking both directions matters, since a comparison that was true either way round
        // would pass the first check alone.
        EXPECT_TRUE(UsbPathLess(ordered[i], ordered[i + 1])) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_FALSE(UsbPathLess(ordered[i + 1], ordered[i])) << ordered[i + 1] << " !< " << ordered[i];
    }
    // A strict ordering must be false for equal paths; standard sorting algorithms require that.
    EXPECT_FALSE(UsbPathLess("1-2", "1-2"));
}

TEST(ChooseModem, TakesInterfaceZeroOfAKnownDeviceAtTheLowestPath) {
    const std::vector<UsbId> modemIds{kModemUsbId};
    struct Case {
        const char* name;
        std::vector<UsbTtyCandidate> ttys;
        std::vector<UsbId> ids;
        const char* expected;  // device node, or nullptr for none
    } cases[] = {
        {"nothing plugged in", {}, modemIds, nullptr},
        {"the modem's two interfaces, 02 listed first",
         {Tty("/dev/ttyACM1", "1-2", kModemUsbId, 2), Tty("/dev/ttyACM0", "1-2", kModemUsbId, 0)}, modemIds,
         "/dev/ttyACM0"},
        {"a decoy of another vendor at a lower path",
         {Tty("/dev/ttyUSB0", "1-1", kDecoy, 0, "ftdi_sio"), Tty("/dev/ttyACM3", "1-4", kModemUsbId, 0)}, modemIds,
         "/dev/ttyACM3"},
        {"only interface 02 of the modem", {Tty("/dev/ttyACM1", "1-2", kModemUsbId, 2)}, modemIds, nullptr},
        {"two modems: the lower USB path wins, not the lower tty name",
         {Tty("/dev/ttyACM0", "1-10", kModemUsbId, 0), Tty("/dev/ttyUSB4", "1-9", kModemUsbId, 0, "option")},
         modemIds, "/dev/ttyUSB4"},
        {"two modems behind a hub", {Tty("/dev/ttyACM2", "2-1.2", kModemUsbId, 0), Tty("/dev/ttyACM0", "2-1.1.4", kModemUsbId, 0)},
         modemIds, "/dev/ttyACM0"},
        {"another product id is not the modem", {Tty("/dev/ttyACM0", "1-2", kOtherMode, 0)}, modemIds, nullptr},
        {"... unless given as an extra id", {Tty("/dev/ttyACM0", "1-2", kOtherMode, 0)}, {kModemUsbId, kOtherMode},
         "/dev/ttyACM0"},
        {"a tty without a device node is skipped",
         {Tty("", "1-1", kModemUsbId, 0), Tty("/dev/ttyACM5", "1-3", kModemUsbId, 0)}, modemIds, "/dev/ttyACM5"},
        {"an unknown interface number is not 00", {Tty("/dev/ttyACM0", "1-2", kModemUsbId, -1)}, modemIds, nullptr},
    };
    for (const Case& c : cases) {
        const auto chosen = ChooseModem(c.ttys, c.ids);
        if (!c.expected) {
            EXPECT_FALSE(chosen.has_value()) << c.name;
        } else {
            // An assertion that ends the test is needed here, because dereferencing an empty
            // optional on the next line would be undefined.
            ASSERT_TRUE(chosen.has_value()) << c.name;
            EXPECT_EQ(c.ttys[*chosen].devNode, c.expected) << c.name;
        }
    }
}

// The results are indices into the list as passed in, ordered by path. In the three-modem case the
// entries at 3, 0 and 4 are expected: 1-2, then 1-10, then 2-1.4, with interface 02 and the decoy
// dropped.
TEST(ChooseModems, TakesInterfaceZeroOfEveryKnownDeviceOncePerPathInPathOrder) {
    const std::vector<UsbId> modemIds{kModemUsbId};
    struct Case {
        const char* name;
        std::vector<UsbTtyCandidate> ttys;
        std::vector<const char*> expected;  // device nodes in order
    } cases[] = {
        {"nothing plugged in", {}, {}},
        {"three modems, one with two interfaces, a decoy between them",
         {Tty("/dev/ttyACM4", "1-10", kModemUsbId, 0), Tty("/dev/ttyACM1", "1-2", kModemUsbId, 2),
          Tty("/dev/ttyUSB0", "1-3", kDecoy, 0, "ftdi_sio"), Tty("/dev/ttyACM0", "1-2", kModemUsbId, 0),
          Tty("/dev/ttyUSB7", "2-1.4", kModemUsbId, 0, "option")},
         {"/dev/ttyACM0", "/dev/ttyACM4", "/dev/ttyUSB7"}},
        {"only interface 02 at a path, another product id at the next",
         {Tty("/dev/ttyACM1", "1-2", kModemUsbId, 2), Tty("/dev/ttyACM2", "1-3", kOtherMode, 0)}, {}},
        {"a tty without a path cannot be followed", {Tty("/dev/ttyACM0", "", kModemUsbId, 0)}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> nodes;
        for (size_t index : ChooseModems(c.ttys, modemIds)) nodes.push_back(c.ttys[index].devNode);
        // The expected names become std::string so that text is compared rather than pointers.
        EXPECT_EQ(nodes, std::vector<std::string>(c.expected.begin(), c.expected.end())) << c.name;
    }
}

// The path must match in full, so "1-2.1" behind a hub does not stand in for "1-2". An empty path
// matches nothing, even a candidate whose own path is empty.
TEST(FollowModem, TakesInterfaceZeroAtTheSamePathWhateverItsIdsAndName) {
    struct Case {
        const char* name;
        std::vector<UsbTtyCandidate> ttys;
        const char* path;
        const char* expected;
    } cases[] = {
        {"back under a new name and product id",
         {Tty("/dev/ttyACM2", "1-2", kOtherMode, 2), Tty("/dev/ttyACM1", "1-2", kOtherMode, 0)}, "1-2", "/dev/ttyACM1"},
        {"not back yet", {Tty("/dev/ttyACM0", "1-3", kModemUsbId, 0)}, "1-2", nullptr},
        {"a modem at another path is not taken", {Tty("/dev/ttyACM0", "1-2.1", kModemUsbId, 0)}, "1-2", nullptr},
        {"any device at the path counts, even of another vendor", {Tty("/dev/ttyUSB0", "1-2", kDecoy, 0)}, "1-2",
         "/dev/ttyUSB0"},
        {"no path remembered", {Tty("/dev/ttyACM0", "", kModemUsbId, 0)}, "", nullptr},
    };
    for (const Case& c : cases) {
        const auto found = FollowModem(c.ttys, c.path);
        if (!c.expected) {
            EXPECT_FALSE(found.has_value()) << c.name;
        } else {
            ASSERT_TRUE(found.has_value()) << c.name;
            EXPECT_EQ(c.ttys[*found].devNode, c.expected) << c.name;
        }
    }
}

// Both entries share path and id, so only the node text can tell them apart; the result is the
// index, here 1.
TEST(CandidateForNode, MatchesTheNodeAsGiven) {
    const std::vector<UsbTtyCandidate> ttys{Tty("/dev/ttyACM0", "1-2", kModemUsbId, 0),
                                            Tty("/dev/ttyACM1", "1-2", kModemUsbId, 2)};
    EXPECT_EQ(CandidateForNode(ttys, "/dev/ttyACM1"), std::optional<size_t>(1));
    EXPECT_FALSE(CandidateForNode(ttys, "/dev/ttyACM7").has_value());
}

TEST(ModemPortLocator, AnswersBothSearchesWhileInstalled) {
    // Taken before the locator is installed, so the last comparison holds whatever ports the
    // machine running the test has.
    const int before = FindModemPortInRegistry();
    int asked = 0, answer = 7;
    // The lambda captures by reference, so changing answer later takes effect without installing
    // it again.
    SetModemPortLocator([&] {
        ++asked;
        return answer;
    });
    EXPECT_EQ(FindModemPort(), 7);
    int field = 0;
    EXPECT_TRUE(FindModemPortFallback(field));
    EXPECT_EQ(field, 7);
    answer = 1;  // below 3: the fallback does not count it
    EXPECT_FALSE(FindModemPortFallback(field));
    // The number found is stored even when the fallback returns false.
    EXPECT_EQ(field, 1);
    // One call came from FindModemPort and two from the fallback, each asking the locator afresh.
    EXPECT_EQ(asked, 3);
    // Removing the locator hands the search back to the registry, so asked stays at 3 afterwards.
    // It has to happen before this test returns, as the lambda refers to its locals.
    SetModemPortLocator(nullptr);
    EXPECT_EQ(FindModemPort(), before);
    EXPECT_EQ(asked, 3);
}

}  // namespace
TEST(ModemPortLocator, AChannelsLocatorNamesItsDeviceAndOnlyForThatChannel) {
    int number = 7;
    SetModemPortLocator([&] { return number; });
    std::string device = "/dev/ttyACM1";
    SetModemPortLocator(2, [&] { return device; });
    EXPECT_EQ(FindModemPortName(2), "/dev/ttyACM1");
    EXPECT_EQ(FindModemPortName(1), "COM7") << "a channel without its own: the COM number found";
    device.clear();  // the modem is away: no name, and no other channel's answer instead
    EXPECT_EQ(FindModemPortName(2), "");
    number = 0;
    EXPECT_EQ(FindModemPortName(1), "");
    SetModemPortLocator(2, nullptr);
    number = 12;
    EXPECT_EQ(FindModemPortName(2), "COM12");
    SetModemPortLocator(99, [] { return std::string("/dev/null"); });  // no such channel: ignored
    EXPECT_EQ(FindModemPortName(99), "COM12");
    SetModemPortLocator(nullptr);
}

}  // namespace fennwick
