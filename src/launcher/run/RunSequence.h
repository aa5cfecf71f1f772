#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "launcher/Event.h"
#include "launcher/Ray.h"
#include "launcher/Scene.h"
#include "launcher/accel/IndexedPropagation.h"
#include "launcher/run/Coverage.h"
#include "launcher/run/RunSetup.h"

namespace launcher {

// The phases of a run, shared by the programs, the Python module and the benchmark.

// Start-up: reads the command line, checks the run (checkRunSetup), configures the run log and
// writes its start-up record while the worker threads start (`setUp` is called last, before the
// wait for them), then checks the outputs (checkRunOutputs with `pathsFile`). Ends the run with
// the status of the first check that fails.
RunSetup startRun(int argc, const char* const argv[], const std::string& pathsFile = "",
                  const std::function<void()>& setUp = nullptr);

// Rejects, before anything is computed or written but the run log (a warning, status 1): a missing coverage
// folder or, with SAVERAYS, a missing ray folder (named, with the rule that derived it where the
// building path holds more than one "tmp/"), and an output file that is one of the run's inputs.
// `pathsFile` (empty: none) is an output too, which must not be the coverage file or the ray dump.
void checkRunOutputs(const RunSetup& setup, const std::string& pathsFile = "");

// Rejects (a warning, status 1) an output that is the same file as one of the run's inputs (the
// scene files, the receiver file of types 1 and 4): the run would replace it.
void checkOutputsAreNotInputs(const RunSetup& setup, const std::vector<std::string>& outputs);

// Whether `path` holds "tmp/" more than once, so that the first one (the run-identifier rule)
// may not be the one its author meant.
bool holdsSeveralTmpFolders(const std::string& path);

enum class RunPhase { FAN, SCENE, PROPAGATION, COVERAGE, RAY_DUMP };

struct RunOptions {
  bool plain = false;              // the reference algorithms on one thread (the benchmark's --plain)
  bool kinds = false;              // keep the interaction kind of every ray beside the list
  IndexAfterRun indexAfter = IndexAfterRun::FREED;     // what becomes of the scene index
  ReceiverEvaluation evaluate = evaluateReceivers;      // the receivers' evaluation of writeRunFiles
  std::function<void(RunPhase)> after;                  // called at the end of each phase
};

// The rays of a run and the scene they were traced in.
struct TracedRun {
  std::vector<Ray> rays;
  Scene scene;
  std::vector<InteractionKind> kinds;  // with RunOptions::kinds
};

// Launches the initial fan, reads the scene files (building entries first) and traces the rays
// generation by generation; the time figures count from `starttime`.
TracedRun traceRun(const RunSetup& setup, std::time_t starttime, const RunOptions& options = {});

// Evaluates the receivers, writes the coverage file and the run times, then the ray dump when
// SAVERAYS is set.
void writeRunFiles(const RunSetup& setup, const TracedRun& run, std::time_t starttime, const RunOptions& options = {});

}  // namespace launcher
