// Command lines for the programs that Windows-build tests start with CreateProcessA (under Wine
// also Linux programs, named by their Unix path). Plain string work, no system calls.
#pragma once

#include <string>
#include <vector>

namespace fennwick::testing {

// One argument as the started program splits its command line again: as it is when it is not
// empty and holds no blank, tab or double quote; else in double quotes, each '"' as \".
inline std::string QuoteArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// The program and its arguments, each quoted, separated by single blanks.
inline std::string CommandLine(const std::string& program, const std::vector<std::string>& arguments) {
    std::string line = QuoteArgument(program);
    for (const std::string& argument : arguments) {
        line += ' ';  // appended apart: `" " + text` gives GCC 12 a -Wrestrict false alarm
        line += QuoteArgument(argument);
    }
    return line;
}

// A Unix path as the Wine prefix names it on drive Z: ("/tmp/x" -> "Z:\tmp\x").
inline std::string DriveZPath(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

}  // namespace fennwick::testing
