// Stopping a program that would hold the modem's port (the connection manager).
#pragma once

namespace fennwick {

// Terminates the running process whose executable base name matches name's base name (A-Z
// compared without case): on POSIX the first found; on Windows every one, each waited for up to
// 5 s, and those that could not be stopped are named on standard error. False for a missing or empty name or when the process list cannot
// be taken; true otherwise, whether or not a process was found.
bool StopProcessByName(const char* name);

}  // namespace fennwick
