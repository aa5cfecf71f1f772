/*
 * Runs the plain and the indexed propagation loop on the same rays and checks the interaction kind
 * each one records per ray. Kinds and rays are parallel lists, so entry i of one describes entry i
 * of the other, and a ray's predecessor is an index into the same ray list. The parameterized test
 * compares the two loops, then judges each kind by how the ray differs from its parent. A separate
 * test covers rays that are in the list before any kind is recorded.
 */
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
#include "launcher/run/Propagation.h"

using namespace launcher;

namespace {

struct Case {
  const char* name;
  double reflection, scattering, diffraction;
  bool reflections, scatterings, diffractions;  // which kinds the run must make
};

class InteractionKinds : public testing::TestWithParam<Case> {};

TEST_P(InteractionKinds, EveryRayHasTheKindOfTheEventThatMadeIt) {
  const Case& c = GetParam();
  test::RunParametersGuard guard;
  test::LogCapture quiet;
  REFLECTION_PART = c.reflection;
  SCATTERING_PART = c.scattering;
  DIFFRACTION_THRESHOLD = c.diffraction;
  MAX_ITERATIONS = 8;
  TIMEOUT = 1e9;
  // A generated box city with its edges: every wall and roof is axis-aligned.
  Scene scene = test::generatedCityScene(3);
  const Vector<double> tx(40, 45, 6);

  std::vector<std::vector<Ray>> lists;
  std::vector<std::vector<InteractionKind>> kindLists;
  for (bool indexed : {false, true}) {
    // Both loops must start from the same random sequence, or their kinds could not be compared
    // entry by entry.
    srand(42);
    std::vector<Ray> rays;
    launch_rays(&rays, tx, 1.0, false, Vector<double>(), false, Vector<double>(), 0, 0, -1, 600);
    std::vector<InteractionKind> kinds;
    if (indexed)
      propagateIndexed(rays, scene, std::time(nullptr), &kinds);
    else
      propagate(rays, scene, std::time(nullptr), &kinds);
    // The checks below index kinds by ray number, so a length mismatch has to end the test here.
    ASSERT_EQ(kinds.size(), rays.size());
    lists.push_back(rays);
    kindLists.push_back(kinds);
  }
  // Only the plain run's list is examined further down; this equality is what ties the indexed
  // run's kinds to it.
  EXPECT_EQ(kindLists[0], kindLists[1]) << "both loops keep the same kinds";

  const std::vector<Ray>& rays = lists[0];
  const std::vector<InteractionKind>& kinds = kindLists[0];
  int seen[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < rays.size(); ++i) {
    const Ray& ray = rays[i];
    ++seen[kinds[i]];
    SCOPED_TRACE("ray " + std::to_string(i));
    if (ray.predecessor < 0) {
      EXPECT_EQ(kinds[i], KIND_LAUNCHED);
      continue;
    }
    const Ray& parent = rays[ray.predecessor];
    switch (kinds[i]) {
      case KIND_DIFFRACTION:
        // Diffraction leaves the reflection count alone, while reflection and scattering both
        // raise it by one, so the count cannot tell those two apart.
        EXPECT_EQ(ray.numReflections, parent.numReflections);
        break;
      case KIND_REFLECTION: {
        // A mirror image at an axis-aligned face changes one component of the direction only.
        EXPECT_EQ(ray.numReflections, parent.numReflections + 1);
        Vector<double> a = test::unit(parent.direction), b = test::unit(ray.direction);
        // Counts the components that differ between the unit directions: (0.6, 0, 0.8) mirrored at
        // a roof gives (0.6, 0, -0.8), so one.
        int changed = (std::fabs(a.x - b.x) > 1e-9) + (std::fabs(a.y - b.y) > 1e-9) + (std::fabs(a.z - b.z) > 1e-9);
        EXPECT_LE(changed, 1);
        break;
      }
      case KIND_SCATTERING:
        EXPECT_EQ(ray.numReflections, parent.numReflections + 1);
        break;
      default:
        ADD_FAILURE() << "a successor counted as launched";
    }
  }
  // Works both ways: a kind the case switches off must not occur at all.
  EXPECT_EQ(seen[KIND_REFLECTION] > 0, c.reflections);
  EXPECT_EQ(seen[KIND_SCATTERING] > 0, c.scatterings);
  EXPECT_EQ(seen[KIND_DIFFRACTION] > 0, c.diffractions);
}

INSTANTIATE_TEST_SUITE_P(Runs, InteractionKinds,
                         testing::Values(Case{"ReflectionOnly", 1, 0, 0, true, false, false},
                                         Case{"ScatteringOnly", 0, 1, 0, false, true, false},
                                         Case{"AllThree", 0.6, 0.4, 3, true, true, true}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Rays already in the list count as launched, whatever made them.
TEST(InteractionKinds, RaysGivenWithoutAnEntryCountAsLaunched) {
  test::RunParametersGuard guard;
  MAX_ITERATIONS = 3;
  TIMEOUT = 1e9;
  Scene scene;
  scene.polygons.push_back({-5, -5, 10, -5, 5, 10, 5, 5, 10, 5, -5, 10, -5, -5, 10});  // a ceiling facing down
  preparePlanes(scene);
  // Both directions have unit length, and the sloping ray meets the ceiling at y = 0.1 + 10 * 0.28
  // / 0.96, about 3.02, inside its edge at 5.
  std::vector<Ray> rays = {Ray(0.3, 0.1, 0, 0, 0, 1, 1, 0, 0, 0, -1), Ray(0.3, 0.1, 0, 0, 0.28, 0.96, 1, 0, 0, 0, -1)};
  std::vector<InteractionKind> kinds;
  test::LogCapture quiet;
  propagate(rays, scene, std::time(nullptr), &kinds);
  // The two given rays are filled in first, then one reflection for each is appended.
  EXPECT_EQ(kinds, (std::vector<InteractionKind>{KIND_LAUNCHED, KIND_LAUNCHED, KIND_REFLECTION, KIND_REFLECTION}));
}

}  // namespace
