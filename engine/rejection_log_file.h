// Opening the block-rejection log's file: the system calls behind RejectionLog (one file per
// platform, rejection_log_file_posix.cpp and rejection_log_file_win32.cpp).
#pragma once

#include <cstdio>
#include <string>

namespace fennwick {

// Opens `name` for writing: truncated, or appended to when `append`; created when missing.
// POSIX: a symbolic link is never followed, and a name that is not a regular file of the running
// user with one link is refused untouched (nothing truncated, nothing written). Windows: as fopen.
// Null on failure, with errno set and, when the name was refused rather than failing to open,
// `refusal` holding one line (no line end) that says why.
std::FILE* OpenRejectionFile(const std::string& name, bool append, std::string& refusal);

}  // namespace fennwick
