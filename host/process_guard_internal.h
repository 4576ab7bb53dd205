// The parts of StopProcessByName shared by its platform files.
#pragma once

#include <string_view>

namespace fennwick {

// The part of a file name after its last backslash or slash (the whole name when there is none).
std::string_view ProcessBaseName(std::string_view name);
// Equal when they differ at most in the case of the letters A to Z.
bool SameProcessName(std::string_view left, std::string_view right);

// Platform part: walks the running processes in the system's order and ends those whose
// executable base name is SameProcessName as wanted (a base name, never empty). POSIX: the first
// match, at once and without waiting for it. Windows: every match, each opened with the rights to
// end it and wait for it only and waited for up to 5 s; each that could not be stopped is named
// on standard error. False only when the process list cannot be taken.
bool StopProcessesNamed(std::string_view wanted);

}  // namespace fennwick
