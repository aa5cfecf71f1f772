#pragma once

#include <cstddef>
#include <vector>

namespace launcher {

// A deterministic city of box buildings on ground tiles, for examples, tests and benchmarks.
// Walls and roofs face outwards (their voted normals point away from the box), ground tiles face
// up; every outline is closed (its first vertex repeated at the end).
struct CityOptions {
  unsigned seed = 1;
  int blocksX = 4, blocksY = 4;  // buildings along x and y
  double blockSize = 30;         // largest footprint side of a building
  double streetWidth = 12;       // gap between neighbouring building lots
  double minHeight = 8, maxHeight = 40;
  int groundTilesPerBlock = 1;   // ground tiles along each side of one lot
};

struct GeneratedScene {
  std::vector<std::vector<double>> buildings;  // walls and roofs
  std::vector<std::vector<double>> terrain;    // ground tiles
};

GeneratedScene generateCity(const CityOptions& options);

// Options for a city of about `polygons` polygons in all (buildings and ground).
CityOptions cityOfSize(std::size_t polygons, unsigned seed);

}  // namespace launcher
