#include "SceneGenerator.h"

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

// Wall from footprint corner a to the next corner b: bottom a, bottom b, top b, top a, bottom a.
// With the footprint counter-clockwise from above, these vertices turn counter-clockwise seen from
// outside, so the voted normal points out of the box.
std::vector<double> wall(const Footprint& f, int a, double height) {
  int b = (a + 1) % 4;
  std::vector<double> p;
  p.reserve(15);
  addVertex(p, f.x[a], f.y[a], 0);
  addVertex(p, f.x[b], f.y[b], 0);
  addVertex(p, f.x[b], f.y[b], height);
  addVertex(p, f.x[a], f.y[a], height);
  addVertex(p, f.x[a], f.y[a], 0);
  return p;
}

// Counter-clockwise from above: the normal points up.
std::vector<double> horizontalSquare(const Footprint& f, double z) {
  std::vector<double> p;
  p.reserve(15);
  for (int k = 0; k < 4; ++k) addVertex(p, f.x[k], f.y[k], z);
  addVertex(p, f.x[0], f.y[0], z);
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
      for (int a = 0; a < 4; ++a) scene.buildings.push_back(wall(f, a, height));
      scene.buildings.push_back(horizontalSquare(f, height));
    }
  }

  // Ground tiles over all lots and streets, rows along x
  int tilesX = options.blocksX * options.groundTilesPerBlock;
  int tilesY = options.blocksY * options.groundTilesPerBlock;
  double tile = pitch / options.groundTilesPerBlock;
  scene.terrain.reserve(static_cast<std::size_t>(tilesX > 0 ? tilesX : 0) * (tilesY > 0 ? tilesY : 0));
  for (int j = 0; j < tilesY; ++j)
    for (int i = 0; i < tilesX; ++i)
      scene.terrain.push_back(horizontalSquare(rectangle(i * tile, j * tile, (i + 1) * tile, (j + 1) * tile), 0));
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
