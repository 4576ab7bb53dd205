#include "engine/at_exchange.h"

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "engine/cancellation.h"
#include "engine/channel_context.h"
#include "engine/modem_progress.h"
#include "engine/serial_link.h"
#include "tests/engine/link_test_support.h"
#include "tests/engine/watched_clock.h"
#include "tests/support/pseudo_terminal.h"

namespace fennwick::testing {
namespace {

// Every reading of the clock moves it 100 s on: a 5000 s limit runs out after about 51 passes
// of the exchange (about half a second of 10 ms reads), and an exchange that never ends cannot
// hang the suite.
constexpr uint32_t kStepMs = 100'000;

class AtExchange : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        clock_.SetStepPerReading(kStepMs);
        // The link must exist before the open, which looks the port up by its name. The sink is
        // cleared last, so that tests can compare the whole log text with what their own commands
        // wrote.
        pty_.LinkAsPort(PortsDir(), 5);
        ASSERT_NE(com_Open(0, "COM5"), 0);
        sink_.Clear();
    }

    // Virtual milliseconds that pass during fn.
    template <typename Fn>
    uint64_t VirtualDuration(Fn fn) {
        // Both readings here move the clock too: with n readings inside fn the result is at least
        // (n + 1) steps, which is why the upper bounds in the tests leave room for two steps.
        uint64_t before = clock_.NowMs();
        fn();
        return clock_.NowMs() - before;
    }

    // Declared before scoped_, so that the clock is built before the scope that refers to it and
    // destroyed after it.
    VirtualClock clock_{0};
    ScopedClock scoped_{clock_};
    PseudoTerminal pty_;
};

struct ReplyCase {
    const char* what;
    std::vector<std::string> pieces;
    bool eachPieceRead;  // every piece reaches the program in a read of its own
    bool echo;
    int result;
    std::string replyText;  // what ReplyText holds afterwards
    uint64_t progress;      // complete reply lines with text: the modem's signs of life
};

TEST_F(AtExchange, RepliesAreClassifiedAsTheyArrive) {
    const ReplyCase cases[] = {
        {"plain OK", {"\r\nOK\r\n"}, false, false, kAtOk, "\r\nOK\r\n", 1},
        {"OK in pieces over several reads", {"\r\nO", "K\r", "\n"}, true, false, kAtOk, "\r\nOK\r\n", 1},
        {"ERROR", {"\r\nERROR\r\n"}, false, false, kAtError, "\r\nERROR\r\n", 1},
        {"ERROR in pieces", {"\r\nERR", "OR\r\n"}, true, false, kAtError, "\r\nERROR\r\n", 1},
        {"ERROR and OK together", {"\r\nERROR\r\n\r\nOK\r\n"}, false, false, kAtOk, "\r\nERROR\r\n\r\nOK\r\n", 2},
        {"OK and ERROR together", {"\r\nOK\r\n\r\nERROR\r\n"}, false, false, kAtOk, "\r\nOK\r\n\r\nERROR\r\n", 2},
        {"information line, then OK", {"\r\n+GMR: X\r\n", "\r\nOK\r\n"}, true, false, kAtOk,
         "\r\n+GMR: X\r\n\r\nOK\r\n", 2},
        {"echo on", {"\r\nOK\r\n"}, false, true, kAtOk, "AT+GMR\r\n\r\nOK\r\n", 2},
        {"OK without the CR LF before it", {"OK\r\n"}, false, false, kAtTimeout, "OK\r\n", 1},
        {"OK without the CR LF after it", {"\r\nOK"}, false, false, kAtTimeout, "\r\nOK", 0},
        {"silent modem", {}, false, false, kAtTimeout, "", 0},
        {"a NUL byte before the final reply", {std::string("\0noise\r\nOK\r\n", 13)}, false, false, kAtOk, "", 2},
        // A modem that trickles bytes and empty lines gives no sign of life.
        {"a trickle that never ends a line", {"x", "x", "x"}, true, false, kAtTimeout, "xxx", 0},
        {"empty lines only", {"\r\n", "\r\n", " \r\n"}, true, false, kAtTimeout, "\r\n\r\n \r\n", 0},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.what);
        pty_.StopResponder();
        PseudoTerminal::Rule rule{"AT+GMR", c.pieces, c.eachPieceRead};
        PseudoTerminal fresh;  // one responder script per case
        fresh.LinkAsPort(PortsDir(), 6);
        fresh.AddRule(rule);
        fresh.SetEcho(c.echo);
        fresh.StartResponder();
        ASSERT_NE(com_Open(0, "COM6"), 0);
        sink_.Clear();

        int result = 0;
        const uint64_t progressBefore = ModemProgress(0);
        uint64_t took = VirtualDuration([&] { result = SendAtCommand(0, "AT+GMR\r\n"); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(ModemProgress(0) - progressBefore, c.progress);
        EXPECT_EQ(std::string(ReplyText(0)), c.replyText);
        EXPECT_EQ(fresh.ResponderReceived(), "AT+GMR\r\n");
        EXPECT_EQ(fresh.PiecesNotRead(), 0);
        if (c.result == kAtTimeout) {
            EXPECT_EQ(sink_.Err(), "#ERROR: timeout\n\n");
            // More than the 5000 s limit, and not much more: one step of the clock.
            EXPECT_GT(took, 5000'000u);
            EXPECT_LE(took, 5001'000u + 2 * kStepMs);
        } else {
            EXPECT_EQ(sink_.Err(), "");
            EXPECT_LT(took, 5000'000u);
        }
        com_Close(0);
    }
}

TEST_F(AtExchange, CommandGoesOutFormattedWithPercentSigns) {
    pty_.AddRule({"AT%USBMODEM=0", {"\r\nOK\r\n"}});
    pty_.StartResponder();
    // The command is a printf-style format, so a literal percent sign has to be doubled. The rule
    // above is keyed by the formatted text, without its CR LF.
    EXPECT_EQ(SendAtCommand(0, "AT%%USBMODEM=%d\r\n", 0), kAtOk);
    EXPECT_EQ(pty_.ResponderReceived(), "AT%USBMODEM=0\r\n");
    EXPECT_STREQ(reinterpret_cast<const char*>(Channel(0).sendBuffer), "AT%USBMODEM=0\r\n");
}

TEST_F(AtExchange, ReplyOfTheLastCommandOnlyIsKept) {
    pty_.AddRule({"AT+GMR", {"\r\nLONG FIRMWARE TEXT\r\n\r\nOK\r\n"}});
    pty_.AddRule({"AT", {"\r\nOK\r\n"}});
    pty_.StartResponder();
    ASSERT_EQ(SendAtCommand(0, "AT+GMR\r\n"), kAtOk);
    ASSERT_EQ(SendAtCommand(0, "AT\r\n"), kAtOk);
    EXPECT_STREQ(ReplyText(0), "\r\nOK\r\n");
    // The rest of the buffer was cleared, not left from the longer reply.
    EXPECT_EQ(Channel(0).replyBuffer[10], '\0');
}

// The given texts replace the standard ones instead of adding to them: a plain OK or ERROR is then
// ordinary reply text, and the exchange waits on until the limit. The reply is kept whole even
// when the result is a timeout.
TEST_F(AtExchange, ExpectUsesTheGivenTexts) {
    struct Case {
        const char* what;
        std::string reply;
        int result;
    } cases[] = {
        {"success text", "\r\nOK\r\n\r\nREADY\r\n", kAtOk},
        {"failure text", "\r\nFAIL\r\n", kAtError},
        {"plain OK is not the success text", "\r\nOK\r\n", kAtTimeout},
        {"plain ERROR is not the failure text", "\r\nERROR\r\n", kAtTimeout},
    };
    pty_.StartResponder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pty_.SetDefaultReply({c.reply});
        EXPECT_EQ(SendAtCommandExpect(0, "\r\nREADY\r\n", "\r\nFAIL\r\n", "ATE%d\r\n", 0), c.result);
        EXPECT_EQ(std::string(ReplyText(0)), c.reply);
    }
    pty_.SetDefaultReply({"\r\nOK\r\n"});
    EXPECT_EQ(SendAtCommandExpect(0, "\r\nOK\r\n", "\r\nERROR\r\n", "ATE0\r\n"), kAtOk);
}

// A number counts only when the exchange ended in OK; otherwise the result is -1, even if the
// reply held a mode. Parsing skips blanks, takes a sign and stops at the first other character, so
// "   -3x" gives -3. Text without digits gives 0, the same value as modem mode. The echoed command
// has no colon and so cannot hide the answer.
TEST_F(AtExchange, QueryModeReadsTheNumberAfterTheFirstColon) {
    struct Case {
        const char* what;
        std::string reply;
        bool echo;
        int mode;
    } cases[] = {
        {"download mode", "\r\n%MODE: 1\r\n\r\nOK\r\n", false, 1},
        {"modem mode", "\r\n%MODE: 0\r\n\r\nOK\r\n", false, 0},
        {"echo on", "\r\n%MODE: 1\r\n\r\nOK\r\n", true, 1},
        {"blanks and sign", "\r\n%MODE:   -3x\r\n\r\nOK\r\n", false, -3},
        {"no digits", "\r\n%MODE: x\r\n\r\nOK\r\n", false, 0},
        {"first colon wins", "\r\nA: 2\r\nB: 1\r\n\r\nOK\r\n", false, 2},
        {"OK without a colon", "\r\nOK\r\n", false, -1},
        {"ERROR", "\r\n%MODE: 1\r\n\r\nERROR\r\n", false, -1},
    };
    pty_.StartResponder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pty_.SetDefaultReply({c.reply});
        pty_.SetEcho(c.echo);
        EXPECT_EQ(QueryMode(0), c.mode);
    }
    for (const std::string& line : pty_.ResponderLines()) EXPECT_EQ(line, "AT%MODE?");
    // One line per case also shows that a failed query is not repeated.
    EXPECT_EQ(pty_.ResponderLines().size(), std::size(cases));
}

TEST_F(AtExchange, QueryModeOnASilentModemGivesUpAfterTheTimeLimit) {
    int mode = 0;
    // No responder was started, so the command goes out and nothing answers it.
    uint64_t took = VirtualDuration([&] { mode = QueryMode(0); });
    EXPECT_EQ(mode, -1);
    EXPECT_GT(took, 5000'000u);
    EXPECT_EQ(sink_.Err(), "#ERROR: timeout\n\n");
}

TEST_F(AtExchange, TheTimeLimitOfTheChannelCounts) {
    // The limit is in seconds and the clock in milliseconds: 30000 becomes 30000000 ms. With steps
    // of 1000000 ms it runs out after about 31 readings.
    Channel(0).commandTimeLimit = 30000;
    clock_.SetStepPerReading(10 * kStepMs);
    uint64_t took = VirtualDuration([&] { EXPECT_EQ(SendAtCommand(0, "AT%%PROG=2\r\n"), kAtTimeout); });
    EXPECT_GT(took, 30000'000u);
    EXPECT_LE(took, 30001'000u + 20 * kStepMs);
}

TEST_F(AtExchange, WriteFailureGivesMinusTwoWithItsMessage) {
    com_Close(0);
    EXPECT_EQ(com_Open(0, "COM9"), 0);  // a failed open: the channel is closed, the trace gate on
    sink_.Clear();
    EXPECT_EQ(SendAtCommand(0, "AT%%MODE=%d\r\n", 1), kAtWriteFailed);
    const std::string bad = std::strerror(EBADF);
    EXPECT_EQ(sink_.Err(), "\n#Error: WriteFile, errno=" + bad + "\n" + "\nfailed to write [AT%MODE=1\r\n], errno=" +
                               bad + "\n");
    sink_.Clear();
    // QueryMode folds a failed write into the same -1 as an error or a timeout; only the send
    // functions tell them apart.
    EXPECT_EQ(QueryMode(0), -1);
    EXPECT_EQ(SendAtCommandExpect(0, "\r\nOK\r\n", "\r\nERROR\r\n", "ATE0\r\n"), kAtWriteFailed);

    // Trace level 0 silences both messages but leaves the result as it was.
    Channel(0).serialTraceLevel = 0;
    sink_.Clear();
    EXPECT_EQ(SendAtCommand(0, "AT\r\n"), kAtWriteFailed);
    EXPECT_EQ(sink_.Err(), "");
}

TEST_F(AtExchange, AVanishedPortEndsTheExchangeAfterFiveThousandFailedReads) {
    clock_.SetStepPerReading(0);  // time stands still: only the failed-read count can end it
    // Held in an optional so that the other thread can destroy the terminal while the exchange is
    // still reading from it.
    std::optional<PseudoTerminal> peer(std::in_place, false);
    peer->LinkAsPort(PortsDir(), 7);
    ASSERT_NE(com_Open(0, "COM7"), 0);
    peer->StartResponder();
    std::thread unplug([&] {
        // Waits until the command has arrived, so that the reads fail and not the write. The wait
        // is bounded at 200 times 5 ms, about one second.
        for (int wait = 0; wait < 200 && peer->ResponderLines().empty(); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        peer.reset();
    });
    sink_.Clear();
    int result = SendAtCommand(0, "AT\r\n");
    // The join comes before peer leaves scope, since the thread uses it by reference.
    unplug.join();
    EXPECT_EQ(result, kAtError);
    // The exchange goes on through 5000 failed reads and gives up at the next one, hence 5001
    // messages.
    EXPECT_EQ(CountOf(sink_.Err(), "\n#Error: ReadFile, errno="), 5001u);
}

TEST_F(AtExchange, AReplyThatFillsTheBufferWithoutAFinalReplyEndsAtOnce) {
    pty_.AddRule({"AT%IFLIST", {std::string(70000, 'x')}});
    pty_.StartResponder();
    int result = 0;
    uint64_t took = VirtualDuration([&] { result = SendAtCommand(0, "AT%%IFLIST\r\n"); });
    EXPECT_EQ(result, kAtError);
    EXPECT_LT(took, 5000'000u);
    // The reply holds no NUL, so strlen runs up to the terminator, which sits just behind the
    // kReplyCapacity stored bytes.
    EXPECT_EQ(std::strlen(ReplyText(0)), kReplyCapacity);
    EXPECT_EQ(Channel(0).replyBuffer[kReplyCapacity], '\0');
    EXPECT_NE(sink_.Err().find("without a final reply"), std::string::npos) << sink_.Err();
}

// A cancellation ends the wait for a reply within one read of the link, on a clock that does not
// move by itself (only the cancellation can end the 5000 s wait); while the request stands, no
// further command goes out.
TEST_F(AtExchange, CancellationEndsTheWaitForAReplyAndSendsNothingMore) {
    WatchedClock still(0);
    ScopedClock scoped(still);
    ClockWatchdog watchdog(still, 10000);
    std::thread canceller([&] {
        // This thread takes the command off the terminal itself, so the read after the second
        // command would show only new bytes.
        pty_.ReadUntil("AT%MODE?\r\n", 5000);
        // A further clock reading after the command arrived shows that the exchange is waiting for
        // its reply when the request comes.
        still.WaitForReadingsAbove(still.Readings());
        RequestCancel(0);
    });
    int result = SendAtCommand(0, "AT%%MODE?\r\n");
    canceller.join();
    EXPECT_EQ(result, kAtCancelled);
    EXPECT_FALSE(watchdog.Fired());
    EXPECT_EQ(sink_.Err(), "#ERROR: cancelled [AT%MODE?\r\n]\n\n");

    // The earlier request was not cleared, so this command is refused before a byte is written.
    EXPECT_EQ(SendAtCommand(0, "AT\r\n"), kAtCancelled);
    EXPECT_EQ(pty_.Read(1, 50), "");
    ClearCancel(0);
    EXPECT_EQ(Channel(0).commandTimeLimit, 5000);
}

// The recovery after a cancelled step still speaks to the modem, each command bounded by the
// short limit instead of the channel's 5000 s; afterwards the channel's limit is back.
TEST_F(AtExchange, RecoveryAfterACancellationSpeaksWithAShortLimit) {
    VirtualClock stepping(0);
    // A fine step is needed here: steps of 100 s could not resolve the margin of 2 s checked
    // below.
    stepping.SetStepPerReading(100);
    ScopedClock scoped(stepping);
    pty_.AddRule({"AT%MODE?", {"\r\n%MODE: 1\r\n\r\nOK\r\n"}});
    pty_.StartResponder();
    RequestCancel(0);
    {
        // The block bounds the recovery: while the object lives, commands go out despite the
        // standing request. Once it is destroyed, the old limit is back and commands are refused
        // again.
        CancelledRecovery recovery(0);
        EXPECT_TRUE(recovery.Active());
        EXPECT_EQ(QueryMode(0), 1);
        uint64_t before = stepping.NowMs();
        EXPECT_EQ(SendAtCommand(0, "AT+SILENT\r\n"), kAtTimeout);
        uint64_t spent = stepping.NowMs() - before;
        EXPECT_GT(spent, kCancelledRecoveryLimitSeconds * 1000u);
        EXPECT_LT(spent, (kCancelledRecoveryLimitSeconds + 2) * 1000u);
    }
    EXPECT_EQ(Channel(0).commandTimeLimit, 5000);
    EXPECT_EQ(SendAtCommand(0, "AT\r\n"), kAtCancelled);
    ClearCancel(0);
    // The final AT is absent from the list, so the refused command never reached the modem.
    EXPECT_EQ(pty_.ResponderLines(), (std::vector<std::string>{"AT%MODE?", "AT+SILENT"}));
}

}  // namespace
}  // namespace fennwick::testing
