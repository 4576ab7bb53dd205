// The fixture around the simulated modem, on both platforms: start, talk through the COM port,
// transcript, re-enumeration under a new number, stop, and a clear failure for a bad option.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/file_contents.h"
#include "tests/support/modem_sim_fixture.h"

namespace fennwick {
namespace {

TEST(SimulatedModemFixture, AnswersOnItsPortAndRecordsTheCommands) {
    SimulatedModem modem;
    ASSERT_TRUE(modem.Start({"--imei", "490154203237518"}, 5)) << modem.LastError();
    EXPECT_EQ(modem.ComName(), "COM5");
    EXPECT_EQ(modem.CurrentComNumber(), 5);

    SimPortClient port;
    ASSERT_TRUE(port.Open(modem.DevicePath(5)));
    std::string reply;
    ASSERT_TRUE(port.Write("AT\r"));
    ASSERT_TRUE(port.ReadUntil("OK\r\n", 5000, reply)) << reply;
    EXPECT_EQ(reply, "AT\r\r\nOK\r\n");
    reply.clear();
    ASSERT_TRUE(port.Write("AT+GSN\r\n"));
    ASSERT_TRUE(port.ReadUntil("OK\r\n", 5000, reply)) << reply;
    EXPECT_EQ(reply, "AT+GSN\r\r\n490154203237518\r\n\r\nOK\r\n");

    EXPECT_EQ(modem.Commands(), (std::vector<std::string>{"AT", "AT+GSN"}));
    EXPECT_EQ(modem.RegisteredPortName(), "COM5");
    const std::string registry = testing::FileContents(modem.RegistryFile());
    EXPECT_NE(registry.find("\"PortName\"=\"COM5\""), std::string::npos) << registry;
    EXPECT_NE(registry.find("\"Count\"=dword:00000001"), std::string::npos) << registry;

    port.Close();
    EXPECT_TRUE(modem.Stop()) << modem.LastError();
    EXPECT_FALSE(std::filesystem::exists(modem.Folder() + "/pid"));
    EXPECT_EQ(modem.Events("exit").size(), 1u);
    EXPECT_EQ(modem.CurrentComNumber(), 0);
    EXPECT_EQ(modem.RegisteredPortName(), "");
}

TEST(SimulatedModemFixture, FollowsTheModemToItsNewPortAfterAModeSwitch) {
    SimulatedModem modem;
    ASSERT_TRUE(modem.Start({"--echo", "0", "--reenum-com", "7", "--reenum-delay-ms", "50", "--reenum-gap-ms",
                             "100"},
                            5))
        << modem.LastError();
    SimPortClient port;
    ASSERT_TRUE(port.Open(modem.DevicePath(5)));
    std::string reply;
    ASSERT_TRUE(port.Write("AT%MODE=1\r\n"));
    ASSERT_TRUE(port.ReadUntil("\r\nOK\r\n", 5000, reply)) << reply;
    ASSERT_TRUE(modem.WaitForEvent("reenumerate", 20000)) << "no re-enumeration";
    EXPECT_EQ(modem.CurrentComNumber(), 7);
    EXPECT_EQ(modem.RegisteredPortName(), "COM7");
    const std::string registry = testing::FileContents(modem.RegistryFile());
    EXPECT_NE(registry.find("\"PortName\"=\"COM7\""), std::string::npos) << registry;

    port.Close();
    ASSERT_TRUE(port.Open(modem.DevicePath(7)));
    reply.clear();
    ASSERT_TRUE(port.Write("AT%MODE?\r\n"));
    ASSERT_TRUE(port.ReadUntil("OK\r\n", 5000, reply)) << reply;
    EXPECT_EQ(reply, "\r\n%MODE: 1\r\n\r\nOK\r\n");
    port.Close();
    EXPECT_TRUE(modem.Stop()) << modem.LastError();
}

TEST(SimulatedModemFixture, ABadOptionFailsTheStartQuicklyWithAMessage) {
    SimulatedModem modem;
    SimulatedModemOptions options;
    options.arguments = {"--no-such-option"};
    // Shorter than the default of 15 s, so that even a start that waits out its whole time-out
    // stays below the 10 s checked at the end.
    options.readyTimeoutMs = 4000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(modem.Start(options));
    EXPECT_FALSE(modem.LastError().empty());
    EXPECT_FALSE(modem.Running());
    // Bounded: at most the ready time-out and the clean-up after it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(SimTranscriptLine, ParsesMembersAndEscapes) {
    SimTranscriptEntry entry;
    ASSERT_TRUE(ParseSimTranscriptLine(
        "{\"t\":12,\"dir\":\"tx\",\"bytes\":\"AT\\r\\r\\nOK\\u00aa\\\"\"}", entry));
    EXPECT_EQ(entry.t, 12);
    EXPECT_EQ(entry.dir, "tx");
    EXPECT_EQ(entry.bytes, std::string("AT\r\r\nOK\xaa\""));
    // Here bytes is a number, so it is expected in size as 16384, whereas the line above had it as
    // text.
    ASSERT_TRUE(ParseSimTranscriptLine(
        "{\"t\":5,\"dir\":\"rx\",\"frame\":\"data\",\"block\":3,\"bytes\":16384,\"status\":\"AA01\"}", entry));
    EXPECT_EQ(entry.block, 3);
    EXPECT_EQ(entry.size, 16384);
    EXPECT_EQ(entry.status, "AA01");
    // The closing brace is missing, as in a line that is only partly written, and such a line must
    // be refused.
    EXPECT_FALSE(ParseSimTranscriptLine("{\"t\":5,\"dir\":\"rx\"", entry));
    EXPECT_FALSE(ParseSimTranscriptLine("not json", entry));
}

}  // namespace
}  // namespace fennwick
