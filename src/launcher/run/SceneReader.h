#pragma once

#include <string>

#include "launcher/Scene.h"
#include "launcher/run/RunSetup.h"

namespace launcher {

// Reads the four scene files in the order building polygons, terrain polygons, building edges,
// terrain edges. Empty and blank edge lines are dropped; an edge line of 1 to 11 values ends the run with a
// warning naming the file and the line (status 1).
Scene readScene(const std::string& buildingsPolygons, const std::string& terrainPolygons,
                const std::string& buildingsEdges, const std::string& terrainEdges);
// The four scene files the command line named.
Scene readScene(const RunSetup& setup);

}  // namespace launcher
