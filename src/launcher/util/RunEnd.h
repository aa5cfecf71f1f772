#pragma once

namespace launcher {

// Why a run cannot go on.
enum class RunFailure {
  UNREADABLE_FILE,  // an input file that cannot be opened
  INVALID_INPUT,    // an input that makes no run (a bad line, a grid that never ends, ...)
  OUT_OF_MEMORY,    // a run larger than the memory available
  WRITE_FAILED,     // an output that cannot be written
};

// Called instead of ending the process; it must not return (it throws).
using RunEndHandler = void (*)(int status, RunFailure why);

// Where a host keeps running after a failed run (the Python module), its handler turns the end
// into an exception; nullptr restores the end of the process.
void setRunEndHandler(RunEndHandler handler);

// Ends a run whose failure has been reported: the process ends with `status` through exit(), or
// the handler set throws.
[[noreturn]] void endRun(int status, RunFailure why);

// A host's request that the run under way stop early (Ctrl-C in the Python module): the time
// budget then reads as spent, so that the propagation ends at its next look at the clock.
void requestRunStop(bool stop);
bool runStopRequested();

}  // namespace launcher
