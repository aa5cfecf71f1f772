#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "launcher/channel/Fibonacci.h"

using launcher::channel::fibonacciDirection;
using launcher::channel::fibonacciSpacing;
using launcher::channel::Vec3;

// Unit directions whose mean is the origin, with every cap of the sphere holding its share.
TEST(Fibonacci, DirectionsCoverTheSphereEvenly) {
  const std::size_t n = 20000;
  Vec3 mean;
  std::size_t polar = 0, band = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Vec3 d = fibonacciDirection(i, n);
    ASSERT_NEAR(length(d), 1.0, 1e-12) << i;
    mean = mean + d;
    if (d.z > 0.9) ++polar;                        // cap of area 2 pi * 0.1
    if (d.z > -0.05 && d.z < 0.05 && d.x > 0) ++band;  // equator half-band, area pi * 0.1
  }
  EXPECT_LT(length(mean) / n, 1e-4);
  EXPECT_NEAR(static_cast<double>(polar) / n, 0.05, 0.001);
  EXPECT_NEAR(static_cast<double>(band) / n, 0.025, 0.001);
}

// No direction crowds another: the nearest neighbour of each lies near the nominal spacing, at
// the poles as on the equator.
TEST(Fibonacci, NearestNeighboursLieAboutOneSpacingApart) {
  const std::size_t n = 2000;
  std::vector<Vec3> d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = fibonacciDirection(i, n);
  const double spacing = fibonacciSpacing(n);
  for (std::size_t i = 0; i < n; ++i) {
    double nearest = 4;
    for (std::size_t j = 0; j < n; ++j)
      if (j != i) nearest = std::min(nearest, length(d[i] - d[j]));
    EXPECT_GT(nearest, 0.45 * spacing) << i;
    EXPECT_LT(nearest, 1.05 * spacing) << i;
  }
}
