#include <cstdlib>
#include <ctime>

#include "launcher/util/MemoryLimit.h"
#include "launcher/run/CommandLine.h"
#include "launcher/run/RunSequence.h"

using namespace launcher;

static int run(int argc, char* argv[]) {
  // One random sequence for the whole run
  srand(42);

  // Read the command line, the receivers and the run parameters, check the run, and open the run
  // log and write its start-up record, while the worker threads start
  RunSetup setup = startRun(argc, argv);

  // Every time figure and the time budget count from here
  std::time_t starttime = std::time(nullptr);

  // Launch the initial fan, read the scene and trace the rays generation by generation; the rays,
  // the scene and a small index stay to the end of the process
  RunOptions options;
  options.indexAfter = IndexAfterRun::KEPT_IF_SMALL;
  TracedRun& traced = keepUntilExit(traceRun(setup, starttime, options));

  // Evaluate the receivers, write the coverage file and the ray dump
  writeRunFiles(setup, traced, starttime, options);
  return 0;
}

// Running out of memory anywhere in the run ends it with one message and status 1.
int main(int argc, char* argv[]) { return runGuardingMemory(run, argc, argv); }
