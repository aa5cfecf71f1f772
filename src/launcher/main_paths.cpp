// launcher_paths PATHS_FILE ARG1 ... ARG28: the run of the simulator with the same 28 arguments,
// with the same coverage file, run log and ray dump, which also writes every receiver's paths to
// PATHS_FILE (HDF5).
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "launcher/Event.h"
#include "launcher/Globals.h"
#include "launcher/Launcher.h"
#include "launcher/util/Log.h"
#include "launcher/util/HeapTuning.h"
#include "launcher/util/OutOfMemory.h"
#include "launcher/Scene.h"
#include "launcher/util/Threads.h"
#include "launcher/accel/IndexedPropagation.h"
#include "launcher/run/CommandLine.h"
#include "launcher/run/Coverage.h"
#include "launcher/run/PathsFile.h"
#include "launcher/run/RayDump.h"
#include "launcher/run/ReceiverPaths.h"
#include "launcher/run/RunLog.h"
#include "launcher/run/SceneReader.h"

using namespace launcher;

namespace {

[[noreturn]] void pathsFileFailure(const std::string& path) {
  RUNLOG(WARNING) << "Can't write " << path;
  exit(1);
}

int run(int argc, char* argv[]) {
  // One random sequence for the whole run
  srand(42);

  // The paths file first, then the simulator's own 28 arguments
  if (argc < 2) {
    std::cerr << "usage: launcher_paths PATHS_FILE ARG1 ... ARG28" << std::endl;
    return 42;
  }
  const std::string pathsFile = argv[1];
  std::vector<const char*> runArgs = {argv[0]};
  for (int i = 2; i < argc; ++i) runArgs.push_back(argv[i]);

  // The run's thread count, and the threads' placement where the user asks for it
  startThreads();

  // Read the command line, the receivers and the run parameters, and open the run log and write
  // its start-up record
  RunSetup setup = readCommandLine(static_cast<int>(runArgs.size()), runArgs.data());
  checkRunSetup(setup);
  startRunLog(setup);

  // The paths file is created before the run, so that a path that cannot be written fails early
  PathsFile paths;
  if (!paths.create(pathsFile, std::vector<std::string>(runArgs.begin() + 1, runArgs.end()), setup.transmitter))
    pathsFileFailure(pathsFile);

  // Every time figure and the time budget count from here
  std::time_t starttime = std::time(nullptr);

  // Launch the initial fan and read the scene; both stay to the end of the process
  std::vector<Ray>& rays = keepUntilExit(launchInitialFan(setup.transmitter, RAY_NUM));
  Scene& scene = keepUntilExit(readScene(setup));

  // Trace the rays generation by generation, with the kind of every ray beside it
  std::vector<InteractionKind> kinds;
  propagateIndexed(rays, scene, starttime, &kinds);

  // Evaluate the receivers, write the coverage file and the ray dump
  writeCoverage(setup, rays, starttime);
  writeRayDump(setup, rays);

  // Every receiver's paths, block by block
  const std::vector<Vector<double>> points = receiverRows(setup).points;
  bool written = true;
  evaluatePaths(points, rays, kinds, setup.transmitter,
                [&](const PathBlock& block) { written = written && paths.append(block, points); });
  if (!written || !paths.finish()) pathsFileFailure(pathsFile);
  return 0;
}

}  // namespace

// Running out of memory anywhere in the run ends it with one message and status 1.
int main(int argc, char* argv[]) { return runGuardingMemory(run, argc, argv); }
