// The whole content of a file, for tests that check what a program or a fixture wrote. The one
// file reader of the tests. Both give an empty text when the file cannot be opened.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fennwick::testing {

// The bytes as they are.
inline std::string FileContents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Read in text mode: a Windows build's CR LF reads back as LF.
inline std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fennwick::testing
