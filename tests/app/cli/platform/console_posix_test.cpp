// The console's wait for an answer on standard input (POSIX): a Ctrl-C, SIGTERM or SIGHUP ends it
// whichever thread of the process the signal lands on, and also when it came while the question
// was being printed, just before the wait began. A line or the end of the input ends it too.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/cli/platform/console.h"
#include "app/cli/verbs/verb_run.h"
#include "app/cli/output/terminal_output.h"

namespace fennwick::cli {
namespace {

// Standard input is a pipe for the test's time; the original comes back afterwards.
class PipedInput {
public:
    PipedInput() {
        saved_ = dup(STDIN_FILENO);
        if (pipe(ends_) == 0) dup2(ends_[0], STDIN_FILENO);
    }
    ~PipedInput() {
        CloseWriteEnd();
        dup2(saved_, STDIN_FILENO);
        close(saved_);
        close(ends_[0]);
        std::clearerr(stdin);
    }
    bool Write(const std::string& text) { return write(ends_[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()); }
    void CloseWriteEnd() {
        if (ends_[1] >= 0) close(ends_[1]);
        ends_[1] = -1;
    }

private:
    int saved_ = -1;
    int ends_[2] = {-1, -1};
};

TEST(ConsoleInput, ASignalEndsTheWaitWhereverAndWheneverItLands) {
    PrepareConsole();
    static std::atomic<int> interrupts{0}, termination{0};
    InstallInterruptHandler(&interrupts);
    InstallTerminationHandler(&termination);
    PipedInput input;  // nobody writes: only a signal can end the wait

    struct Case {
        const char* what;
        int signal;
        bool onAnotherThread;
    };
    const Case cases[] = {
        {"Ctrl-C just before the wait, on the waiting thread", SIGINT, false},
        {"Ctrl-C on another thread", SIGINT, true},
        {"SIGTERM on another thread", SIGTERM, true},
        {"SIGHUP just before the wait", SIGHUP, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int seen = SignalsCaught();
        const int interruptsBefore = interrupts.load();
        std::thread other;
        if (c.onAnotherThread) {
            other = std::thread([&] { raise(c.signal); });  // raise() signals the calling thread
        } else {
            raise(c.signal);
        }
        EXPECT_FALSE(WaitForInput(seen));
        if (other.joinable()) other.join();
        EXPECT_EQ(SignalsCaught(), seen + 1);
        EXPECT_EQ(interrupts.load() - interruptsBefore, c.signal == SIGINT ? 1 : 0);
    }
    EXPECT_EQ(termination.load(), kHangUpSignal);
}

TEST(ConsoleInput, ALineOrTheEndOfTheInputEndsTheWait) {
    PrepareConsole();
    PipedInput input;
    ASSERT_TRUE(input.Write("y\nn\n"));
    char line[16];
    ASSERT_TRUE(WaitForInput(SignalsCaught()));
    ASSERT_NE(std::fgets(line, sizeof line, stdin), nullptr);
    EXPECT_STREQ(line, "y\n");
    // Standard input is unbuffered: the second line is still in the pipe, and the wait sees it.
    ASSERT_TRUE(WaitForInput(SignalsCaught()));
    ASSERT_NE(std::fgets(line, sizeof line, stdin), nullptr);
    EXPECT_STREQ(line, "n\n");
    input.CloseWriteEnd();
    EXPECT_TRUE(WaitForInput(SignalsCaught()));
    EXPECT_EQ(std::fgets(line, sizeof line, stdin), nullptr);
}

// True once the file holds `text` (read apart from its FILE position; bounded at 10 s).
bool WaitForShown(std::FILE* file, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        char buffer[4096];
        const ssize_t got = pread(fileno(file), buffer, sizeof buffer, 0);
        if (got > 0 && std::string(buffer, static_cast<size_t>(got)).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// The program's question ends at a Ctrl-C with nothing typed and then gives its answer for the end
// of input.
TEST(ConsoleInput, TheQuestionEndsAtACtrlC) {
    PrepareConsole();
    static std::atomic<int> interrupts{0};
    InstallInterruptHandler(&interrupts);
    PipedInput input;  // nobody writes
    std::FILE* shown = std::tmpfile();
    ASSERT_NE(shown, nullptr);
    TerminalOutput output(OutputMode{}, shown, shown);

    // Ctrl-C once the prompt is on the screen.
    const int before = interrupts.load();
    std::thread ctrlC([shown] {
        if (WaitForShown(shown, "Go on? [y/n] ")) raise(SIGINT);
    });
    EXPECT_TRUE(AskYesNo(output, "Go on?", /*autoYes=*/false, /*echo=*/false, /*onEmpty=*/false, /*onEnd=*/true));
    ctrlC.join();
    EXPECT_EQ(interrupts.load() - before, 1);

    std::fflush(shown);
    std::rewind(shown);
    std::string text;
    for (int c; (c = std::fgetc(shown)) != EOF;) text += static_cast<char>(c);
    std::fclose(shown);
    EXPECT_NE(text.find("Go on? [y/n] "), std::string::npos) << text;
}

}  // namespace
}  // namespace fennwick::cli
