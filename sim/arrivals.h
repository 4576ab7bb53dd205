// Simulated modems that are plugged in and unplugged while a tool runs: one program plays a
// script of arrivals (sim/arrival_script.h), starting one simulated modem process per arrival
// (this same program, as a separate modem) and stopping it at its departure. The modems share one
// ports folder and one registry export, as modems share the Windows registry, each at a place of
// its own with an IMEI of its own. A modem keeps its place and IMEI through its own mode switches;
// only a departure takes its port and its registry entry away.
#pragma once

namespace fennwick::sim {

// Whether the command line asks for a script of arrivals ("--arrivals" anywhere on it).
bool WantsArrivals(int argc, const char* const* argv);

// The --help text of the arrivals options.
const char* ArrivalsUsageText();

// Plays the script until it ends ("end"), `stopFd` becomes readable (a stop signal) or the
// lifetime (--max-lifetime) has passed; then unplugs every modem and returns 0. Bad options or a
// bad script: a message on standard error and 2; a set-up failure: 1.
int RunArrivals(int argc, const char* const* argv, int stopFd);

}  // namespace fennwick::sim
