/*
 * Runs one set of tracing cases through two propagation loops, handed over as function pointers,
 * so that both must give the same rays, statuses, generation messages and number of random draws.
 * The fixture sets the global run parameters before each test, and a test overrides just the ones
 * it varies. Most cases build a ray list and a small scene, call run(), which seeds rand() and
 * calls the loop, and then inspect the list the loop has extended in place. A check with
 * drawsConsumed has to follow its run() before anything else draws or seeds, because it reads the
 * position of the shared rand() sequence.
 */
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "launcher/Globals.h"
#include "launcher/Launcher.h"
#include "launcher/Scene.h"
#include "launcher/accel/IndexedPropagation.h"
#include "launcher/run/Propagation.h"

using launcher::Ray;
using launcher::Scene;
using V = launcher::Vector<double>;
using launcher::test::activeRay;
using launcher::test::expectVector;
using launcher::test::sceneOf;

namespace {

using PropagateFn = void (*)(std::vector<Ray>&, const Scene&, std::time_t);

// Both loops must trace alike: the plain one and the indexed one that main runs.
struct Loop {
  // Ends the name of each test instance, so it may hold only letters, digits and underscores.
  const char* name;
  PropagateFn propagate;
};

constexpr double kEnergy = 0.001;  // of the rays given to the loops

// A horizontal rectangle over x -1..2, y -1..3 at height z (a sloped one when rise is not 0: its
// height grows by `rise` per unit of y), outlined clockwise seen from above: it faces down, so a
// ray going up meets it.
std::vector<double> ceiling(double z, double rise = 0) {
  // The fifth point repeats the first to close the outline. The height is z + rise * y: with z 7.5
  // and rise 0.25 it is 7.25 at y -1, 8.25 at y 3 and exactly 7.5 at y 0, where most rays here go
  // up.
  return {-1, -1, z - rise, -1, 3, z + 3 * rise, 2, 3, z + 3 * rise, 2, -1, z - rise, -1, -1, z - rise};
}

// A wall in the plane y = c over x 0..10, z -3..4, facing towards -y.
std::vector<double> wall(double c) { return {0, c, -3, 10, c, -3, 10, c, 4, 0, c, 4, 0, c, -3}; }

// The edge along x from (0, 0, 0) to (10, 0, 0).
const std::vector<double> kEdge = {0, 0, 0, 10, 0, 0, 0, 0, 1, 0, 1, 0};

// Whether the sequence seeded with 42 has given exactly `n` draws: its next one is the n-th (from 0).
bool drawsConsumed(int n) {
  // The next value must be taken before the reseeding, which loses the position the loop left. The
  // check itself leaves the sequence n + 1 draws after the seed, so it can be asked once per run.
  int next = rand();
  srand(42);
  for (int k = 0; k < n; ++k) rand();
  return next == rand();
}

class PropagationLoop : public testing::TestWithParam<Loop> {
 protected:
  void SetUp() override {
    // Reflection 1 with scattering 0 passes the whole energy on to the successor, which lets tests
    // compare energies exactly.
    launcher::MAX_ITERATIONS = 5;
    launcher::REFLECTION_PART = 1;
    launcher::SCATTERING_PART = 0;
    launcher::DIFFRACTION_THRESHOLD = 0;
    launcher::WAVELENGTH = 0.125;
    launcher::DEAD_DISTANCE = 0.5;
    launcher::TIMEOUT = 100;
  }

  // Seeds the sequence, runs the loop and returns the generation messages.
  std::vector<std::string> run(std::vector<Ray>& rays, const Scene& scene) {
    // The log keeps growing over a test that calls run() several times, so the messages already
    // there are counted and skipped. Otherwise the "no generation" case would still see the
    // message of the case before it.
    std::size_t before = log_.messagesStartingWith("DEBUG iteration:").size();
    srand(42);
    GetParam().propagate(rays, scene, std::time(nullptr));
    std::vector<std::string> messages = log_.messagesStartingWith("DEBUG iteration:");
    return std::vector<std::string>(messages.begin() + before, messages.end());
  }

 private:
  // Both members are constructed before SetUp writes the globals and destroyed after the test body
  // has ended.
  launcher::test::RunParametersGuard params_;
  launcher::test::LogCapture log_;
};

}  // namespace

// The second generation finds no active ray: it still logs its message, then the loop stops, well
// before the limit of 5.
TEST_P(PropagationLoop, EmptySceneEscapesEveryRayInTwoGenerations) {
  std::vector<Ray> rays;
  launcher::launch_rays(&rays, V(0, 0, 10), 1.0, false, V(), false, V(), 0, 0, -1, 100);
  // The loop changes the list in place, so the launched fan is kept to show that an escaped ray
  // retains its launch direction.
  std::vector<Ray> fan = rays;
  EXPECT_EQ(run(rays, sceneOf({})),
            (std::vector<std::string>{"DEBUG iteration:0  #rays:98", "DEBUG iteration:1  #rays:98"}));
  ASSERT_EQ(rays.size(), 98u);
  for (std::size_t i = 0; i < rays.size(); ++i) {
    EXPECT_EQ(rays[i].status, 1);
    expectVector(rays[i].direction, fan[i].direction);
  }
  EXPECT_TRUE(drawsConsumed(0));  // nothing drawn
}

// The ray starts with a distance of 2 and one reflection already behind it, so the successor shows
// that both are carried on and not restarted from 0.
TEST_P(PropagationLoop, TracedRayHoldsItsSegmentAndReflects) {
  // Up from the origin to the ceiling at 7.5; the successor goes down and escapes.
  std::vector<Ray> rays = {activeRay(V(0, 0, 0), V(0, 0, 1), kEnergy, 2, 1)};
  // Generation 0 traces the ray, 1 lets the successor escape, and 2 finds nothing active and ends
  // the loop. The messages count the whole list, finished rays included.
  std::vector<std::string> messages = run(rays, sceneOf({ceiling(7.5)}));
  EXPECT_EQ(messages, (std::vector<std::string>{"DEBUG iteration:0  #rays:1", "DEBUG iteration:1  #rays:2",
                                                "DEBUG iteration:2  #rays:2"}));
  ASSERT_EQ(rays.size(), 2u);
  EXPECT_EQ(rays[0].status, 2);
  // A traced ray's direction becomes its whole segment, the unit vector times the hit distance of
  // 7.5, while the successor gets a unit direction again.
  expectVector(rays[0].direction, V(0, 0, 7.5));
  const Ray& reflected = rays[1];
  expectVector(reflected.origin, V(0, 0, 7.5));
  expectVector(reflected.direction, V(0, 0, -1));
  EXPECT_EQ(reflected.energy, 0.001);
  EXPECT_EQ(reflected.totalDistance, 2 + 7.5);
  EXPECT_EQ(reflected.numReflections, 2);
  EXPECT_EQ(reflected.predecessor, 0);
  EXPECT_EQ(reflected.status, 1);
  EXPECT_TRUE(drawsConsumed(1));  // one draw for the one surface event
}

// With a budget of -1 the first generation is still logged, but its ray stays active; with a limit
// of 0 not even a message appears.
TEST_P(PropagationLoop, GenerationLimitAndTimeBudget) {
  struct Case {
    const char* what;
    int maxIterations;
    double timeout;
    std::vector<int> statuses;  // of the rays after the loop
    int generations;
  } cases[] = {
      {"one generation: the successor stays active", 1, 100, {2, 0}, 1},
      {"no generation", 0, 100, {0}, 0},
      {"a negative budget traces nothing", 5, -1, {0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    launcher::MAX_ITERATIONS = c.maxIterations;
    launcher::TIMEOUT = c.timeout;
    std::vector<Ray> rays = {activeRay(V(0, 0, 0), V(0, 0, 1), kEnergy)};
    EXPECT_EQ(run(rays, sceneOf({ceiling(7.5)})).size(), static_cast<std::size_t>(c.generations));
    ASSERT_EQ(rays.size(), c.statuses.size());
    for (std::size_t i = 0; i < rays.size(); ++i) EXPECT_EQ(rays[i].status, c.statuses[i]) << "ray " << i;
    // A ray that was not traced must still hold its unit direction, not a segment.
    if (rays[0].status == 0) expectVector(rays[0].direction, V(0, 0, 1));
  }
}

// The middle ray goes down and escapes without a successor. The successors of rays 0 and 2
// therefore take places 3 and 4, behind the whole generation; the last has gone from z 1 to 7.5,
// hence 6.5.
TEST_P(PropagationLoop, SuccessorsFollowTheGenerationInParentOrder) {
  std::vector<Ray> rays = {activeRay(V(0, 0, 0), V(0, 0, 1), kEnergy), activeRay(V(0, 0, 0), V(0, 0, -1), kEnergy),
                           activeRay(V(0.5, 0.5, 1), V(0, 0, 1), kEnergy)};
  launcher::MAX_ITERATIONS = 1;
  run(rays, sceneOf({ceiling(7.5)}));
  ASSERT_EQ(rays.size(), 5u);
  EXPECT_EQ(rays[1].status, 1);
  EXPECT_EQ(rays[3].predecessor, 0);
  EXPECT_EQ(rays[4].predecessor, 2);
  expectVector(rays[4].origin, V(0.5, 0.5, 7.5));
  EXPECT_EQ(rays[4].totalDistance, 6.5);
}

// A list that holds finished rays already: only the active ones are traced.
TEST_P(PropagationLoop, TracesOnlyActiveRays) {
  launcher::test::RunParametersGuard params;
  launcher::test::LogCapture quiet;
  launcher::MAX_ITERATIONS = 1;
  launcher::TIMEOUT = 100;
  std::vector<Ray> rays = {activeRay(V(0, 0, 0), V(0, 0, 1), kEnergy), activeRay(V(0, 0, 0), V(0, 0, 1), kEnergy),
                           activeRay(V(0, 0, 0), V(0, 0, 1), kEnergy)};
  // The finished rays are otherwise identical to the active one. Had they been traced, each would
  // have added a successor and got a direction of length 7.5.
  rays[0].status = 1;
  rays[1].status = 2;
  GetParam().propagate(rays, sceneOf({ceiling(7.5)}), std::time(nullptr));
  ASSERT_EQ(rays.size(), 4u);
  for (int i : {0, 1}) expectVector(rays[i].direction, V(0, 0, 1));
  EXPECT_EQ(rays[3].predecessor, 2);
}

TEST_P(PropagationLoop, EqualDistancesKeepTheFirstPolygon) {
  // A flat and a sloped ceiling meet the ray at the same point; their reflections differ.
  std::vector<double> flat = ceiling(7.5), sloped = ceiling(7.5, 0.25);
  // Each ceiling alone must give exactly 7.5. With a rounding difference the nearer one would win,
  // and the order of the polygons would not be tested.
  for (const std::vector<double>* p : {&flat, &sloped}) {
    launcher::Event alone;
    launcher::findSurfaceEvent(activeRay(V(0, 0, 0), V(0, 0, 1), kEnergy), sceneOf({*p}), alone);
    ASSERT_EQ(alone.distance, 7.5);
  }
  struct Case {
    const char* what;
    std::vector<std::vector<double>> polygons;
    bool flatWins;
  } cases[] = {{"flat first", {flat, sloped}, true}, {"sloped first", {sloped, flat}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    launcher::MAX_ITERATIONS = 1;
    std::vector<Ray> rays = {activeRay(V(0, 0, 0), V(0, 0, 1), kEnergy)};
    run(rays, sceneOf(c.polygons));
    ASSERT_EQ(rays.size(), 2u);
    // The flat ceiling sends the ray straight down, with y exactly 0; the sloped one tilts it
    // along y, so y tells which polygon won.
    EXPECT_EQ(rays[1].direction.y == 0, c.flatWins) << rays[1].direction.toString();
  }
}

// The bound is strict: a hit at 999999.5 counts, while at exactly 1000000 the ray escapes and gets
// no successor.
TEST_P(PropagationLoop, EventDistanceBelowOneMillion) {
  struct Case {
    double z;
    int status;
  } cases[] = {{999999.5, 2}, {1000000, 1}, {1000000.5, 1}, {3000000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.z);
    launcher::MAX_ITERATIONS = 1;
    std::vector<Ray> rays = {activeRay(V(0, 0, 0), V(0, 0, 1), kEnergy)};
    run(rays, sceneOf({ceiling(c.z)}));
    EXPECT_EQ(rays[0].status, c.status);
    EXPECT_EQ(rays.size(), c.status == 2 ? 2u : 1u);
  }
}

TEST_P(PropagationLoop, SurfaceParts) {
  struct Case {
    const char* what;
    double reflection, scattering;
    // A count of -1 leaves the draws unchecked, as in the cases with scattering.
    int successors, draws;  // draws: the number consumed
    double energy;          // of the successor
  } cases[] = {
      {"both 0: traced, no successor, no draw", 0, 0, 0, 0, 0},
      {"reflection 0.5 halves the energy", 0.5, 0, 1, 1, 0.0005},
      {"reflection 0.6 and scattering 0.3: 0.9 of it", 0.6, 0.3, 1, -1, 0.0009},
      {"scattering only", 0, 1, 1, -1, 0.001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    launcher::MAX_ITERATIONS = 1;
    launcher::REFLECTION_PART = c.reflection;
    launcher::SCATTERING_PART = c.scattering;
    std::vector<Ray> rays = {activeRay(V(0, 0, 0), V(0, 0, 1), kEnergy)};
    run(rays, sceneOf({ceiling(7.5)}));
    EXPECT_EQ(rays[0].status, 2);
    expectVector(rays[0].direction, V(0, 0, 7.5));
    ASSERT_EQ(rays.size(), 1u + c.successors);
    if (c.draws >= 0) {
      EXPECT_TRUE(drawsConsumed(c.draws));
    }
    if (c.successors == 0) continue;
    // Compared with a tolerance, since a product such as 0.001 * (0.6 + 0.3) need not round to the
    // literal 0.0009.
    EXPECT_NEAR(rays[1].energy, c.energy, 1e-15);
    EXPECT_LT(rays[1].direction.z, 0);  // back below the ceiling
    // A scattered successor counts as a reflection too.
    EXPECT_EQ(rays[1].numReflections, 1);
  }
}

// The ray starts at y -10 and passes 0.05 above the edge at y 0. A wall at y -2 stops it after 8,
// before the edge; one at y 2 would be hit after 12, so the edge at 10 takes over. The diffracted
// successor starts at the ray's own height and does not raise the reflection count.
TEST_P(PropagationLoop, DiffractionReplacesOnlyAFartherSurfaceHit) {
  launcher::DIFFRACTION_THRESHOLD = 1;
  launcher::MAX_ITERATIONS = 1;
  struct Case {
    const char* what;
    double wallAt;
    double distance;
    V successorOrigin;
    int numReflections;
  } cases[] = {
      {"the wall at 8 is nearer", -2, 8, V(5, -2, 0.05), 1},
      {"the edge at 10 is nearer", 2, 10, V(5, 0, 0.05), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Ray> rays = {activeRay(V(5, -10, 0.05), V(0, 1, 0), kEnergy)};
    run(rays, sceneOf({wall(c.wallAt)}, {kEdge}));
    ASSERT_EQ(rays.size(), 2u);
    EXPECT_EQ(rays[0].status, 2);
    expectVector(rays[0].direction, V(0, c.distance, 0));
    expectVector(rays[1].origin, c.successorOrigin);
    EXPECT_EQ(rays[1].totalDistance, c.distance);
    EXPECT_EQ(rays[1].numReflections, c.numReflections);
    EXPECT_EQ(rays[1].predecessor, 0);
    EXPECT_TRUE(drawsConsumed(1));
  }
}

// Each test runs once per entry; another loop with the same signature needs only an entry here.
INSTANTIATE_TEST_SUITE_P(Loops, PropagationLoop,
                         testing::Values(Loop{"Plain", launcher::propagate},
                                         Loop{"Indexed", launcher::propagateIndexed}),
                         [](const testing::TestParamInfo<Loop>& info) { return std::string(info.param.name); });
