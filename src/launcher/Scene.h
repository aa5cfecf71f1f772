#pragma once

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

// Fills the per-polygon planes.
void preparePlanes(Scene& scene);

}  // namespace launcher
