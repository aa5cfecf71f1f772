#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/channel/Vec3.h"

namespace launcher::channel {

// The cells of a map: nx × ny squares of side `cell` from (x0, y0); cell (i, j) has its centre at
// (x0 + (i + 0.5)·cell, y0 + (j + 0.5)·cell) and the index j·nx + i.
struct MapGrid {
  double x0 = 0, y0 = 0, cell = 1;
  int nx = 0, ny = 0;
  std::size_t cells() const { return static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny); }
  double centreX(int i) const { return x0 + (i + 0.5) * cell; }
  double centreY(int j) const { return y0 + (j + 0.5) * cell; }
};

// The grid of `map_grid = [x0, y0, x1, y1, cell]`: as many whole cells as fit from (x0, y0) towards
// (x1, y1), at least one per axis; false with *error on a malformed grid.
bool makeMapGrid(const std::vector<double>& mapGrid, MapGrid* out, std::string* error);

// The measurement surface: one horizontal square patch per cell at height z[cell] (NaN: the cell
// has no surface, e.g. no terrain under its centre). `flat` when every patch has the same height.
struct MapSurface {
  MapGrid grid;
  std::vector<double> z;
  bool flat = true;
  double zMin = 0, zMax = 0;  // over the cells with a surface
};

// A horizontal plane at `height` over the whole grid.
MapSurface planeSurface(const MapGrid& grid, double height);

// The height of the highest of `polygons` (coordinate lists x y z ...) under (x, y), NaN when none
// is: the point inside the polygon's outline seen from above, the height on its plane.
double terrainHeight(const std::vector<std::vector<double>>& polygons, double x, double y);

// The patches `heightAboveGround` above the terrain polygons' height under each cell centre.
MapSurface terrainSurface(const MapGrid& grid, double heightAboveGround,
                          const std::vector<std::vector<double>>& terrainPolygons);

// One crossing of a ray with a cell's patch: the ray's single-ray estimate of the cell's path gain,
// y = g·λ²/(4π·A·|cos θ|) (g: the ray's power gain, A: the cell's area, θ: the angle between the
// ray and the vertical). The map's value of a cell is the sum of y over all crossings divided by
// the number of rays launched (docs/maps.md derives it).
struct MapContribution {
  std::uint32_t cell;
  double value;
};

// Appends the contributions of the straight segment from `from` to `to` to every patch it crosses.
// `gain` is the ray's power gain on this segment: the power its tube carries, as a share of what an
// isotropic transmitter puts into the tube's solid angle (1 in free space with isotropic antennas),
// times the receive antenna's gain towards the ray's arrival. A patch at height h is crossed where
// the segment passes from z < h to z >= h or back, so a path that ends one segment on the patch and
// starts the next there counts once.
void segmentContributions(const MapSurface& surface, const Vec3& from, const Vec3& to, double gain,
                          double wavelength, std::vector<MapContribution>& out);

// A cell's estimate: path gain in dB (NaN without a ray), rays, standard error in dB (NaN without a ray).
struct CellEstimate {
  double pathGainDb;
  std::int64_t rays;
  double stdErrorDb;
};

// The accumulators of a map over the rays launched so far (any number of rounds). Per cell: the
// number of distinct rays that crossed it, and the sum and the sum of squares of their single-ray
// estimates (one per ray: a ray that crosses a cell twice adds the sum of its two crossings), kept
// as exact fixed-point integers so that the result does not depend on the order in which rays are
// added, nor on the threads that add them.
class RadioMap {
 public:
  RadioMap(MapSurface surface, double wavelength);

  const MapSurface& surface() const { return surface_; }
  std::int64_t raysLaunched() const { return raysLaunched_; }

  // Adds the crossings of one launched ray; may be called from several threads at once. Empties
  // `crossings`.
  void addRay(std::vector<MapContribution>& crossings);
  // Counts rays launched (those that crossed no cell included); not concurrent with estimate().
  void addLaunched(std::int64_t rays) { raysLaunched_ += rays; }

  // The estimate of cell `index`: the mean of the single-ray estimates over all launched rays
  // (zero for the rays that missed it); the standard error of that mean, relative to it, in dB by
  // the delta method (10/ln 10 · SE/mean).
  CellEstimate estimate(std::size_t index) const;
  // Rays that crossed cell `index`.
  std::int64_t cellRays(std::size_t index) const { return static_cast<std::int64_t>(accumulators_[index].rays); }

  // The cells with at least one ray, and the share of them whose standard error is at most precisionDb.
  std::size_t cellsWithEnergy() const;
  double shareWithin(double precisionDb) const;
  // The q-quantile (0..1) of the standard errors in dB of the cells with energy (0 when none).
  double stdErrorQuantile(double q) const;

  // Fixed-point layout: the sum of single-ray estimates in units of the free-space scale
  // λ²/(4πA) (kSumWords words, kSumFraction bits after the point), the sum of squares likewise.
  static constexpr int kSumWords = 3, kSumFraction = 96;
  static constexpr int kSquareWords = 4, kSquareFraction = 160;

 private:
  struct Accumulator {
    std::uint64_t rays = 0;
    std::uint64_t sum[kSumWords] = {};
    std::uint64_t squares[kSquareWords] = {};
  };
  MapSurface surface_;
  double scale_;  // λ²/(4πA)
  std::vector<Accumulator> accumulators_;
  std::int64_t raysLaunched_ = 0;
};

// Adds v >= 0 times 2^fraction, truncated to an integer, to the little-endian words (atomically
// word by word, carries included: concurrent adds give the exact total in any order). Bits beyond
// the last word are dropped.
void addFixedPoint(std::uint64_t* words, int count, int fraction, double v);
// The value of such words.
double fixedPointValue(const std::uint64_t* words, int count, int fraction);

// Settings of the precision rounds.
struct PrecisionSettings {
  double precisionDb = 0;      // 0: one round of firstRays
  double share = 0.95;         // of the cells with energy that must meet it
  std::int64_t firstRays = 0;  // the first round
  double growthLimit = 4;      // the rays after a round are at most this many times those before it
  std::int64_t maxRays = 2000000000;  // never more in all (ray indices are 32 bits)
};

// The rays of the next round after `raysSoFar` rays whose map has the share-quantile standard
// error `quantileDb`: enough for it to fall to precisionDb as the standard error falls with the
// square root of the rays (10 % more for safety), at least the first round's, at most
// growthLimit − 1 times the rays so far; 0 when the precision is met or no ray can be added.
std::int64_t nextRoundRays(const PrecisionSettings& settings, std::int64_t raysSoFar, double quantileDb,
                           double shareMet);

}  // namespace launcher::channel
