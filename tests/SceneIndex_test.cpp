#include <cmath>
#include <cstdint>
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

// A whole run from `tx` (the fan, then MAX_ITERATIONS generations), with the log and one draw of
// the random sequence afterwards appended as a ray.
std::vector<Ray> wholeRun(const Scene& scene, const Vector<double>& tx, bool indexed, std::vector<std::string>& log) {
  test::LogCapture capture;
  srand(42);
  std::vector<Ray> rays;
  launch_rays(&rays, tx, 1.0, false, Vector<double>(), false, Vector<double>(), 0, 0, -1, RAY_NUM);
  if (indexed)
    propagateIndexed(rays, scene, std::time(nullptr));
  else
    propagate(rays, scene, std::time(nullptr));
  rays.push_back(Ray(rand(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  log = capture.messages();
  return rays;
}

// The plain run, after checking that the indexed run gives it bit for bit at 1, 2 and 8 threads.
std::vector<Ray> expectSameRunAtEveryThreadCount(const Scene& scene, const Vector<double>& tx) {
  test::ThreadCountGuard threadCount;
  std::vector<std::string> plainLog;
  std::vector<Ray> plain = wholeRun(scene, tx, false, plainLog);
  for (int threads : {1, 2, 8}) {
    threadCount.set(threads);
    std::vector<std::string> log;
    std::vector<Ray> fast = wholeRun(scene, tx, true, log);
    SCOPED_TRACE("threads " + std::to_string(threads) + ", transmitter " + tx.toString());
    test::expectSameRays(plain, fast);
    EXPECT_EQ(plainLog, log);
  }
  return plain;
}

// Ground tiles of a square city under a centred transmitter below a canopy: the fan's vertical rays
// come back down from the canopy at the transmitter's x and y, on the diagonal through the tile
// corners.
TEST(SceneIndexVerticalRun, CityUnderACanopyGivesThePlainRunAtEveryThreadCount) {
  test::RunParametersGuard guard;
  setSearchParams();
  CityOptions options;
  options.blocksX = options.blocksY = 11;  // enough polygons for the columns to be scanned on all cores
  options.groundTilesPerBlock = 2;
  GeneratedScene city = generateCity(options);
  const double centre = 5 * (options.blockSize + options.streetWidth);  // a corner of four blocks
  std::vector<Polygon> polygons = city.buildings;
  polygons.insert(polygons.end(), city.terrain.begin(), city.terrain.end());
  polygons.push_back(square(-13, -7, 301, 290, 80, false));  // canopy facing down
  polygons.push_back(kTriangleDown);
  Scene scene = sceneOf(polygons);
  ASSERT_GT(scene.polygons.size(), 1000u);
  RAY_NUM = 1000;
  MAX_ITERATIONS = 4;
  for (const Vector<double>& tx : {Vector<double>(centre, centre, 30), Vector<double>(-5, -5, 1)}) {
    std::vector<Ray> plain = expectSameRunAtEveryThreadCount(scene, tx);
    // Vertical rays are traced at the transmitter's x and y: down to the ground from the canopy,
    // or up to the triangle 7 away.
    int tracedAtColumn = 0;
    for (const Ray& r : plain)
      if (r.status == RAY_TRACED && r.origin.x == tx.x && r.origin.y == tx.y && r.direction.x == 0 &&
          r.direction.y == 0)
        ++tracedAtColumn;
    EXPECT_GT(tracedAtColumn, 0) << tx.toString();
  }
}

}  // namespace
}  // namespace launcher

namespace launcher {
namespace {

// ---- Points where the first projection is unusable ------------------------------------------------

// A closed polygon: the corners (x, y) of a footprint turned by `degrees` about (cx, cy), at the
// heights `z(x, y)`, counter-clockwise from above.
template <class Height>
Polygon turned(std::vector<std::pair<double, double>> corners, double degrees, double cx, double cy, Height z) {
  const double c = std::cos(degrees * 3.141592653589793 / 180), s = std::sin(degrees * 3.141592653589793 / 180);
  Polygon p;
  corners.push_back(corners.front());
  for (auto [x, y] : corners) {
    double tx = cx + c * (x - cx) - s * (y - cy), ty = cy + s * (x - cx) + c * (y - cy);
    p.insert(p.end(), {tx, ty, z(tx, ty)});
  }
  return p;
}

// The point with first coordinate `i` (axis I) nearest to the line through the far point along
// the side from c to d in the projection (I, J) at which the count finds that side parallel to the
// segment to the far point; false when no point within a few units of rounding does.
bool parallelPoint(const Polygon& polygon, const double* c, const double* d, int I, int J, double i, int K, double k,
                   double& j) {
  const double u = kFarPoint[I] - i;
  double target = kFarPoint[J] - u * (d[J] - c[J]) / (d[I] - c[I]);
  if (!std::isfinite(target)) return false;
  // target, then one step of rounding above and below it, two steps, ...
  double up = target, down = target;
  for (int step = 0; step < 200; ++step) {
    double& candidate = step % 2 ? down : up;
    if (step > 1) candidate = std::nextafter(candidate, step % 2 ? -INFINITY : INFINITY);
    double a[3];
    a[I] = i;
    a[J] = candidate;
    a[K] = k;
    if (countRayCrossings2D(Vector<double>(a[0], a[1], a[2]), kFarPoint, polygon, I, J) < 0) {
      j = candidate;
      return true;
    }
  }
  return false;
}

// A step of magnitude `size` towards zero from `v`: the step and its way back are exact.
double inward(double v, double size) { return v >= 0 ? size : -size; }

struct WedgeCase {
  const char* name;
  Polygon polygon;
  bool hitsFarOut;  // whether the plain search reports some of the points hit, far outside
};

void PrintTo(const WedgeCase& c, std::ostream* os) { *os << c.name; }

class SceneIndexWedge : public testing::TestWithParam<WedgeCase> {};

// Roofs, tiles and walls: for every side and every vertex's first coordinate, the points where the
// count finds the side parallel to the segment to the far point, and rays that meet the plane
// exactly there (their steps are exact in binary). The count goes on to the next projection there,
// which can report hits far outside the outline.
TEST_P(SceneIndexWedge, RaysAtPointsWhereAProjectionIsUnusableFindWhatThePlainSearchFinds) {
  test::RunParametersGuard guard;
  setSearchParams();
  const Polygon& polygon = GetParam().polygon;
  Scene scene = sceneOf({polygon});
  const Vector<double> normal = scene.planes[0].normal;  // faces rays with a positive product
  // Walls are counted in x-z, the rest in x-y first.
  const bool wall = normal.z == 0;
  const int I = 0, J = wall ? 2 : 1, K = wall ? 1 : 2;
  const std::size_t nv = polygon.size() / 3;
  double lo = INFINITY, hi = -INFINITY;
  for (std::size_t v = 0; v < nv; ++v) {
    lo = std::min(lo, polygon[3 * v + J]);
    hi = std::max(hi, polygon[3 * v + J]);
  }
  std::vector<Ray> rays;
  for (std::size_t k = 1; k < nv; ++k) {
    const double *c = &polygon[3 * (k - 1)], *d = &polygon[3 * k];
    if (c[I] == d[I]) continue;
    for (std::size_t v = 0; v + 1 < nv; ++v) {
      // On the plane: the third coordinate from the other two, then the point's own.
      const double i = polygon[3 * v + I];
      double j;
      if (!parallelPoint(polygon, c, d, I, J, i, K, 0, j)) continue;
      double kk = (scene.planes[0].d - normal[I] * i - normal[J] * j) / normal[K];
      if (!std::isfinite(kk)) continue;
      double p[3], q[3];
      p[I] = i;
      p[J] = j;
      p[K] = kk;
      Vector<double> point(p[0], p[1], p[2]);
      // The scene stays below the far point's coordinates (beyond them every projection can be
      // unusable at once).
      if (countRayCrossings2D(point, kFarPoint, polygon, I, J) >= 0 || !(j < kFarPoint[J]) || !(kk < kFarPoint[K]))
        continue;
      // A ray along the plane's normal axis plus exact steps: it meets the plane at the point
      // when the plane is axis-parallel (roofs, walls); elsewhere nearby.
      q[I] = inward(i, 0.5);
      q[J] = inward(j, 0.25);
      q[K] = normal[K] > 0 ? 4 : -4;  // facing the polygon
      Vector<double> step(q[0], q[1], q[2]);
      Vector<double> origin = point - step;
      rays.push_back(test::activeRay(origin, step / 4, 1));
    }
  }
  ASSERT_FALSE(rays.empty());
  EXPECT_EQ(SceneIndex(scene).fullyTestedPolygons(), 0u);  // bounded by boxes, many sides or not
  expectSameSurfaceEvents(scene, rays);
  // Hits reported far outside the outline, where only the boxes of the wedges reach
  std::vector<Event> events(rays.size());
  int far = 0;
  for (std::size_t r = 0; r < rays.size(); ++r) {
    Event e;
    findSurfaceEvent(rays[r], scene, e);
    Vector<double> at = rays[r].origin + rays[r].direction * e.distance;
    if (e.type == EVENT_SURFACE && (at[J] < lo - 1 || at[J] > hi + 1)) ++far;
  }
  EXPECT_EQ(far > 0, GetParam().hitsFarOut);
}

auto flat(double z) {
  return [z](double, double) { return z; };
}
double sloped(double x, double y) { return 0.03 * x + 0.015 * y; }
const std::vector<std::pair<double, double>> kFootprint = {{20, 30}, {44.5, 30}, {44.5, 47.25}, {20, 47.25}};
// Enough sides that the classification bounds the last projection's regions as a whole
std::vector<std::pair<double, double>> manySides() {
  std::vector<std::pair<double, double>> corners;
  for (int k = 0; k < 70; ++k)
    corners.push_back({30 + 15 * std::cos(k * 0.0897597901025655), 40 + 11 * std::sin(k * 0.0897597901025655)});
  return corners;
}
const std::vector<std::pair<double, double>> kPentagon = {{20, 30}, {40, 28}, {47, 41}, {33, 52}, {18, 44}};

// A wall from (x0, y0) to (x1, y1) on the sloped ground up to `top`, facing outwards to its right.
Polygon wall(double x0, double y0, double x1, double y1, double top) {
  return {x0, y0, sloped(x0, y0), x1, y1, sloped(x1, y1), x1, y1, top, x0, y0, top, x0, y0, sloped(x0, y0)};
}

INSTANTIATE_TEST_SUITE_P(
    Orientations, SceneIndexWedge,
    testing::Values(WedgeCase{"Roof17", turned(kFootprint, 17.3, 30, 40, flat(12.5)), true},
                    WedgeCase{"Roof30", turned(kFootprint, 30, 30, 40, flat(12.5)), true},
                    // sides at 45 degrees: the wedges pass beside the roof or beyond the far point
                    WedgeCase{"Roof45", turned(kFootprint, 45, 30, 40, flat(12.5)), false},
                    WedgeCase{"Roof117", turned(kFootprint, 117.7, 30, 40, flat(22.75)), true},
                    WedgeCase{"RoofPentagon", turned(kPentagon, 8.1, 30, 40, flat(12.5)), true},
                    WedgeCase{"RoofOfManySides", turned(manySides(), 3.7, 30, 40, flat(12.5)), true},
                    WedgeCase{"TileOfManySides", turned(manySides(), 3.7, 30, 40, sloped), false},
                    // the second projection of tiles and walls is not edge-on: it never reaches that far
                    WedgeCase{"Tile17", turned(kFootprint, 17.3, 30, 40, sloped), false},
                    WedgeCase{"Tile71", turned(kFootprint, 71.9, 30, 40, sloped), false},
                    WedgeCase{"Wall17", wall(20, 30, 43.4, 37.3, 31.5), false},
                    WedgeCase{"Wall54", wall(20, 30, 35.5, 51.1, 31.5), false}),
    [](const testing::TestParamInfo<WedgeCase>& info) { return std::string(info.param.name); });

// ---- Whole runs on scenes as users have them --------------------------------------------------------

// Footprints as an import writes them: convex outlines of five to seven corners, turned any way,
// coordinates to six decimals, extruded to walls (bottom a, bottom b, top b, top a) and a roof,
// on flat ground tiles of 25 m.
Scene importedLikeScene() {
  std::uint64_t state = 7;
  auto uniform = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) * 0x1.0p-53;
  };
  auto sixDecimals = [](double v) { return std::round(v * 1e6) / 1e6; };
  std::vector<Polygon> buildings, terrain;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      const double cx = 25 + 35 * i + 5 * uniform(), cy = 25 + 35 * j + 5 * uniform();
      const double radius = 8 + 6 * uniform(), turn = 6.283185307179586 * uniform(), top = 8 + 30 * uniform();
      const int corners = 5 + static_cast<int>(3 * uniform());
      std::vector<std::pair<double, double>> ring;
      for (int k = 0; k < corners; ++k) {
        double a = turn + 6.283185307179586 * (k + 0.3 * uniform()) / corners;
        ring.push_back({sixDecimals(cx + radius * std::cos(a)), sixDecimals(cy + radius * std::sin(a))});
      }
      Polygon roof;
      for (int k = 0; k <= corners; ++k) {
        auto [x0, y0] = ring[k % corners];
        auto [x1, y1] = ring[(k + 1) % corners];
        roof.insert(roof.end(), {x0, y0, top});
        if (k < corners) buildings.push_back({x0, y0, 0, x1, y1, 0, x1, y1, top, x0, y0, top, x0, y0, 0});
      }
      buildings.push_back(roof);
    }
  for (int j = 0; j < 7; ++j)
    for (int i = 0; i < 7; ++i) terrain.push_back(square(25 * i, 25 * j, 25 * (i + 1), 25 * (j + 1), 0, true));
  buildings.insert(buildings.end(), terrain.begin(), terrain.end());
  return sceneOf(buildings);
}

Scene cityScene(double turnDegrees, double slope) {
  CityOptions options;
  options.blocksX = options.blocksY = 4;
  options.groundTilesPerBlock = 2;
  options.turnDegrees = turnDegrees;
  options.groundSlope = slope;
  GeneratedScene city = generateCity(options);
  std::vector<Polygon> polygons = city.buildings;
  polygons.insert(polygons.end(), city.terrain.begin(), city.terrain.end());
  return sceneOf(polygons);
}

struct UsersScene {
  const char* name;
  Scene (*make)();
  Vector<double> transmitter;
};

void PrintTo(const UsersScene& c, std::ostream* os) { *os << c.name; }

class SceneIndexUsersScene : public testing::TestWithParam<UsersScene> {};

// Every closed polygon of three or more finite vertices gets boxes, and the runs give the plain
// run bit for bit: rays, the random sequence afterwards and the log.
TEST_P(SceneIndexUsersScene, NoPolygonTestedInFullAndThePlainRunAtEveryThreadCount) {
  test::RunParametersGuard guard;
  setSearchParams();
  REFLECTION_PART = 0.8;
  SCATTERING_PART = 0.2;
  RAY_NUM = 1500;
  MAX_ITERATIONS = 6;
  Scene scene = GetParam().make();
  SceneIndex index(scene);
  EXPECT_EQ(index.fullyTestedPolygons(), 0u);
  EXPECT_GE(index.hierarchyBoxes(), index.indexedPolygons());
  EXPECT_EQ(index.indexedPolygons(), scene.polygons.size());
  std::vector<Ray> plain = expectSameRunAtEveryThreadCount(scene, GetParam().transmitter);
  // the chains run on among the buildings
  int tracedAfterTwo = 0;
  for (const Ray& r : plain) tracedAfterTwo += r.status == RAY_TRACED && r.numReflections >= 2;
  EXPECT_GT(tracedAfterTwo, 100);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, SceneIndexUsersScene,
    testing::Values(UsersScene{"TurnedOnSlopedGround", [] { return cityScene(23.7, 0.02); }, {100.5, 103.25, 14}},
                    UsersScene{"TurnedOnFlatGround", [] { return cityScene(117.3, 0); }, {95.5, 101.75, 9}},
                    UsersScene{"SlopedGround", [] { return cityScene(0, -0.035); }, {96, 96, 11}},
                    UsersScene{"ImportedFootprints", importedLikeScene, {45.25, 44.5, 12}}),
    [](const testing::TestParamInfo<UsersScene>& info) { return std::string(info.param.name); });

// ---- Rays grazing the boxes -----------------------------------------------------------------------

// The city of cityScene(23.7, 0.02) moved to near 98,000 in x and y, where a coordinate's last bit
// is about 1e-11.
Scene farCityScene() {
  Scene near = cityScene(23.7, 0.02);
  std::vector<Polygon> polygons = near.polygons;
  for (Polygon& p : polygons)
    for (std::size_t i = 0; i + 2 < p.size(); i += 3) {
      p[i] += 98000.375;
      p[i + 1] += 97000.625;
    }
  return sceneOf(polygons);
}

class SceneIndexGrazing : public testing::TestWithParam<UsersScene> {};

// Rays aimed at the corners of every polygon and the middles of its sides, from a hair to far
// away, in directions with bits far below single precision and along the axes, and rays that
// start there: they meet the polygons' boxes at their edges and corners, where a box test that
// rounds the wrong way would lose the hit. The index finds what the plain search finds.
TEST_P(SceneIndexGrazing, RaysThroughCornersAndSidesFindWhatThePlainSearchFinds) {
  test::RunParametersGuard guard;
  setSearchParams();
  Scene scene = GetParam().make();
  // No two components in an exact ratio: a hit point then falls exactly on the line from the far
  // point through a corner only by chance, where the count counts the corner twice (exactly
  // vertical rays apart, the fan and the interactions do not make such directions).
  const double kOdd = 1 + 0x1p-30, kHalf = 0.5 + 0x1p-29, kQuarter = 0.25 - 0x1p-28;
  const Vector<double> directions[] = {
      {kOdd, kHalf, -kQuarter}, {-kHalf, kOdd, kQuarter}, {kQuarter, -kHalf, -kOdd}, {-kOdd, -kQuarter, kHalf},
      {kOdd, 0, 0},             {0, -kOdd, 0},            {0, kHalf, -kOdd},         {kQuarter, 0, kOdd}};
  std::vector<Ray> rays;
  for (std::size_t p = 0; p < scene.polygons.size(); p += 2) {
    const Polygon& polygon = scene.polygons[p];
    for (std::size_t k = 1; 3 * k + 2 < polygon.size(); ++k) {
      const Vector<double> c = vertex(polygon, k - 1), d = vertex(polygon, k);
      for (const Vector<double>& target : {c, c * 0.5 + d * 0.5})
        for (std::size_t i = 0; i < 8; ++i) {
          const Vector<double> dir = (p + k + i) % 2 ? directions[i] : directions[i] * -1.0;
          for (double steps : {0.0, 0x1p-4, 1.0, 0x1p10}) rays.push_back(test::activeRay(target - dir * steps, dir, 1));
        }
    }
  }
  const int hits = expectSameSurfaceEvents(scene, rays);
  EXPECT_GT(hits, static_cast<int>(rays.size() / 4));
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, SceneIndexGrazing,
    testing::Values(UsersScene{"TurnedOnSlopedGround", [] { return cityScene(23.7, 0.02); }, {}},
                    UsersScene{"AxisAligned", [] { return cityScene(0, 0); }, {}},
                    UsersScene{"FarFromTheOrigin", farCityScene, {}},
                    UsersScene{"ImportedFootprints", importedLikeScene, {}}),
    [](const testing::TestParamInfo<UsersScene>& info) { return std::string(info.param.name); });

// ---- Transmitters on a polygon's plane ----------------------------------------------------------

// A ray from a point on a polygon's plane can meet the plane, by rounding, a hair ahead of its
// origin (a plane whose normal is not exact), and the crossing count then
// sees the origin itself: on the line from the far point through a vertex it is counted inside,
// however far from the outline.
struct LaunchCase {
  const char* name;
  std::vector<Polygon> polygons;
  Vector<double> transmitter;
};

void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.name; }

class SceneIndexLaunchPoint : public testing::TestWithParam<LaunchCase> {};

TEST_P(SceneIndexLaunchPoint, RunGivesThePlainRunAtEveryThreadCount) {
  test::RunParametersGuard guard;
  setSearchParams();
  RAY_NUM = 1000;
  MAX_ITERATIONS = 2;
  const LaunchCase& c = GetParam();
  expectSameRunAtEveryThreadCount(sceneOf(c.polygons), c.transmitter);
}

INSTANTIATE_TEST_SUITE_P(
    OnAPlaneInLineWithAVertex, SceneIndexLaunchPoint,
    testing::Values(
        // (5, 5) runs to the far point through the corner (10, 10) in the x-y projection.
        LaunchCase{"SlopedTriangle", {{0, 20, 30, 0, 10, 20, 10, 10, 0, 0, 20, 30}}, Vector<double>(5, 5, 5)},
        LaunchCase{"SlopedTriangleReversed", {{0, 20, 30, 10, 10, 0, 0, 10, 20, 0, 20, 30}}, Vector<double>(5, 5, 5)},
        LaunchCase{"SlopedTriangleAndItsNeighbour",
                   {{0, 20, 30, 0, 10, 20, 10, 10, 0, 0, 20, 30}, {10, 10, 0, 0, 10, 20, 10, 0, 10, 10, 10, 0}},
                   Vector<double>(5, 5, 5)}),
    [](const testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.name); });


// ---- Rays along a line through the far point --------------------------------------------------

// The fan's rays along +-y leave a transmitter with x = z with equal x and z components (to the
// last bit of the rounding of 3.14159 / 2), so in the x-z projection their hit points stay on the
// transmitter's line through the far point. Where that line runs through a corner of a wall's
// outline (here the top corner (15, 15) of a wall in y = 20), the count takes the corner twice and
// reports the wall hit beside it, on that line.
INSTANTIATE_TEST_SUITE_P(
    AlongALineThroughACorner, SceneIndexLaunchPoint,
    testing::Values(
        LaunchCase{"WallBesideTheTransmitter", {{5, 20, 0, 15, 20, 0, 15, 20, 15, 5, 20, 15, 5, 20, 0}},
                   Vector<double>(1, 0, 1)},
        LaunchCase{"WallFarFromTheTransmitter", {{5, 20, 0, 15, 20, 0, 15, 20, 15, 5, 20, 15, 5, 20, 0}},
                   Vector<double>(-12, -30, -12)},
        // The transmitter's vertical rays keep to its line through the far point in the x-y
        // projection, which runs through the corner (40, 40); the reflection off the lower
        // triangle meets the upper one, back to back with it, a hair ahead of its origin.
        LaunchCase{"BackToBackTriangles",
                   {{10, 40, 40, 40, 40, 40, 30, 0, 30, 10, 40, 40}, {30, 0, 30, 40, 40, 40, 10, 40, 40, 30, 0, 30}},
                   Vector<double>(5, 5, 5)},
        // A polygon whose x-y projection is unusable (a side without extent there), found by fuzzing
        LaunchCase{"NonPlanarOutline",
                   {{40, 0, 10, 40, 0, 30, 10, 10, 10, 0, 30, 10, 40, 0, 30, 0, 30, 10, 40, 0, 10},
                    {10, 10, 10, 0, 0, 0, 0, 20, 0, 40, 0, 10, 0, 0, 0, 0, 20, 0}},
                   Vector<double>(5, 5, 5)}),
    [](const testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace launcher
