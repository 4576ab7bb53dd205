// The link and the AT exchange against the simulated modem through the Windows serial link: under
// Wine, the COM port that the prefix maps to the modem's pseudo-terminal. (Built for Windows only;
// the native link is tested on the pseudo-terminal fixture.)
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "engine/at_exchange.h"
#include "engine/channel_context.h"
#include "engine/log.h"
#include "engine/serial_link.h"
#include "tests/engine/log_capture.h"
#include "tests/support/engine_channels.h"
#include "tests/support/modem_sim_fixture.h"

namespace fennwick::testing {
namespace {

// Every clock reading moves 100 s on, so a 5000 s limit runs out after about 51 reads.
constexpr uint32_t kStepMs = 100'000;

class AtSession : public ::testing::Test {
protected:
    void SetUp() override {
        ResetChannelsForTesting();
        SetLogSink(&sink_);
        if (!SimulatedModem::ProgramExists()) {
            if (SimulatedModem::ProgramsRequired())
                FAIL() << "no simulated modem at " << SimulatedModem::ProgramPath() << " (FENNWICK_REQUIRE_ALL/CI is set)";
            GTEST_SKIP() << "no simulated modem at " << SimulatedModem::ProgramPath() << " (set FENNWICK_MODEMSIM)";
        }
    }

    void TearDown() override {
        for (int channel = 0; channel < kChannelCount; ++channel) {
            PortHandle handle = Channel(channel).portHandle;
            if (handle != 0 && handle != kInvalidPortHandle) com_Close(channel);
        }
        modem_.Stop();
        SetLogSink(nullptr);
    }

    // Starts the modem on COM<com> (no registry) and points this process's ports folder at it.
    void StartModem(int com, const std::vector<std::string>& options = {}) {
        SimulatedModemOptions settings;
        settings.arguments = options;
        settings.com = com;
        settings.maxLifetimeS = 120;
        settings.registry = false;
        ASSERT_TRUE(modem_.Start(settings)) << modem_.LastError();
        modem_.ExportEnvironment();
    }

    CapturingSink sink_;
    SimulatedModem modem_;
};

TEST_F(AtSession, CommandsAndRepliesMatchTheModemsTranscript) {
    StartModem(5);
    ASSERT_NE(com_Open(0, "COM5"), 0) << sink_.Err();
    EXPECT_EQ(Channel(0).lineSpeed, 115200);

    EXPECT_EQ(SendAtCommand(0, "AT\r\n"), kAtOk);
    EXPECT_STREQ(ReplyText(0), "AT\r\r\nOK\r\n");  // echo on: the line and one CR
    EXPECT_EQ(QueryMode(0), 0);
    EXPECT_EQ(SendAtCommand(0, "AT%%USBMODEM?\r\n"), kAtOk);
    EXPECT_EQ(NumberAfterColon(ReplyText(0)), 1);
    EXPECT_EQ(SendAtCommandExpect(0, "\r\nOK\r\n", "\r\nERROR\r\n", "ATE%d\r\n", 0), kAtOk);
    EXPECT_EQ(QueryMode(0), 0);
    EXPECT_STREQ(ReplyText(0), "\r\n%MODE: 0\r\n\r\nOK\r\n");
    EXPECT_EQ(SendAtCommand(0, "AT+NOSUCH\r\n"), kAtError);
    EXPECT_STREQ(ReplyText(0), "\r\nERROR\r\n");
    EXPECT_EQ(sink_.Err(), "");

    EXPECT_EQ(modem_.Commands(),
              (std::vector<std::string>{"AT", "AT%MODE?", "AT%USBMODEM?", "ATE0", "AT%MODE?", "AT+NOSUCH"}));
}

TEST_F(AtSession, FaultsOfTheModemGiveTheirResults) {
    StartModem(6, {"--reply", "AT%CHIPID:\\r\\nO\\w60;K\\r\\n",  //
                   "--reply", "AT%NVCLEAN:OK\\r\\n",            //
                   "--silent", "AT%IFLIST",                      //
                   "--error", "AT%DEBUG=99",                     //
                   "--late", "AT%IFWR:150"});
    ASSERT_NE(com_Open(0, "COM6"), 0) << sink_.Err();
    VirtualClock clock(0);
    clock.SetStepPerReading(kStepMs);
    ScopedClock scoped(clock);

    struct Case {
        const char* command;  // as sent, without CR LF
        int result;
        const char* reply;
    } cases[] = {
        {"AT%CHIPID", kAtOk, "\r\nOK\r\n"},  // the final reply split by a pause
        {"AT%NVCLEAN", kAtTimeout, "OK\r\n"},
        {"AT%IFLIST", kAtTimeout, ""},
        {"AT%DEBUG=99", kAtError, "AT%DEBUG=99\r\r\nERROR\r\n"},
        {"AT%IFWR", kAtOk, "AT%IFWR\r\r\nOK\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        sink_.Clear();
        uint64_t before = clock.NowMs();
        EXPECT_EQ(SendAtCommand(0, "%s\r\n", c.command), c.result);
        uint64_t took = clock.NowMs() - before;
        EXPECT_EQ(std::string(ReplyText(0)), c.reply);
        if (c.result == kAtTimeout) {
            EXPECT_EQ(sink_.Err(), "#ERROR: timeout\n\n");
            EXPECT_GT(took, 5000'000u);
            EXPECT_LE(took, 5001'000u + 2 * kStepMs);
        } else {
            EXPECT_EQ(sink_.Err(), "");
            EXPECT_LT(took, 5000'000u);
        }
    }
}

TEST_F(AtSession, PortNumbersAboveNineOpenAlike) {
    StartModem(12);
    ASSERT_NE(com_Open(0, "COM12"), 0) << sink_.Err();
    EXPECT_STREQ(Channel(0).portName, "COM12");
    EXPECT_EQ(SendAtCommand(0, "AT\r\n"), kAtOk);
}

// (A port held by another opener is refused natively; Wine does not refuse a second open of a COM
// port, see docs/PLATFORM_NOTES.md, so that case lives in the native link tests.)
TEST_F(AtSession, MissingPortsAndOverlongNamesAreRefused) {
    StartModem(5);  // its ports folder holds com5 and nothing for COM9
    EXPECT_EQ(com_Open(0, "COM9"), 0);
    // The open message, then the system's reason on a line of its own (its words are the
    // system's: Windows and Wine differ).
    const std::string opening = "\n#Error: failed to open [COM9] device\n#Reason: ";
    const std::string err = sink_.Err();
    EXPECT_EQ(err.rfind(opening, 0), 0u) << err;
    EXPECT_GT(err.size(), opening.size() + 1) << err;
    EXPECT_EQ(err.find('\n', opening.size()), err.size() - 1) << err;
    EXPECT_EQ(Channel(0).portHandle, kInvalidPortHandle);
    EXPECT_EQ(Channel(0).lineSpeed, -1);
    EXPECT_EQ(Channel(0).commandTimeLimit, -1);
    EXPECT_STREQ(Channel(0).portName, "");

    sink_.Clear();
    EXPECT_EQ(com_Open(0, "COM0000000000005"), 0);
    EXPECT_EQ(sink_.Err(),
              "\n#Error: failed to open [COM0000000000005] device\n#Reason: the port name is longer than 15 characters\n");
    EXPECT_NE(com_Open(0, "COM5"), 0) << sink_.Err();
}

TEST_F(AtSession, QuietReadGivesNothingAndNoError) {
    StartModem(5);
    ASSERT_NE(com_Open(0, "COM5"), 0) << sink_.Err();
    char buffer[32];
    for (int read = 0; read < 3; ++read) EXPECT_EQ(com_Read(0, buffer, sizeof buffer), 0);
    EXPECT_EQ(sink_.Err(), "");
}

TEST_F(AtSession, WritingOnAClosedChannelFails) {
    StartModem(5);
    ASSERT_NE(com_Open(0, "COM5"), 0) << sink_.Err();
    EXPECT_EQ(com_Close(0), 1);
    EXPECT_EQ(SendAtCommand(0, "AT\r\n"), kAtWriteFailed);
    const std::string err = sink_.Err();
    EXPECT_EQ(err.rfind("\n#Error: WriteFile, errno=", 0), 0u) << err;
    EXPECT_NE(err.find("\nfailed to write [AT\r\n], errno="), std::string::npos) << err;
    EXPECT_GT(std::string(Channel(0).errorText).size(), 0u);
}

TEST_F(AtSession, AModemThatLeavesEndsTheExchangeWithAnError) {
    StartModem(5);
    ASSERT_NE(com_Open(0, "COM5"), 0) << sink_.Err();
    ASSERT_EQ(SendAtCommand(0, "AT\r\n"), kAtOk);
    modem_.Stop();
    VirtualClock clock(0);  // standing still: only the link's failures can end the exchange
    ScopedClock scoped(clock);
    int result = SendAtCommand(0, "AT\r\n");
    EXPECT_TRUE(result == kAtWriteFailed || result == kAtError) << result;
    EXPECT_EQ(sink_.Err().rfind("\n#Error: ", 0), 0u) << sink_.Err().substr(0, 200);
}

}  // namespace
}  // namespace fennwick::testing
