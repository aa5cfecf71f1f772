#include "launcher/run/CommandLine.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

#include "launcher/Globals.h"
#include "launcher/Launcher.h"
#include "launcher/util/MemoryLimit.h"
#include "launcher/util/RunEnd.h"
#include "launcher/util/OutOfMemory.h"
#include "launcher/run/RunLog.h"

namespace launcher {

void readReceivers(RunSetup& s) {
  if (s.type == RECEIVER_POINT)
    s.receivers.push_back(Vector<double>(s.rxmin, s.rymin, s.rzmin));
  else if (s.type == RECEIVER_LIST)
    s.receivers = parseReceiverListFile(s.receiverFile.c_str());
  else if (s.type == RECEIVER_LINE)
    s.receivers = parseReceiverLineFile(s.receiverFile.c_str());
}

RunSetup readCommandLine(int argc, const char* const argv[]) {
  if (argc != kArgumentCount + 1) {
    std::cout << "wrong number of arguments, requires exactly 28" << std::endl;
    exit(42);
  }
  RunSetup s;
  s.buildingsPolygons = argv[1];
  s.terrainPolygons = argv[2];
  s.buildingsEdges = argv[3];
  s.terrainEdges = argv[4];
  s.rayfolder = argv[5];
  s.typeString = argv[6];
  s.receiverFile = argv[7];

  // Receivers, before the run log exists
  MemoryPhase phase("the receiver list");
  if (parseType(s.typeString.c_str(), s.rxmin, s.rymin, s.rzmin, s.rxmax, s.rymax, s.rzmax, s.sx, s.sy, s.sz, s.type) !=
      0)
    endRun(1, RunFailure::INVALID_INPUT);
  readReceivers(s);

  // Transmitter and run parameters; arguments 8 to 12 are not read
  s.transmitter = Vector<double>(atof(argv[13]), atof(argv[14]), atof(argv[15]));
  RAY_NUM = atoi(argv[16]);
  MAX_ITERATIONS = atoi(argv[17]);
  RECEIVE_THRESHOLD = atof(argv[18]);
  DIFFRACTION_THRESHOLD = atof(argv[19]);
  REFLECTION_PART = atof(argv[20]);
  WAVELENGTH = atof(argv[21]);
  INTERFERENCE = atoi(argv[22]) == 1;
  MAX_RANGE = atof(argv[23]);
  SAVERAYS = atoi(argv[24]) == 1;
  DEBUG = atoi(argv[25]) > 4;
  DEAD_DISTANCE = atof(argv[26]);
  SCATTERING_PART = atof(argv[27]);
  TIMEOUT = atof(argv[28]);
  return s;
}

namespace {

void rejectStep(const char* name, double step) {
  RUNLOG(WARNING) << "Receiver grid step " << name << " = " << step
                  << " never lets the evaluation end; it must be greater than 0 and move the coordinate";
  endRun(1, RunFailure::INVALID_INPUT);
}

// A step that the loop over [lo, hi] uses must move its coordinate.
void checkStep(bool loopRuns, const char* name, double step, double lo, double hi) {
  if (loopRuns && !stepAdvances(step, lo, hi)) rejectStep(name, step);
}

}  // namespace

void checkRunSetup(const RunSetup& s) {
  if (s.buildingsPolygons.find("tmp/") == std::string::npos) {
    RUNLOG(WARNING) << "Building polygon file " << s.buildingsPolygons
                    << " must lie in a run folder below a folder named tmp (tmp/RUN/...)";
    endRun(1, RunFailure::INVALID_INPUT);
  }
  // A loop runs when its lower bound is not above its upper bound and every loop around it runs.
  if (s.type == RECEIVER_GRID_2D) {
    bool yRuns = s.rymin <= s.rymax;
    checkStep(yRuns, "sy", s.sy, s.rymin, s.rymax);
    checkStep(yRuns && s.rxmin <= s.rxmax, "sx", s.sx, s.rxmin, s.rxmax);
  } else if (s.type == RECEIVER_GRID_3D) {
    bool zRuns = s.rzmin <= s.rzmax;
    bool yRuns = zRuns && s.rymin <= s.rymax;
    checkStep(zRuns, "sz", s.sz, s.rzmin, s.rzmax);
    checkStep(yRuns, "sy", s.sy, s.rymin, s.rymax);
    checkStep(yRuns && s.rxmin <= s.rxmax, "sx", s.sx, s.rxmin, s.rxmax);
  }
  checkRunMemory(s);
}

namespace {

// How often `for (v = lo; v <= hi; v = step + v)` runs, about (the rounding of the sums aside).
double loopCount(double lo, double hi, double step) { return lo <= hi ? std::floor((hi - lo) / step) + 1 : 0; }

[[noreturn]] void rejectTooLarge(const std::string& what, double bytes, double available) {
  RUNLOG(WARNING) << tooLargeMessage(what, bytes, available);
  endRun(1, RunFailure::OUT_OF_MEMORY);
}

void reportOutOfMemory(const std::string& message) { RUNLOG(WARNING) << message; }

}  // namespace

void checkRunMemory(const RunSetup& s) {
  double available = availableMemory();
  // The fan's rays as launch_rays makes them: rows of directions times directions per row
  double half = RAY_NUM / 2.0;
  double fan = half >= 0 ? std::floor(2 * std::sqrt(half)) * std::floor(std::sqrt(half)) : 0;
  double fanBytes = fan * static_cast<double>(sizeof(Ray));
  if (fanBytes > available)
    rejectTooLarge("The initial fan of " + countText(fan) + " rays (RAY_NUM " + std::to_string(RAY_NUM) + ")", fanBytes,
                   available);
  // The receiver grids (the checks above let every loop that runs end)
  double points = 0;
  if (s.type == RECEIVER_GRID_2D)
    points = loopCount(s.rymin, s.rymax, s.sy) * loopCount(s.rxmin, s.rxmax, s.sx);
  else if (s.type == RECEIVER_GRID_3D)
    points = loopCount(s.rzmin, s.rzmax, s.sz) * loopCount(s.rymin, s.rymax, s.sy) * loopCount(s.rxmin, s.rxmax, s.sx);
  if (points * kBytesPerReceiver > available)
    rejectTooLarge("The receiver grid of " + countText(points) + " points", points * kBytesPerReceiver, available);
}

int runGuardingMemory(int (*run)(int, char*[]), int argc, char* argv[]) {
  return runGuardingMemory("the propagation (the ray list and the scene index)", reportOutOfMemory,
                           [&] { return run(argc, argv); });
}

}  // namespace launcher
