#pragma once

#include "launcher/run/RunSetup.h"

namespace launcher {

constexpr int kArgumentCount = 28;

// Checks the argument count (status 42), copies the file names, reads the receiver description
// and the receiver files (status 1 on failure), sets the transmitter and the global run
// parameters. Nothing is written to disk.
RunSetup readCommandLine(int argc, const char* const argv[]);

// Rejects, before anything is written, what would make the run write nowhere or never end: a
// building path outside a "tmp/" folder, a grid step of 0 or less on an axis whose loop runs.
void checkRunSetup(const RunSetup& setup);

}  // namespace launcher
