// The POSIX registry: the .reg file named by FENNWICK_REGISTRY, looked at on every open and parsed
// again when it changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/port_discovery.h"
#include "host/registry.h"
#include "host/registry_file_internal.h"

namespace fennwick {
namespace {

class RegistryFileEnvironment : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/fennwick-regtest-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        path_ = folder_ + "/registry.reg";
        setenv("FENNWICK_REGISTRY", path_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("FENNWICK_REGISTRY");
        std::filesystem::remove_all(folder_);
    }
    // Replaces the file the way the simulated modem does: a new file renamed over the old one.
    void Replace(const std::string& text) {
        const std::string temporary = path_ + ".tmp";
        std::ofstream(temporary, std::ios::binary) << text;
        std::filesystem::rename(temporary, path_);
    }
    // Writes the file in place (the same inode) and gives it the modification time `modified`.
    void Rewrite(const std::string& text, timespec modified) {
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
        SetModified(modified);
    }
    void SetModified(timespec modified) {
        const timespec times[2] = {modified, modified};
        ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
    }
    static timespec Now() {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return now;
    }
    static timespec HoursAgo(int hours) {
        timespec then = Now();
        then.tv_sec -= hours * 3600;
        return then;
    }
    static std::string Registry(const char* portName, int count) {
        return std::string("Windows Registry Editor Version 5.00\r\n\r\n") +
               "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Bryxusbmdm6k\\Enum]\r\n" +
               "\"Count\"=dword:0000000" + std::to_string(count) + "\r\n" +
               "\"0\"=\"USB\\\\VID_4B5E&PID_7A31&MI_00\\\\6&1a2b3c&0&0000\"\r\n\r\n" +
               "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_4B5E&PID_7A31&MI_00\\6&1a2b3c&0&0000"
               "\\Device Parameters]\r\n\"PortName\"=\"" + portName + "\"\r\n";
    }

    std::string folder_, path_;
};

TEST_F(RegistryFileEnvironment, EveryOpenSeesTheCurrentFile) {
    Replace(Registry("COM5", 1));
    EXPECT_EQ(FindModemPort(), 5);
    Replace(Registry("COM5", 0));  // the modem is gone while it re-enumerates
    EXPECT_EQ(FindModemPort(), 0);
    Replace(Registry("COM9", 1));  // and back under another number
    EXPECT_EQ(FindModemPort(), 9);

    // A key held open keeps what it saw when it was opened.
    RegistryKey key;
    ASSERT_TRUE(key.Open(RegistryRoot::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\Bryxusbmdm6k\\Enum",
                         RegistryAccess::Read));
    Replace(Registry("COM9", 0));
    uint32_t count = 0;
    ASSERT_TRUE(key.ReadNumber("Count", count));
    EXPECT_EQ(count, 1u);
}

TEST_F(RegistryFileEnvironment, MalformedFileIsReportedOnceAndReadsAsEmpty) {
    Replace(Registry("COM5", 1) + "this line is not registry text\r\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(FindModemPort(), 0);
    EXPECT_EQ(FindModemPort(), 0);
    const std::string errors = testing::internal::GetCapturedStderr();
    const std::string expected = "registry file " + path_ + ", line 9: neither a key, a value nor a comment";
    EXPECT_EQ(errors.find(expected), 0u) << errors;
    EXPECT_EQ(errors.find(expected, 1), std::string::npos) << "reported more than once: " << errors;

    // Mended: read again at once, and nothing more is reported.
    Replace(Registry("COM6", 1));
    testing::internal::CaptureStderr();
    EXPECT_EQ(FindModemPort(), 6);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A discovery pass opens a dozen keys; an unchanged file is parsed for the first of them only.
TEST_F(RegistryFileEnvironment, AnUnchangedFileIsParsedOnce) {
    Replace(Registry("COM5", 1));
    SetModified(HoursAgo(1));
    const uint64_t before = RegistryFileParseCount();
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_EQ(FindModemPort(), 5);
        int field = 0;
        EXPECT_FALSE(FindModemPortFallback(field));
    }
    EXPECT_EQ(RegistryFileParseCount() - before, 1u);
}

// Each way the file can change is seen by the next open; a settled file costs one parse for it.
TEST_F(RegistryFileEnvironment, EveryChangeOfTheFileIsSeen) {
    const timespec oneHourAgo = HoursAgo(1), twoHoursAgo = HoursAgo(2), notYetPast = HoursAgo(-1);
    struct Case {
        const char* what;
        timespec firstModified;
        bool inPlace;  // else a new file renamed over the old one
        const char* portName;
        timespec secondModified;
        int port;
    };
    const Case cases[] = {
        {"renamed over, same size and time", twoHoursAgo, false, "COM6", twoHoursAgo, 6},
        {"rewritten in place, other size", twoHoursAgo, true, "COM16", twoHoursAgo, 16},
        {"rewritten in place, same size, later time", twoHoursAgo, true, "COM6", oneHourAgo, 6},
        // Two writes within one tick of the file clock leave the same time, so a file read while its
        // time is not yet well past is read again at the next open. (A time ahead of the clock
        // stands for "just now" however slowly the test runs.)
        {"rewritten in place with the same time, not yet past", notYetPast, true, "COM6", notYetPast, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Replace(Registry("COM5", 1));
        SetModified(c.firstModified);
        EXPECT_EQ(FindModemPort(), 5);
        EXPECT_EQ(FindModemPort(), 5);
        const uint64_t before = RegistryFileParseCount();
        if (c.inPlace) {
            Rewrite(Registry(c.portName, 1), c.secondModified);
        } else {
            Replace(Registry(c.portName, 1));
            SetModified(c.secondModified);
        }
        EXPECT_EQ(FindModemPort(), c.port);
        // A file whose time is not yet past is parsed at every open, a settled one once.
        const uint64_t parses = RegistryFileParseCount() - before;
        if (c.secondModified.tv_sec == notYetPast.tv_sec) {
            EXPECT_GT(parses, 1u);
        } else {
            EXPECT_EQ(parses, 1u);
        }
    }
}

// The detection loop and the update thread search at the same time while the modem re-enumerates.
TEST_F(RegistryFileEnvironment, SearchesFromSeveralThreadsWhileTheFileIsReplaced) {
    Replace(Registry("COM5", 1));
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, passes{0};
    std::vector<std::thread> searchers;
    for (int t = 0; t < 3; ++t)
        searchers.emplace_back([&] {
            while (!stop.load()) {
                const int port = FindModemPort();
                if (port != 5 && port != 6) ++wrong;
                ++passes;
            }
        });
    for (int round = 0; round < 20; ++round) {
        Replace(Registry(round % 2 ? "COM5" : "COM6", 1));
        const int target = passes.load() + 3;
        while (passes.load() < target) std::this_thread::yield();
    }
    stop = true;
    for (std::thread& searcher : searchers) searcher.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(RegistryFileEnvironment, MissingFileReadsAsEmpty) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(FindModemPort(), 0);
    int field = 0;
    EXPECT_FALSE(FindModemPortFallback(field));
    EXPECT_EQ(field, 1);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find(path_), std::string::npos) << errors;
}

}  // namespace
}  // namespace fennwick
