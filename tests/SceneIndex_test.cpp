#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SceneGenerator.h"
#include "TestSupport.h"
#include "launcher/Event.h"
#include "launcher/Globals.h"
#include "launcher/Launcher.h"
#include "launcher/Scene.h"
#include "launcher/accel/IndexedPropagation.h"
#include "launcher/accel/SceneIndex.h"
#include "launcher/run/Propagation.h"

namespace launcher {
namespace {

using Polygon = std::vector<double>;

using test::sameBits;
using test::sceneOf;

void setSearchParams() {
  DEBUG = true;  // the crossing count's debug messages are compared too
  EPSILON = 1e-6;
  WAVELENGTH = 0.125;
  DIFFRACTION_THRESHOLD = 0;
  REFLECTION_PART = 1;
  SCATTERING_PART = 0;
  DEAD_DISTANCE = 0.5;
  TIMEOUT = 1e9;
}

// The surface events of the plain search and of the index for every ray, with the log messages of
// each pass; returns how many rays the plain search reports hit.
int expectSameSurfaceEvents(const Scene& scene, const std::vector<Ray>& rays) {
  std::vector<Event> plain(rays.size()), indexed(rays.size());
  std::vector<std::string> plainLog, indexedLog;
  {
    test::LogCapture log;
    for (std::size_t i = 0; i < rays.size(); ++i) findSurfaceEvent(rays[i], scene, plain[i]);
    plainLog = log.messages();
  }
  {
    SceneIndex index(scene);
    test::LogCapture log;
    std::vector<SearchMessage> messages;
    for (std::size_t i = 0; i < rays.size(); ++i) {
      index.findSurfaceEvent(rays[i], indexed[i], messages);
      emitSearchMessages(messages);
    }
    indexedLog = log.messages();
  }
  int hits = 0;
  for (std::size_t i = 0; i < rays.size(); ++i) {
    SCOPED_TRACE("ray " + std::to_string(i) + " from " + rays[i].origin.toString() + " along " +
                 rays[i].direction.toString());
    EXPECT_EQ(plain[i].type, indexed[i].type);
    EXPECT_TRUE(sameBits(plain[i].distance, indexed[i].distance));
    EXPECT_TRUE(sameBits(plain[i].normal, indexed[i].normal));
    if (plain[i].type == EVENT_SURFACE) ++hits;
  }
  EXPECT_EQ(plainLog, indexedLog);
  return hits;
}

Ray rayAt(double x, double y, double z, double dz) {
  return test::activeRay(Vector<double>(x, y, z), Vector<double>(0, 0, dz), 1);
}

Polygon square(double x0, double y0, double x1, double y1, double z, bool up) {
  if (up) return {x0, y0, z, x1, y0, z, x1, y1, z, x0, y1, z, x0, y0, z};
  return {x0, y0, z, x0, y1, z, x1, y1, z, x1, y0, z, x0, y0, z};
}

// ---- Vertical rays ------------------------------------------------------------------------------

// Rays along (0, 0, +-1) meet every plane at their own x and y, so their segment to the far point
// can run exactly through a vertex, which the crossing count then counts twice.
struct VerticalCase {
  const char* name;
  std::vector<Polygon> polygons;
  std::vector<Ray> rays;
  int plainHits;  // what the plain search reports, hits outside outlines and misses inside included
};

void PrintTo(const VerticalCase& c, std::ostream* os) { *os << c.name; }

class SceneIndexVertical : public testing::TestWithParam<VerticalCase> {};

TEST_P(SceneIndexVertical, FindsWhatThePlainSearchFinds) {
  test::RunParametersGuard guard;
  setSearchParams();
  const VerticalCase& c = GetParam();
  EXPECT_EQ(expectSameSurfaceEvents(sceneOf(c.polygons), c.rays), c.plainHits);
}

const Polygon kTriangleUp = {0, 0, 10, 10, 0, 10, 0, 10, 10, 0, 0, 10};    // faces rays going down
const Polygon kTriangleDown = {0, 0, 10, 0, 10, 10, 10, 0, 10, 0, 0, 10};  // faces rays going up

std::vector<Ray> diagonalColumn(double z, double dz) {
  std::vector<Ray> rays;
  for (double t : {-5.0, -0.5, 0.0, 2.0, 5.0, 7.5, 10.0, 15.0}) rays.push_back(rayAt(t, t, z, dz));
  rays.push_back(rayAt(3, 7, z, dz));  // off the diagonal: an ordinary hit
  return rays;
}

INSTANTIATE_TEST_SUITE_P(
    Columns, SceneIndexVertical,
    testing::Values(
        // (-5, -5) runs to the far point through the corner (0, 0), counted twice, and then across
        // the long side: reported hit, 7 away from the triangle.
        VerticalCase{"TriangleFacingUpRays", {kTriangleDown}, {rayAt(-5, -5, 1, 1), rayAt(2, 2, 1, 1)}, 2},
        VerticalCase{"TriangleFacingDownRays", {kTriangleUp}, {rayAt(-5, -5, 20, -1), rayAt(2, 2, 20, -1)}, 2},
        VerticalCase{"TriangleInBothOrientations",
                     {kTriangleUp, kTriangleDown},
                     {rayAt(-5, -5, 1, 1), rayAt(-5, -5, 20, -1), rayAt(-5, -5, 10, 1), rayAt(-5, -5, 10, -1)},
                     2},
        // Segments from the diagonal pass the corners (0, 0) and (10, 10), each counted twice, so
        // the whole diagonal is missed, the centre included.
        VerticalCase{"SquareCeilingOverTheDiagonal", {square(0, 0, 10, 10, 10, false)}, diagonalColumn(1, 1), 1},
        VerticalCase{"SquareFloorUnderTheDiagonal", {square(0, 0, 10, 10, 0, true)}, diagonalColumn(5, -1), 1},
        // A triangle that the first projection cannot count from the column: its side from (0, -2)
        // to (3, 1) runs parallel to the segment to the far point, so the second projection
        // decides, at the height where the ray meets the plane.
        VerticalCase{"SideParallelToTheSegment",
                     {{0, -2, 0, 3, 1, 1, -3, 4, 2, 0, -2, 0}},
                     {rayAt(1, 1, -5, 1), rayAt(1, 1, 5, -1), rayAt(-1, -1, 5, -1), rayAt(-1, -1, -5, 1)},
                     1}),
    [](const testing::TestParamInfo<VerticalCase>& info) { return std::string(info.param.name); });

// Ground tiles of a square city under a centred transmitter below a canopy: the fan's vertical rays
// come back down from the canopy at the transmitter's x and y, on the diagonal through the tile
// corners.
TEST(SceneIndexVerticalRun, CityUnderACanopyGivesThePlainRunAtEveryThreadCount) {
  test::RunParametersGuard guard;
  test::ThreadCountGuard threadCount;
  setSearchParams();
  CityOptions options;
  options.blocksX = options.blocksY = 4;
  options.groundTilesPerBlock = 2;
  GeneratedScene city = generateCity(options);
  const double centre = 2 * (options.blockSize + options.streetWidth);
  std::vector<Polygon> polygons = city.buildings;
  polygons.insert(polygons.end(), city.terrain.begin(), city.terrain.end());
  polygons.push_back(square(-13, -7, 301, 290, 80, false));  // canopy facing down
  polygons.push_back(kTriangleDown);
  Scene scene = sceneOf(polygons);

  for (const Vector<double>& tx : {Vector<double>(centre, centre, 30), Vector<double>(-5, -5, 1)}) {
    RAY_NUM = 1000;
    MAX_ITERATIONS = 4;
    auto run = [&](bool indexed, std::vector<std::string>& log) {
      test::LogCapture capture;
      srand(42);
      std::vector<Ray> rays;
      launch_rays(&rays, tx, 1.0, false, Vector<double>(), false, Vector<double>(), 0, 0, -1, RAY_NUM);
      if (indexed)
        propagateIndexed(rays, scene, std::time(nullptr));
      else
        propagate(rays, scene, std::time(nullptr));
      rays.push_back(Ray(rand(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));  // the random sequence advanced alike
      log = capture.messages();
      return rays;
    };
    std::vector<std::string> plainLog;
    std::vector<Ray> plain = run(false, plainLog);
    // Vertical rays are traced at the transmitter's x and y: down to the ground from the canopy,
    // or up to the triangle 7 away.
    int tracedAtColumn = 0;
    for (const Ray& r : plain)
      if (r.status == RAY_TRACED && r.origin.x == tx.x && r.origin.y == tx.y && r.direction.x == 0 &&
          r.direction.y == 0)
        ++tracedAtColumn;
    EXPECT_GT(tracedAtColumn, 0) << tx.toString();
    for (int threads : {1, 2, 8}) {
      threadCount.set(threads);
      std::vector<std::string> log;
      std::vector<Ray> fast = run(true, log);
      SCOPED_TRACE("threads " + std::to_string(threads) + ", transmitter " + tx.toString());
      test::expectSameRays(plain, fast);
      EXPECT_EQ(plainLog, log);
    }
  }
}

}  // namespace
}  // namespace launcher
