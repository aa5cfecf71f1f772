#include <cmath>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/Launcher.h"
#include "launcher/Ray.h"

#include "TestSupport.h"

namespace launcher {
namespace {

using V = Vector<double>;

std::vector<Ray> fan(int numRays, bool active1 = false, V normal1 = V(), bool active2 = false, V normal2 = V()) {
  std::vector<Ray> rays;
  launch_rays(&rays, V(1, 2, 3), 1.0, active1, normal1, active2, normal2, 4.5, 6, 7, numRays);
  return rays;
}

TEST(Fan, SizeIsTheTruncatedRowsTimesColumns) {
  struct Case {
    int numRays;
    std::size_t emitted;
  } cases[] = {{-5, 0},   {0, 0},     {1, 0},      {2, 2},       {30, 21},
               {100, 98}, {500, 465}, {1000, 968}, {5000, 5000}, {10000, 9870}};
  for (const Case& c : cases) EXPECT_EQ(fan(c.numRays).size(), c.emitted) << c.numRays;
}

TEST(Fan, RaysOfAThousand) {
  std::vector<Ray> rays = fan(1000);
  ASSERT_EQ(rays.size(), 968u);
  for (std::size_t i = 0; i < rays.size(); ++i) {
    const Ray& r = rays[i];
    ASSERT_EQ(r.origin.toString(), "[1, 2, 3]");
    ASSERT_EQ(r.energy, 1.0 / 1000);  // the requested count, not the emitted one
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.totalDistance, 4.5);
    ASSERT_EQ(r.numReflections, 6);
    ASSERT_EQ(r.predecessor, 7);
    V d = r.direction;
    ASSERT_NEAR(d.length(), 1, 1e-15) << i;
    // the whole first row points up (zeros with the sign of cos(phi))
    if (i < 22) {
      ASSERT_TRUE(d.x == 0 && d.y == 0 && d.z == 1) << i << " " << d.toString();
    }
  }
  EXPECT_LT(rays[22].direction.z, 1);
  // rows by theta, 22 columns by phi, both in steps of 3.14159 / 22
  const double dangle = 3.14159 / 22;
  EXPECT_EQ(rays[22 * 5 + 3].direction.x, std::sin(5 * dangle) * std::cos(3 * dangle));
  EXPECT_EQ(rays[22 * 5 + 3].direction.y, std::sin(5 * dangle) * std::sin(3 * dangle));
  EXPECT_EQ(rays[22 * 5 + 3].direction.z, std::cos(5 * dangle));
}

// A fan that takes every direction is made on all cores from some 65,000 rays on: the same
// list, to the bit, as the one-thread loop makes where the filters pass every ray (no direction of
// these fans lies exactly on the horizon), also after rays already in the list.
TEST(Fan, OnAllCoresTheSameListAsOneThreadMakes) {
  for (int numRays : {70000, 200001}) {
    SCOPED_TRACE(numRays);
    const std::vector<Ray> oneThread = fan(numRays, true, V(0, 0, 1), true, V(0, 0, -1));
    test::expectSameRays(oneThread, fan(numRays));
    std::vector<Ray> after = fan(2);
    launch_rays(&after, V(1, 2, 3), 1.0, false, V(), false, V(), 4.5, 6, 7, numRays);
    std::vector<Ray> expected = fan(2);
    expected.insert(expected.end(), oneThread.begin(), oneThread.end());
    SCOPED_TRACE("after two rays");
    test::expectSameRays(expected, after);
  }
}

TEST(Fan, HalfSpaceFilters) {
  struct Case {
    bool active1;
    V normal1;
    bool active2;
    V normal2;
    std::size_t emitted;
  } cases[] = {
      {true, V(0, 0, 1), false, V(0, 0, -1), 484},
      {true, V(0, 0, 5), false, V(), 484},  // the normal need not be a unit vector
      {false, V(), true, V(0, 0, 1), 968},  // the second filter alone does nothing
      {true, V(0, 0, 1), true, V(0, 0, -1), 968},
      {true, V(0, 0, 0), false, V(), 0},  // nothing is strictly in front of a zero normal
      {true, V(0, 0, 0), true, V(0, 0, -1), 484},
  };
  for (const Case& c : cases) {
    std::vector<Ray> rays = fan(1000, c.active1, c.normal1, c.active2, c.normal2);
    EXPECT_EQ(rays.size(), c.emitted) << c.normal1.toString() << " " << c.normal2.toString();
  }
  // With 3.14159 for pi the row at a quarter turn lies just above the horizon and passes.
  std::vector<Ray> up = fan(1000, true, V(0, 0, 1));
  int nearHorizon = 0;
  for (const Ray& r : up) {
    EXPECT_GT(r.direction.z, 0);
    nearHorizon += r.direction.z < 1e-5;
  }
  EXPECT_EQ(nearHorizon, 22);
}

TEST(Scattering, OneRayBackIntoTheIncomingHalfSpace) {
  const V normals[] = {V(0, 0, 1), V(0, 0, -1), V(1, 0, 0), V(0.3, -2, 0.5)};
  srand(42);
  for (const V& normal : normals) {
    for (int call = 0; call < 200; ++call) {
      std::vector<Ray> rays;
      doScattering(&rays, V(1, 2, 3), 0.375, normal, 8.5, 3, 11);
      ASSERT_EQ(rays.size(), 1u);
      const Ray& r = rays[0];
      EXPECT_LT(r.direction * normal, 0) << normal.toString();
      V d = r.direction;
      EXPECT_NEAR(d.length(), 1, 1e-15);
      EXPECT_EQ(r.origin.toString(), "[1, 2, 3]");
      EXPECT_EQ(r.energy, 0.375);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.totalDistance, 8.5);
      EXPECT_EQ(r.numReflections, 3);
      EXPECT_EQ(r.predecessor, 11);
    }
  }
}

TEST(Scattering, TwoDrawsPerAttemptThetaFirst) {
  // The first accepted pair of draws gives the direction; the next draw follows that pair.
  srand(42);
  std::vector<double> draws;
  for (int i = 0; i < 64; ++i) draws.push_back(rand() / 2147483647.0);
  for (const V& normal : {V(0, 0, 1), V(0, 0, -1)}) {
    srand(42);
    std::vector<Ray> rays;
    doScattering(&rays, V(), 1, normal, 0, 0, 0);
    double next = rand() / 2147483647.0;
    std::size_t k = 2;
    while (k < draws.size() && draws[k] != next) k += 2;
    ASSERT_LT(k, draws.size());
    double theta = 2 * draws[k - 2] * 3.14159;
    double phi = 3.14159 * draws[k - 1];
    EXPECT_EQ(rays[0].direction.x, std::sin(theta) * std::cos(phi));
    EXPECT_EQ(rays[0].direction.y, std::sin(theta) * std::sin(phi));
    EXPECT_EQ(rays[0].direction.z, std::cos(theta));
  }
}

}  // namespace
}  // namespace launcher
