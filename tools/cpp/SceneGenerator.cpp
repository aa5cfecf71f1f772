#include "SceneGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace launcher {

namespace {

// splitmix64: a small generator of our own, so that making a scene never touches the rand()
// sequence of a simulation in the same process.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1) with 53 random bits.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

 private:
  std::uint64_t state_;
};

// Down to a multiple of 1/4, exact in binary.
double quarter(double v) { return std::floor(v * 4) / 4; }

void addVertex(std::vector<double>& polygon, double x, double y, double z) {
  polygon.push_back(x);
  polygon.push_back(y);
  polygon.push_back(z);
}

// The footprint corners in counter-clockwise order seen from above.
struct Footprint {
  double x[4], y[4];
};

// Length of the ground's waves along x and y.
constexpr double kGroundWave = 240;

// Where the city's points go: turned about the centre, on the rolling ground.
struct Placement {
  double cx = 0, cy = 0, c = 1, s = 0, slope = 0, tile = 1;
  bool turned = false;

  // The ground's height is a wave along x plus a wave of half the height along y, taken at the tile
  // corners and linear in between: each tile is then planar (a sum of a function of x and one of y
  // has no twist), and neighbouring tiles meet at their sides. Heights run from 0 to 3 * amplitude.
  double wave(double t, double phase) const {
    const double amplitude = slope * kGroundWave / (2 * 3.141592653589793);
    return amplitude * (1 + std::sin(2 * 3.141592653589793 * t / kGroundWave + phase));
  }
  double linear(double t, double phase) const {
    const double t0 = std::floor(t / tile) * tile, f = (t - t0) / tile;
    return wave(t0, phase) * (1 - f) + wave(t0 + tile, phase) * f;
  }
  double ground(double x, double y) const { return slope == 0 ? 0 : linear(x, 0) + 0.5 * linear(y, 1); }
  void place(double& x, double& y) const {
    if (!turned) return;
    double dx = x - cx, dy = y - cy;
    x = cx + c * dx - s * dy;
    y = cy + s * dx + c * dy;
  }
  void add(std::vector<double>& polygon, double x, double y, double z) const {
    place(x, y);
    addVertex(polygon, x, y, z);
  }
};

// Wall from footprint corner a to the next corner b up to `top`: bottom a, bottom b, top b, top a,
// bottom a. With the footprint counter-clockwise from above, these vertices turn counter-clockwise
// seen from outside, so the voted normal points out of the box.
std::vector<double> wall(const Placement& at, const Footprint& f, int a, double top) {
  int b = (a + 1) % 4;
  std::vector<double> p;
  p.reserve(15);
  at.add(p, f.x[a], f.y[a], at.ground(f.x[a], f.y[a]));
  at.add(p, f.x[b], f.y[b], at.ground(f.x[b], f.y[b]));
  at.add(p, f.x[b], f.y[b], top);
  at.add(p, f.x[a], f.y[a], top);
  at.add(p, f.x[a], f.y[a], at.ground(f.x[a], f.y[a]));
  return p;
}

// Counter-clockwise from above: the normal points up. At the height `z`, or on the ground.
std::vector<double> square(const Placement& at, const Footprint& f, const double* z) {
  std::vector<double> p;
  p.reserve(15);
  for (int k = 0; k < 5; ++k) at.add(p, f.x[k % 4], f.y[k % 4], z ? *z : at.ground(f.x[k % 4], f.y[k % 4]));
  return p;
}

Footprint rectangle(double x0, double y0, double x1, double y1) {
  return Footprint{{x0, x1, x1, x0}, {y0, y0, y1, y1}};
}

}  // namespace

std::size_t cityPolygonCount(const CityOptions& options) {
  std::size_t lots = static_cast<std::size_t>(options.blocksX) * static_cast<std::size_t>(options.blocksY);
  std::size_t tilesPerLot =
      static_cast<std::size_t>(options.groundTilesPerBlock) * static_cast<std::size_t>(options.groundTilesPerBlock);
  return lots * (5 + tilesPerLot);
}

GeneratedScene generateCity(const CityOptions& options) {
  SplitMix64 random(options.seed);
  GeneratedScene scene;
  scene.buildings.reserve(static_cast<std::size_t>(options.blocksX) * options.blocksY * 5);
  double pitch = options.blockSize + options.streetWidth;
  Placement at;
  at.slope = options.groundSlope;
  at.tile = pitch / options.groundTilesPerBlock;
  if (options.turnDegrees != 0) {
    double angle = options.turnDegrees * 3.141592653589793 / 180;
    at.turned = true;
    at.c = std::cos(angle);
    at.s = std::sin(angle);
    at.cx = options.blocksX * pitch / 2;
    at.cy = options.blocksY * pitch / 2;
  }

  // Buildings, lot by lot, rows along x
  for (int j = 0; j < options.blocksY; ++j) {
    for (int i = 0; i < options.blocksX; ++i) {
      double width = quarter(options.blockSize * (0.5 + 0.5 * random.uniform()));
      double depth = quarter(options.blockSize * (0.5 + 0.5 * random.uniform()));
      double x0 = quarter(i * pitch + options.streetWidth / 2 + (options.blockSize - width) * random.uniform());
      double y0 = quarter(j * pitch + options.streetWidth / 2 + (options.blockSize - depth) * random.uniform());
      double height = quarter(options.minHeight + (options.maxHeight - options.minHeight) * random.uniform());
      if (height <= 0) height = 1;
      Footprint f = rectangle(x0, y0, x0 + width, y0 + depth);
      double base = 0;
      for (int k = 0; k < 4; ++k) base = std::max(base, at.ground(f.x[k], f.y[k]));
      double top = base + height;
      for (int a = 0; a < 4; ++a) scene.buildings.push_back(wall(at, f, a, top));
      scene.buildings.push_back(square(at, f, &top));
    }
  }

  // Ground tiles over all lots and streets, rows along x
  int tilesX = options.blocksX * options.groundTilesPerBlock;
  int tilesY = options.blocksY * options.groundTilesPerBlock;
  double tile = pitch / options.groundTilesPerBlock;
  scene.terrain.reserve(static_cast<std::size_t>(tilesX > 0 ? tilesX : 0) * (tilesY > 0 ? tilesY : 0));
  for (int j = 0; j < tilesY; ++j)
    for (int i = 0; i < tilesX; ++i)
      scene.terrain.push_back(square(at, rectangle(i * tile, j * tile, (i + 1) * tile, (j + 1) * tile), nullptr));
  return scene;
}

CityOptions cityOfSize(std::size_t polygons, unsigned seed) {
  // Nearly square cities (sides within about 3:2) with one to three ground tiles per lot side.
  // The coarsest ground that comes within 1% of the target wins (fewer polygons for rays to
  // test); failing that, the closest count.
  double target = static_cast<double>(polygons);
  CityOptions closest;
  closest.seed = seed;
  closest.blocksX = closest.blocksY = 1;
  double closestError = std::fabs(static_cast<double>(cityPolygonCount(closest)) - target);
  for (int g = 1; g <= 3; ++g) {
    double perLot = 5.0 + g * g;
    int limit = static_cast<int>(std::sqrt(target / perLot)) + 2;
    for (int bx = 1; bx <= limit; ++bx) {
      for (int by = bx; by <= bx + bx / 2 + 1; ++by) {
        CityOptions o = closest;
        o.blocksX = by;  // the longer side along x
        o.blocksY = bx;
        o.groundTilesPerBlock = g;
        double error = std::fabs(static_cast<double>(cityPolygonCount(o)) - target);
        if (error < closestError) {
          closest = o;
          closestError = error;
        }
      }
    }
    if (closestError <= 0.01 * target) return closest;
  }
  return closest;
}

}  // namespace launcher
