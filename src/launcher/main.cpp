#include <cstdlib>
#include <ctime>
#include <vector>

#include "launcher/Globals.h"
#include "launcher/Launcher.h"
#include "launcher/util/HeapTuning.h"
#include "launcher/util/OutOfMemory.h"
#include "launcher/Scene.h"
#include "launcher/util/Threads.h"
#include "launcher/accel/IndexedPropagation.h"
#include "launcher/run/CommandLine.h"
#include "launcher/run/Coverage.h"
#include "launcher/run/RayDump.h"
#include "launcher/run/RunLog.h"
#include "launcher/run/SceneReader.h"

using namespace launcher;

static int run(int argc, char* argv[]) {
  // One random sequence for the whole run
  srand(42);

  // The run's thread count, and the threads' placement where the user asks for it
  startThreads();

  // Read the command line, the receivers and the run parameters, and open the run log and write
  // its start-up record
  RunSetup setup = readCommandLine(argc, argv);
  checkRunSetup(setup);
  startRunLog(setup);

  // Every time figure and the time budget count from here
  std::time_t starttime = std::time(nullptr);

  // Launch the initial fan and read the scene; both stay to the end of the process
  std::vector<Ray>& rays = keepUntilExit(launchInitialFan(setup.transmitter, RAY_NUM));
  Scene& scene = keepUntilExit(readScene(setup));

  // Trace the rays generation by generation
  propagateIndexed(rays, scene, starttime, nullptr);

  // Evaluate the receivers, write the coverage file and the ray dump
  writeCoverage(setup, rays, starttime);
  writeRayDump(setup, rays);
  return 0;
}

// Running out of memory anywhere in the run ends it with one message and status 1.
int main(int argc, char* argv[]) { return runGuardingMemory(run, argc, argv); }
