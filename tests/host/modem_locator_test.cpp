// The modem locator with a scripted list of USB ttys: the choice, the following by USB path, the
// lock at the start of the update, the announced simulated modem.
#include <gtest/gtest.h>

#include "host/modem_locator.h"

namespace fennwick {
namespace {

constexpr UsbId kDecoy{0x0403, 0x6001};
constexpr UsbId kDownloadMode{0x4B5E, 0x7A40};

UsbTtyCandidate Tty(const char* node, const char* path, UsbId id, int interfaceNumber) {
    return {node, path, id, interfaceNumber, "cdc_acm"};
}

class Locator : public ::testing::Test {
protected:
    ModemLocator Make() {
        LocatorParts parts;
        parts.ids = ModemIds({});
        parts.listUsb = [this] { return ttys; };
        parts.announcedNode = [this] { return announced; };
        return ModemLocator(std::move(parts));
    }

    std::vector<UsbTtyCandidate> ttys;
    std::string announced;
};

const std::vector<UsbTtyCandidate> kModemAndDecoy{Tty("/dev/ttyUSB0", "1-1", kDecoy, 0),
                                                   Tty("/dev/ttyACM0", "1-2", kModemUsbId, 0),
                                                   Tty("/dev/ttyACM1", "1-2", kModemUsbId, 2)};

TEST_F(Locator, AnswersTheDeviceOfInterfaceZero) {
    ModemLocator locator = Make();
    EXPECT_EQ(locator.Find(), "");
    ttys = kModemAndDecoy;
    EXPECT_EQ(locator.Find(), "/dev/ttyACM0");
    EXPECT_EQ(locator.UsbPath(), "1-2");
}

TEST_F(Locator, FollowsTheUsbPathThroughAReenumerationOnceLocked) {
    ModemLocator locator = Make();
    ttys = kModemAndDecoy;
    ASSERT_EQ(locator.Find(), "/dev/ttyACM0");
    locator.Lock();
    EXPECT_TRUE(locator.FollowingUsb());
    // Gone from the bus: nothing, although a second modem is plugged in elsewhere.
    ttys = {Tty("/dev/ttyUSB0", "1-1", kDecoy, 0), Tty("/dev/ttyACM1", "1-5", kModemUsbId, 0)};
    EXPECT_EQ(locator.Find(), "");
    // Back at the same path with another product id and tty name.
    ttys.push_back(Tty("/dev/ttyACM2", "1-2", kDownloadMode, 2));
    ttys.push_back(Tty("/dev/ttyACM3", "1-2", kDownloadMode, 0));
    EXPECT_EQ(locator.Find(), "/dev/ttyACM3");
}

TEST_F(Locator, BeforeTheLockAModemThatLeftIsReplacedByAnother) {
    ModemLocator locator = Make();
    ttys = kModemAndDecoy;
    ASSERT_EQ(locator.Find(), "/dev/ttyACM0");
    ttys = {Tty("/dev/ttyACM4", "3-1", kModemUsbId, 0)};
    EXPECT_EQ(locator.Find(), "/dev/ttyACM4");
    EXPECT_EQ(locator.UsbPath(), "3-1");
}

TEST_F(Locator, AModemBackAtAnotherPathIsNotFollowed) {
    ModemLocator locator = Make();
    ttys = kModemAndDecoy;
    ASSERT_EQ(locator.Find(), "/dev/ttyACM0");
    locator.Lock();
    ttys = {Tty("/dev/ttyACM0", "1-3", kModemUsbId, 0)};
    EXPECT_EQ(locator.Find(), "");
    EXPECT_EQ(locator.DeviceNode(), "/dev/ttyACM0");  // the last answer is kept
}

TEST_F(Locator, FollowsAGivenDeviceNodeOnlyWhenItIsAUsbTty) {
    ttys = kModemAndDecoy;
    ModemLocator notUsb = Make();
    EXPECT_FALSE(notUsb.FollowNode("/dev/pts/4"));
    EXPECT_FALSE(notUsb.FollowingUsb());

    ModemLocator locator = Make();
    ASSERT_TRUE(locator.FollowNode("/dev/ttyUSB0"));  // the user's choice, whatever its ids
    EXPECT_TRUE(locator.FollowingUsb());
    EXPECT_EQ(locator.Find(), "/dev/ttyUSB0");
    ttys = {Tty("/dev/ttyACM0", "1-2", kModemUsbId, 0), Tty("/dev/ttyUSB7", "1-1", kDecoy, 0)};
    EXPECT_EQ(locator.Find(), "/dev/ttyUSB7");
}

TEST_F(Locator, AnAnnouncedSimulatedModemComesFirstAndStaysChosenOnceLocked) {
    ModemLocator locator = Make();
    ttys = kModemAndDecoy;
    announced = "/dev/pts/9";
    EXPECT_EQ(locator.Find(), "/dev/pts/9");
    locator.Lock();
    EXPECT_FALSE(locator.FollowingUsb());
    announced = "";  // re-enumerating: the USB modem is not taken meanwhile
    EXPECT_EQ(locator.Find(), "");
    announced = "/dev/pts/11";
    EXPECT_EQ(locator.Find(), "/dev/pts/11");
}

TEST(UsbTtyLines, ListEveryTtyInPathOrderAndMarkTheModem) {
    const std::vector<std::string> lines = DescribeUsbTtys(
        {Tty("/dev/ttyACM1", "1-2", kModemUsbId, 2), Tty("/dev/ttyACM0", "1-2", kModemUsbId, 0),
         {"/dev/ttyUSB0", "1-1", kDecoy, 0, "ftdi_sio"}, {"/dev/ttyUSB1", "1-10", kModemUsbId, 0, ""}},
        ModemIds({}));
    const std::vector<std::string> expected{
        "/dev/ttyUSB0  USB 1-1  0403:6001  interface 00  ftdi_sio",
        "/dev/ttyACM0  USB 1-2  4B5E:7A31  interface 00  cdc_acm  <- the modem",
        "/dev/ttyACM1  USB 1-2  4B5E:7A31  interface 02  cdc_acm",
        "/dev/ttyUSB1  USB 1-10  4B5E:7A31  interface 00  (no driver)",
    };
    EXPECT_EQ(lines, expected);
}

TEST(UsbTtyLines, ExtraIdsAreAddedOnce) {
    const std::vector<UsbId> ids = ModemIds({kDownloadMode, kModemUsbId, kDownloadMode});
    EXPECT_EQ(ids, (std::vector<UsbId>{kModemUsbId, kDownloadMode}));
}

}  // namespace
}  // namespace fennwick
