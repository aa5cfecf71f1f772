#pragma once

#include <string>
#include <vector>

#include "launcher/Vector.h"

namespace launcher {

// What start-up reads from the command line and hands to the later phases of the run.
struct RunSetup {
  std::string buildingsPolygons, terrainPolygons, buildingsEdges, terrainEdges;
  std::string rayfolder, typeString, receiverFile;
  Vector<double> transmitter;
  int type = 0;
  double rxmin = 0, rymin = 0, rzmin = 0, rxmax = 0, rymax = 0, rzmax = 0;
  double sx = 0, sy = 0, sz = 0;
  std::vector<Vector<double>> receivers;  // types 0, 1 and 4; the grids are walked point by point
  std::string identifier;
};

constexpr int kArgumentCount = 28;

// Checks the argument count (status 42), copies the file names, reads the receiver description
// and the receiver files (status 1 on failure), sets the transmitter and the global run
// parameters. Nothing is written to disk.
RunSetup readCommandLine(int argc, const char* const argv[]);

// Rejects, before anything is written, what would make the run write nowhere or never end: a
// building path outside a "tmp/" folder, a grid step of 0 or less on an axis whose loop runs.
void checkRunSetup(const RunSetup& setup);

// Derives the run identifier, configures the run log and writes its start-up record.
void startRunLog(RunSetup& setup);

}  // namespace launcher
