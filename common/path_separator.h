// The path separator of the platform the build is for: the one constant that the tree uses to
// form paths, as a character and, for formats put together at compile time, as the string
// literal FENNWICK_PATH_SEPARATOR. The build names the platform's header
// (common/path_separator_posix.h or common/path_separator_win32.h) in
// FENNWICK_PATH_SEPARATOR_HEADER.
#pragma once

#include FENNWICK_PATH_SEPARATOR_HEADER

namespace fennwick {

inline constexpr char kPathSeparator = FENNWICK_PATH_SEPARATOR[0];

}  // namespace fennwick
