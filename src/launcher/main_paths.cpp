// launcher_paths PATHS_FILE ARG1 ... ARG28: the run of the simulator with the same 28 arguments,
// with the same coverage file, run log and ray dump, which also writes every receiver's paths to
// PATHS_FILE (HDF5).
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "launcher/util/Log.h"
#include "launcher/util/MemoryLimit.h"
#include "launcher/run/CommandLine.h"
#include "launcher/run/PathsFile.h"
#include "launcher/run/ReceiverPaths.h"
#include "launcher/run/RunSequence.h"

using namespace launcher;

namespace {

// The paths file could not be written: one warning, status 1; the caller's return closes the file
// and removes its temporary.
int pathsFileFailure(const std::string& path) {
  RUNLOG(WARNING) << "Can't write " << path;
  return 1;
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

  // Read the command line, the receivers and the run parameters, check the run (the paths file
  // among its outputs), and open the run log and write its start-up record
  RunSetup setup = startRun(static_cast<int>(runArgs.size()), runArgs.data(), pathsFile);

  // The paths file is created before the run, so that a path that cannot be written fails early
  PathsFile paths;
  if (!paths.create(pathsFile, std::vector<std::string>(runArgs.begin() + 1, runArgs.end()), setup.transmitter))
    return pathsFileFailure(pathsFile);

  // Every time figure and the time budget count from here
  std::time_t starttime = std::time(nullptr);

  // Launch the initial fan, read the scene and trace the rays, with the kind of every ray beside
  // them; the rays, the scene and a small index stay to the end of the process
  RunOptions options;
  options.kinds = true;
  options.indexAfter = IndexAfterRun::KEPT_IF_SMALL;
  TracedRun& traced = keepUntilExit(traceRun(setup, starttime, options));

  // Evaluate the receivers, write the coverage file and the ray dump
  writeRunFiles(setup, traced, starttime, options);

  // Every receiver's paths, block by block
  const std::vector<Vector<double>> points = receiverRows(setup).points;
  bool written = true;
  evaluatePaths(points, traced.rays, traced.kinds, setup.transmitter,
                [&](const PathBlock& block) { written = written && paths.append(block, points); });
  if (!written || !paths.finish()) return pathsFileFailure(pathsFile);
  return 0;
}

}  // namespace

// Running out of memory anywhere in the run ends it with one message and status 1.
int main(int argc, char* argv[]) { return runGuardingMemory(run, argc, argv); }
