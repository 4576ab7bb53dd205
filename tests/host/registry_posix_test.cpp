// The POSIX registry: the .reg file named by FENNWICK_REGISTRY, read afresh on every open.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/port_discovery.h"
#include "host/registry.h"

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
