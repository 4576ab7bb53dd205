// A ports folder of the running test for the probe's pseudo-terminal tests (POSIX).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace fennwick::testing {

// Makes a fresh, empty folder <temp>/<prefix><pid>-<test name> (a parameterised test's slash
// becomes '_'), so that every test, also of a parameterised suite, has one of its own, and makes
// it this process's FENNWICK_PORTS_DIR. The caller removes it when the test ends.
inline std::filesystem::path MakeTestPortsDir(const std::string& prefix) {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
        if (c == '/') c = '_';
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    setenv("FENNWICK_PORTS_DIR", dir.c_str(), 1);
    return dir;
}

}  // namespace fennwick::testing
