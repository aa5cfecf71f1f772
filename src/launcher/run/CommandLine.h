#pragma once

#include "launcher/run/RunSetup.h"

namespace launcher {

constexpr int kArgumentCount = 28;

// Checks the argument count (status 42), copies the file names, reads the receiver description
// and the receiver files (status 1 on failure), sets the transmitter and the global run
// parameters. Nothing is written to disk.
RunSetup readCommandLine(int argc, const char* const argv[]);

// The receivers of a parsed receiver description: its one point, or the list or line file's
// points (status 1 on a fault of the file).
void readReceivers(RunSetup& setup);

// Rejects, before anything is written, what would make the run write nowhere or never end: a
// building path outside a "tmp/" folder, a grid step of 0 or less on an axis whose loop runs.
void checkRunSetup(const RunSetup& setup);

// Rejects, before anything is written, a run whose initial fan (RAY_NUM) or receiver grid does
// not fit in the memory available to the process: a warning naming it and the memory it would
// take, status 1.
void checkRunMemory(const RunSetup& setup);

// Runs the launcher's `run`; running out of memory anywhere in it ends the process with one
// warning naming the phase and the memory available, status 1, nothing more written.
int runGuardingMemory(int (*run)(int, char*[]), int argc, char* argv[]);

}  // namespace launcher
