#pragma once

#include <string>
#include <vector>

#include "launcher/GeometryHelper.h"

namespace launcher {

// The scene of a run, read once and unchanged afterwards: building entries first, terrain after.
struct Scene {
  std::vector<std::vector<double>> polygons;
  std::vector<std::vector<double>> edges;
  // Per polygon of at least three vertices, its plane as the intersection test computes it.
  std::vector<PolygonPlane> planes;
};

// Reads the four scene files in the order building polygons, terrain polygons, building edges,
// terrain edges. Empty and blank edge lines are dropped; an edge line of 1 to 11 values ends the run with a
// warning naming the file and the line (status 1).
Scene readScene(const std::string& buildingsPolygons, const std::string& terrainPolygons,
                const std::string& buildingsEdges, const std::string& terrainEdges);

// Fills the per-polygon planes.
void preparePlanes(Scene& scene);

}  // namespace launcher
