// The pure parts of the AT exchange and the link: the number after the colon of a reply, and the
// refusal of channel numbers outside the table. No port is needed, so these run on every platform
// (also under Wine).
#include <gtest/gtest.h>

#include <climits>

#include "engine/at_exchange.h"
#include "engine/serial_link.h"

namespace fennwick::testing {
namespace {

TEST(NumberAfterColon, ReadsAsQueryModeDoes) {
    struct Case {
        const char* text;
        int number;
    } cases[] = {
        {nullptr, -1},
        {"", -1},
        {"%MODE:1", -1},
        {"%MODE: 1", 1},
        {"%USBMODEM: 0\r\n\r\nOK\r\n", 0},
        {": \t +7z", 7},
        {": -12", -12},
        {": ", 0},
        {": 99999999999999999999", INT_MAX},
        {": -99999999999999999999", INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(NumberAfterColon(c.text), c.number);
    }
}

TEST(LinkChannels, NumbersOutsideTheTableAreRefused) {
    char buffer[4] = {};
    for (int channel : {-1, 16, 1000}) {
        EXPECT_EQ(com_Open(channel, "COM5"), 0);
        EXPECT_EQ(com_Close(channel), 0);
        EXPECT_EQ(com_Write(channel, buffer, 4), -1);
        EXPECT_EQ(com_Read(channel, buffer, 4), -1);
        EXPECT_STREQ(SystemErrorText(channel), "");
    }
}

}  // namespace
}  // namespace fennwick::testing
