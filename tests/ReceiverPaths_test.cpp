#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "launcher/Event.h"
#include "launcher/Globals.h"
#include "launcher/Launcher.h"
#include "launcher/Scene.h"
#include "launcher/accel/IndexedPropagation.h"
#include "launcher/run/Coverage.h"
#include "launcher/run/Propagation.h"
#include "launcher/run/ReceiverPaths.h"

using namespace launcher;
using V = Vector<double>;

namespace {

using test::expectVector;
using test::unit;

struct CityCase {
  const char* name;
  bool interference;
  std::size_t blockSize;
};

class CityPaths : public testing::TestWithParam<CityCase> {};

// The paths of every receiver of a grid over a city with reflection, scattering and diffraction:
// their energies (or their fields, with interference) sum to the receiver's value exactly as the
// coverage evaluation gives it, and each lineage is the chain of predecessors of its ray.
TEST_P(CityPaths, PathsSumToTheReceivedValueAndFollowTheirLineage) {
  const CityCase& c = GetParam();
  test::RunParametersGuard guard;
  test::LogCapture quiet;
  REFLECTION_PART = 0.7;
  SCATTERING_PART = 0.3;
  DIFFRACTION_THRESHOLD = 3;
  RECEIVE_THRESHOLD = 2;
  MAX_ITERATIONS = 8;
  MAX_RANGE = 90;
  INTERFERENCE = c.interference;
  TIMEOUT = 1e9;
  Scene scene = test::generatedCityScene(3);
  const V tx(40, 45, 6);
  srand(42);
  std::vector<Ray> rays;
  launch_rays(&rays, tx, 1.0, false, V(), false, V(), 0, 0, -1, 2000);
  std::vector<InteractionKind> kinds;
  propagateIndexed(rays, scene, std::time(nullptr), &kinds);

  std::vector<V> points;
  for (double y = -10; y <= 130; y += 3.5)
    for (double x = -10; x <= 130; x += 3.5) points.push_back(V(x, y, 1.5));
  ReceiverRows rows;
  rows.points = points;
  rows.rowEnds.push_back(points.size());
  std::vector<double> reference = evaluateReceiversPlain(rows, rays, tx);

  std::size_t seen = 0, withPaths = 0, interactions = 0;
  evaluatePaths(
      points, rays, kinds, tx,
      [&](const PathBlock& block) {
        ASSERT_EQ(block.firstReceiver, seen);
        for (std::size_t r = 0; r < block.values.size(); ++r, ++seen) {
          SCOPED_TRACE("receiver " + std::to_string(seen));
          EXPECT_EQ(block.values[r], reference[seen]);
          // The sum over the paths, in their order
          double energy = 0, re = 0, im = 0;
          for (std::size_t p = block.pathStart[r]; p < block.pathStart[r + 1]; ++p) {
            const ReceiverPath& path = block.list.paths[p];
            energy += path.energy;
            re += std::cos(path.phase) * path.energy;
            im += std::sin(path.phase) * path.energy;
            // Its lineage: every ancestor after the launched one, transmitter side first
            const Ray& ray = rays[path.ray];
            std::vector<int> chain;
            for (int id = path.ray; rays[id].predecessor >= 0; id = rays[id].predecessor)
              chain.insert(chain.begin(), id);
            ASSERT_EQ(path.interactionCount, static_cast<int>(chain.size()));
            for (std::size_t i = 0; i < chain.size(); ++i) {
              const PathInteraction& at = block.list.interactions[path.firstInteraction + i];
              EXPECT_EQ(at.ray, chain[i]);
              EXPECT_EQ(at.kind, kinds[chain[i]]);
              EXPECT_NE(at.kind, KIND_LAUNCHED);
              EXPECT_EQ(at.point.toString(), rays[chain[i]].origin.toString());
            }
            int root = chain.empty() ? path.ray : rays[chain[0]].predecessor;
            expectVector(path.departure, unit(rays[root].direction), 1e-15);
            expectVector(path.arrival, unit(ray.direction), 1e-15);
            // The length runs to the receiver's foot point on the ray
            V toReceiver = points[seen] - ray.origin;
            EXPECT_NEAR(path.length, ray.totalDistance + path.arrival * toReceiver, 1e-9);
            interactions += chain.size();
          }
          double fromPaths = c.interference ? std::sqrt(im * im + re * re) : energy;
          EXPECT_EQ(fromPaths, reference[seen]);
          if (block.pathStart[r + 1] > block.pathStart[r]) ++withPaths;
        }
      },
      c.blockSize);
  EXPECT_EQ(seen, points.size());
  EXPECT_GT(withPaths, points.size() / 4) << "the grid should receive widely";
  EXPECT_GT(interactions, withPaths) << "paths with interactions";
}

INSTANTIATE_TEST_SUITE_P(Runs, CityPaths,
                         testing::Values(CityCase{"PlainSum", false, 64}, CityCase{"Interference", true, 64},
                                         CityCase{"OddBlocks", true, 97}, CityCase{"OneReceiverBlocks", false, 1},
                                         CityCase{"OneBlock", true, 1 << 20}),
                         [](const testing::TestParamInfo<CityCase>& info) { return std::string(info.param.name); });

// ---- Hand-made lineages --------------------------------------------------------------------------

// A wall in the plane y = 10 over x 0..20, z -5..5.
const std::vector<double> kWall = {0, 10, -5, 20, 10, -5, 20, 10, 5, 0, 10, 5, 0, 10, -5};
// The edge along x from (0, 0, 0) to (10, 0, 0) between a roof and a wall.
const std::vector<double> kEdge = {0, 0, 0, 10, 0, 0, 0, 0, 1, 0, 1, 0};

struct Lineage {
  const char* name;
  std::vector<std::vector<double>> polygons, edges;
  double reflection, scattering, diffraction;
  V origin, direction;  // of the one launched ray
  V interaction;        // where it meets the wall or passes the edge
  InteractionKind kind;
  double after;  // distance along the successor to the receiver's foot point
};

class HandMadeLineage : public testing::TestWithParam<Lineage> {};

TEST_P(HandMadeLineage, OnePathWithOneInteraction) {
  const Lineage& c = GetParam();
  test::RunParametersGuard guard;
  test::LogCapture quiet;
  REFLECTION_PART = c.reflection;
  SCATTERING_PART = c.scattering;
  DIFFRACTION_THRESHOLD = c.diffraction;
  WAVELENGTH = 0.125;
  DEAD_DISTANCE = 0.5;
  RECEIVE_THRESHOLD = 0.5;
  MAX_ITERATIONS = 3;
  TIMEOUT = 1e9;
  Scene scene;
  scene.polygons = c.polygons;
  scene.edges = c.edges;
  preparePlanes(scene);
  srand(42);
  std::vector<Ray> rays = {
      Ray(c.origin.x, c.origin.y, c.origin.z, c.direction.x, c.direction.y, c.direction.z, 0.25, 0, 0, 0, -1)};
  std::vector<InteractionKind> kinds;
  propagate(rays, scene, std::time(nullptr), &kinds);
  ASSERT_EQ(rays.size(), 2u);
  ASSERT_EQ(kinds[1], c.kind);

  // The receiver beside the successor, `after` along it and 0.2 off its line
  V out = unit(rays[1].direction);
  V side = unit(out.cross(std::fabs(out.x) < 0.9 ? V(1, 0, 0) : V(0, 1, 0)));
  V receiver = c.interaction + out * c.after + side * 0.2;
  PathList list;
  ReceptionIndex index(rays, {receiver}, c.origin);
  ReceptionScratch scratch;
  appendReceiverPaths(index, rays, kinds, receiver, c.origin, scratch, list);

  ASSERT_EQ(list.paths.size(), 1u);
  const ReceiverPath& path = list.paths[0];
  EXPECT_EQ(path.ray, 1);
  double first = (c.interaction - c.origin).length();
  EXPECT_NEAR(path.length, first + c.after, 1e-9);
  EXPECT_NEAR(path.length / kSpeedOfLight, (first + c.after) / 299792458.0, 1e-18);
  expectVector(path.departure, c.direction, 1e-15);
  expectVector(path.arrival, out, 1e-15);
  EXPECT_EQ(path.energy, rays[1].energy);
  ASSERT_EQ(path.interactionCount, 1);
  ASSERT_EQ(list.interactions.size(), 1u);
  EXPECT_EQ(list.interactions[0].kind, c.kind);
  expectVector(list.interactions[0].point, c.interaction, 1e-12);
  if (c.kind == KIND_REFLECTION) {
    // The mirror image of the launch direction in the wall
    expectVector(path.arrival, V(c.direction.x, -c.direction.y, c.direction.z), 1e-15);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HandMadeLineage,
    testing::Values(
        Lineage{"Reflection", {kWall}, {}, 1, 0, 0, V(2, 0, 0), V(0.6, 0.8, 0), V(9.5, 10, 0), KIND_REFLECTION, 5},
        Lineage{"Scattering", {kWall}, {}, 0, 1, 0, V(2, 0, 0), V(0.6, 0.8, 0), V(9.5, 10, 0), KIND_SCATTERING, 3},
        Lineage{"Diffraction", {}, {kEdge}, 1, 0, 1, V(5, -10, 0.05), V(0, 1, 0), V(5, 0, 0.05), KIND_DIFFRACTION, 4}),
    [](const testing::TestParamInfo<Lineage>& info) { return std::string(info.param.name); });

// A receiver beyond MAX_RANGE has no path, as its value is 0.
TEST(ReceiverPaths, NoPathsOutOfRange) {
  test::RunParametersGuard guard;
  MAX_RANGE = 5;
  std::vector<Ray> rays = {Ray(0, 0, 0, 1, 0, 0, 0.5, RAY_ESCAPED, 0, 0, -1)};
  std::vector<InteractionKind> kinds = {KIND_LAUNCHED};
  PathList list;
  ReceptionScratch scratch;
  for (double x : {4.0, 6.0}) {
    ReceptionIndex index(rays, {V(x, 0.1, 0)}, V(0, 0, 0));
    appendReceiverPaths(index, rays, kinds, V(x, 0.1, 0), V(0, 0, 0), scratch, list);
  }
  ASSERT_EQ(list.paths.size(), 1u);
  EXPECT_EQ(list.paths[0].interactionCount, 0);
  EXPECT_EQ(list.paths[0].length, 4.0);
}

}  // namespace
