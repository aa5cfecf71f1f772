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
  int groundTilesPerBlock = 1;  // ground tiles along each side of one lot
  // The city turned about its centre by this angle (degrees, counter-clockwise seen from above),
  // on rolling ground: waves 240 long along x and y (before the turn), as steep as `groundSlope`
  // along x and half that along y, from 0 up to 3 * groundSlope * 240 / (2 pi), each ground tile
  // planar. Buildings then stand on the ground: each wall from the ground under its corners up to
  // the roof, which lies `height` above the highest corner of the footprint.
  double turnDegrees = 0;
  double groundSlope = 0;
};

struct GeneratedScene {
  std::vector<std::vector<double>> buildings;  // walls and roofs
  std::vector<std::vector<double>> terrain;    // ground tiles
};

// Lot (i, j) spans [i, i + 1] x [j, j + 1] times blockSize + streetWidth; its building stands
// inside it with at least half a street on every side, so no two buildings touch. Per building
// come its four walls (south, east, north, west) and then its roof. Unturned on flat ground, every
// coordinate is a multiple of 1/4 (tile corners excepted), so the files print short and read back
// exactly.
GeneratedScene generateCity(const CityOptions& options);

// Polygons that generateCity makes for these options: five per building plus the ground tiles.
std::size_t cityPolygonCount(const CityOptions& options);

// Options for a city of about `polygons` polygons in all (buildings and ground).
CityOptions cityOfSize(std::size_t polygons, unsigned seed);

}  // namespace launcher
