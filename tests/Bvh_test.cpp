#include <algorithm>
#include <cfloat>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/accel/Bvh.h"

namespace launcher {
namespace {

Box boxAround(double x, double y, double z, double r) {
  Box b;
  const double lo[3] = {x - r, y - r, z - r}, hi[3] = {x + r, y + r, z + r};
  b.grow(lo);
  b.grow(hi);
  return b;
}

// The leaves that a ray from `origin` along `direction` visits, as item numbers.
std::vector<std::uint32_t> visited(const Bvh& bvh, const Vector<double>& origin, const Vector<double>& direction) {
  std::vector<std::uint32_t> items;
  bvh.traverse(
      BoxRay(origin, direction), [] { return INFINITY; },
      [&](std::uint32_t first, std::uint32_t count) {
        for (std::uint32_t i = first; i < first + count; ++i) items.push_back(bvh.order()[i]);
      });
  return items;
}

// Boxes near the largest doubles: their centres' offsets overflow the binning's arithmetic, which
// must still give every item its leaf (reported by the float-cast-overflow sanitizer otherwise).
TEST(Bvh, BoxesNearTheLargestDoublesAreBuiltAndFound) {
  std::vector<Box> boxes;
  for (int i = 0; i < 20; ++i) {
    boxes.push_back(boxAround(i * 10.0, 0, 0, 1));
    boxes.push_back(boxAround(DBL_MAX * (i % 2 ? 0.9 : -0.9), 0, 0, 1e300));
    boxes.push_back(boxAround(0, DBL_MAX * 0.99, -DBL_MAX * 0.99, 1e307));
  }
  Bvh bvh;
  bvh.build(boxes, 2);
  std::vector<std::uint32_t> order = bvh.order();
  std::sort(order.begin(), order.end());
  ASSERT_EQ(order.size(), boxes.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
  // A ray along the row of ordinary boxes meets each of them.
  std::vector<std::uint32_t> seen = visited(bvh, Vector<double>(-5, 0, 0), Vector<double>(1, 0, 0));
  for (std::uint32_t i = 0; i < 20; ++i)
    EXPECT_NE(std::find(seen.begin(), seen.end(), 3 * i), seen.end()) << "box " << i;
}

}  // namespace
}  // namespace launcher
