// The one POSIX start of a child program for the end-to-end tests (RunProgram and ChildProgram).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/e2e/cli/cli_process.h"

namespace fennwick::testing {

// Starts program with arguments and the parent's environment plus `environment`, in the working
// folder `folder` (it must exist); its standard input is in[0], its output out[1], its error err[1].
// The parent keeps in[1], out[0] and err[0] (the other three are closed here, whatever happens); the
// child keeps none of the six. The child's process id, or -1 when it could not be started (also
// when folder is empty: no program runs where the test happens to be).
pid_t SpawnChild(const std::string& program, const std::vector<std::string>& arguments,
                 const Environment& environment, const std::string& folder, const int (&in)[2], const int (&out)[2],
                 const int (&err)[2]);

}  // namespace fennwick::testing
