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

}  // namespace launcher
