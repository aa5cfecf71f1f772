/*
 * Strings the phases of a run together: start-up fills a RunSetup and checks the output paths,
 * tracing turns that setup into rays and a scene, and the last step writes the files from them.
 * The three calls belong in that order, with the same setup handed on. A rejected output path is
 * not returned as an error: it is logged and ends the process, so callers have no failure to
 * handle. An optional hook is called as each phase after start-up ends.
 */
#include "launcher/run/RunSequence.h"

#include <sys/stat.h>

#include <vector>

#include "launcher/Globals.h"
#include "launcher/Launcher.h"
#include "launcher/util/FileOutput.h"
#include "launcher/util/Log.h"
#include "launcher/util/RunEnd.h"
#include "launcher/util/ThreadPlacement.h"
#include "launcher/run/CommandLine.h"
#include "launcher/run/Propagation.h"
#include "launcher/run/RayDump.h"
#include "launcher/run/RunLog.h"
#include "launcher/run/SceneReader.h"

namespace launcher {

RunSetup startRun(int argc, const char* const argv[], const std::string& pathsFile,
                  const std::function<void()>& setUp) {
  RunSetup setup;
  startWorkersDuring([&] {
    setup = readCommandLine(argc, argv);
    checkRunSetup(setup);
    startRunLog(setup);
    if (setUp) setUp();
  });
  // Once the threads have started, so that a rejection ends a process at rest
  checkRunOutputs(setup, pathsFile);
  return setup;
}

// A plain text search, not one by path component: "/data/tmp/x/tmp/b" matches at 6 and, searching
// on from 7, again at 12; a folder called "mytmp" followed by a slash counts too.
bool holdsSeveralTmpFolders(const std::string& path) {
  const std::size_t first = path.find("tmp/");
  return first != std::string::npos && path.find("tmp/", first + 1) != std::string::npos;
}

namespace {

// Follows symbolic links, so a link to a folder passes; a stat that fails for whatever reason
// counts as no folder.
bool isFolder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The folder a file name lies in, as the system opens it.
std::string folderOf(const std::string& file) {
  // "a/b.txt" gives "a", "/b.txt" gives "/" and a bare "b.txt" gives "."; an empty result would
  // make the stat fail.
  const std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

[[noreturn]] void rejectOutputs(RunFailure why) { endRun(1, why); }

}  // namespace

void checkRunOutputs(const RunSetup& s, const std::string& pathsFile) {
  // The folders the outputs go into
  const std::string coverage = coveragePath(s);
  if (!isFolder(folderOf(coverage))) {
    std::string rule;
    if (holdsSeveralTmpFolders(s.buildingsPolygons))
      rule = " (the run folder follows the first \"tmp/\" of the building polygon path " + s.buildingsPolygons +
             ": run identifier \"" + getIdentifier(s.buildingsPolygons) + "\", work folder " +
             getWorkFolder(s.buildingsPolygons) + ")";
    RUNLOG(WARNING) << "Coverage folder " << folderOf(coverage) << "/ does not exist" << rule
                    << "; it must be made before the run";
    rejectOutputs(RunFailure::WRITE_FAILED);
  }
  // Empty while the dump is off, so each later use tests SAVERAYS first.
  const std::string rayDump = SAVERAYS ? rayDumpPath(s.rayfolder.c_str(), s.transmitter) : "";
  if (SAVERAYS && !isFolder(folderOf(rayDump))) {
    RUNLOG(WARNING) << "Ray folder " << folderOf(rayDump) << "/ does not exist (the ray dump is on); it must be made "
                    << "before the run";
    rejectOutputs(RunFailure::WRITE_FAILED);
  }

  std::vector<std::string> outputs = {coverage};
  if (SAVERAYS) outputs.push_back(rayDump);
  if (!pathsFile.empty()) {
    // The paths file beside the files the same run writes
    for (const std::string& other : outputs)
      if (pathsFile == other || sameFile(pathsFile, other)) {
        RUNLOG(WARNING) << "Paths file " << pathsFile << " is the run's own output " << other
                        << "; give it a name of its own";
        rejectOutputs(RunFailure::INVALID_INPUT);
      }
    // Added only after the loop, so that the paths file is not compared with itself.
    outputs.push_back(pathsFile);
  }
  if (SAVERAYS && (rayDump == coverage || sameFile(rayDump, coverage))) {
    RUNLOG(WARNING) << "Ray dump " << rayDump << " is the run's coverage file; give the ray folder a place of its own";
    rejectOutputs(RunFailure::INVALID_INPUT);
  }
  checkOutputsAreNotInputs(s, outputs);
}

void checkOutputsAreNotInputs(const RunSetup& s, const std::vector<std::string>& outputs) {
  std::vector<std::string> inputs = {s.buildingsPolygons, s.terrainPolygons, s.buildingsEdges, s.terrainEdges};
  // With any other type the receiver file name is not compared, whatever it holds.
  if (s.type == RECEIVER_LIST || s.type == RECEIVER_LINE) inputs.push_back(s.receiverFile);
  for (const std::string& output : outputs)
    for (const std::string& input : inputs)
      if (sameFile(output, input)) {
        RUNLOG(WARNING) << "Output file " << output << " is the input file " << input
                        << "; the run would replace it";
        rejectOutputs(RunFailure::INVALID_INPUT);
      }
}

TracedRun traceRun(const RunSetup& setup, std::time_t starttime, const RunOptions& options) {
  TracedRun run;
  run.rays = launchInitialFan(setup.transmitter, RAY_NUM);
  if (options.after) options.after(RunPhase::FAN);
  run.scene = readScene(setup);
  if (options.after) options.after(RunPhase::SCENE);
  // The list is still empty here, so on the plain path propagate first marks the whole fan as
  // launched.
  std::vector<InteractionKind>* kinds = options.kinds ? &run.kinds : nullptr;
  if (options.plain)
    propagate(run.rays, run.scene, starttime, kinds);
  else
    propagateIndexed(run.rays, run.scene, starttime, kinds, options.indexAfter);
  if (options.after) options.after(RunPhase::PROPAGATION);
  return run;
}

void writeRunFiles(const RunSetup& setup, const TracedRun& run, std::time_t starttime, const RunOptions& options) {
  writeCoverage(setup, run.rays, starttime, options.evaluate);
  if (options.after) options.after(RunPhase::COVERAGE);
  // Comes after the coverage, so a dump that cannot be written ends the run with the coverage step
  // already done.
  writeRayDump(setup, run.rays);
  // Called with SAVERAYS off too, when writeRayDump returns at once.
  if (options.after) options.after(RunPhase::RAY_DUMP);
}

}  // namespace launcher
