#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/accel/Bvh.h"
#include "launcher/util/Threads.h"

#include "TestSupport.h"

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

// ---- Rays that touch a box ------------------------------------------------------------------------

// A box of single-precision bounds, and a point of its surface: a corner, the middle of an edge or
// of a face.
struct TouchCase {
  const char* name;
  double scale;         // the box lies at about this magnitude
  double corner[3];     // the box spans corner .. corner + size, both times the scale
  double size;
  double touch[3];      // the touched point, relative: 0 and 1 are the bounds, 0.5 between them
  double direction[3];  // the ray's direction before mirroring
  double steps;         // the touched point lies this many directions ahead of the origin
};

void PrintTo(const TouchCase& c, std::ostream* os) { *os << c.name; }

class BvhTouch : public testing::TestWithParam<TouchCase> {};

// Whether a + b is exactly `sum` (Knuth's two-sum: s + e is a + b without rounding).
bool exactSum(double a, double b, double sum) {
  const double s = a + b, bb = s - a, e = (a - (s - bb)) + (b - bb);
  return s == sum && e == 0;
}

// The ray passes exactly through the touched point (along the axes where it lies on a bound, its
// origin is that point minus an exact multiple of the direction; between the bounds any rounding
// keeps it inside), at the parameter `steps`: the hierarchy visits the box with the limit at that
// parameter, in every octant, among other boxes so that the four-wide nodes are full.
TEST_P(BvhTouch, TheTouchedBoxIsVisited) {
  const TouchCase& c = GetParam();
  for (int octant = 0; octant < 8; ++octant) {
    double mirror[3];
    for (int a = 0; a < 3; ++a) mirror[a] = octant >> a & 1 ? -1 : 1;
    Box target;
    double point[3], origin[3], direction[3];
    for (int a = 0; a < 3; ++a) {
      const double lo = c.corner[a] * c.scale, hi = (c.corner[a] + c.size) * c.scale;
      target.lo[a] = mirror[a] > 0 ? lo : -hi;
      target.hi[a] = mirror[a] > 0 ? hi : -lo;
      point[a] = mirror[a] * (c.touch[a] == 0 ? lo : c.touch[a] == 1 ? hi : 0.5 * lo + 0.5 * hi);
      direction[a] = mirror[a] * c.direction[a];
      origin[a] = point[a] - c.steps * direction[a];
      if (c.touch[a] == 0 || c.touch[a] == 1) {
        ASSERT_TRUE(exactSum(origin[a], c.steps * direction[a], point[a])) << "the origin must be exact, axis " << a;
      }
    }
    // Boxes around the target at its own scale
    std::vector<Box> boxes;
    const double step = (c.size + 1) * c.scale;
    for (int k = 1; k <= 14; ++k) {
      Box b = target;
      const int a = k % 3;
      const double shift = (k % 2 ? 1 : -1) * step * (1 + k / 3);
      b.lo[a] += shift;
      b.hi[a] += shift;
      boxes.push_back(b);
    }
    boxes.push_back(target);
    const std::uint32_t targetId = static_cast<std::uint32_t>(boxes.size() - 1);
    Bvh bvh;
    bvh.build(boxes, 1);
    const BoxRay ray(Vector<double>(origin[0], origin[1], origin[2]),
                     Vector<double>(direction[0], direction[1], direction[2]));
    for (double limit : {c.steps, double(INFINITY)}) {
      std::vector<std::uint32_t> seen;
      bvh.traverse(
          ray, [limit] { return limit; },
          [&](std::uint32_t first, std::uint32_t count) {
            for (std::uint32_t i = first; i < first + count; ++i) seen.push_back(bvh.order()[i]);
          });
      EXPECT_NE(std::find(seen.begin(), seen.end(), targetId), seen.end())
          << "octant " << octant << ", limit " << limit << (ray.wide ? ", single precision" : ", double");
    }
  }
}

// Directions with bits far below single precision (2^-30 of each component), so that neither the
// origin nor the reciprocal is a float; the steps keep the origins exact.
constexpr double kOdd = 1 + 0x1p-30, kHalf = 0.5 + 0x1p-31, kQuarter = 0.25 - 0x1p-32;

INSTANTIATE_TEST_SUITE_P(
    Cases, BvhTouch,
    testing::Values(
        TouchCase{"CornerFromNear", 1, {3, 5, 7}, 2, {0, 0, 0}, {kOdd, kHalf, kQuarter}, 1},
        TouchCase{"CornerFromFar", 1, {3, 5, 7}, 2, {0, 0, 0}, {kOdd, kHalf, kQuarter}, 0x1p16},
        TouchCase{"FarCornerLeaving", 1, {3, 5, 7}, 2, {1, 1, 1}, {kOdd, kHalf, kQuarter}, 0x1p10},
        TouchCase{"CornerOfACity", 1, {99000.5, 98765.25, 10.125}, 3, {1, 0, 1}, {-kOdd, kHalf, -kQuarter}, 0x1p12},
        TouchCase{"EdgeMiddle", 1, {99000.5, 98765.25, 10.125}, 4, {0.5, 0, 1}, {kQuarter, -kOdd, kHalf}, 0x1p8},
        TouchCase{"FaceMiddle", 1, {-1000, 2000, 30}, 8, {0.5, 0.5, 0}, {kHalf, kQuarter, -kOdd}, 0x1p4},
        // grazing an edge or a corner: entering through one face where it leaves through another,
        // so that the ray meets the box at one point only
        TouchCase{"GrazingAnEdge", 1, {3, 5, 7}, 2, {0, 1, 0.5}, {kOdd, kHalf, kQuarter}, 1},
        TouchCase{"GrazingAnEdgeFromFar", 1, {3, 5, 7}, 2, {0, 1, 0.5}, {kOdd, kHalf, kQuarter}, 0x1p16},
        TouchCase{"GrazingACorner", 1, {3, 5, 7}, 2, {0, 1, 1}, {kOdd, kHalf, kQuarter}, 0x1p10},
        TouchCase{"GrazingACornerOfACity", 1, {99000.5, 98765.25, 10.125}, 3, {1, 0, 0}, {kOdd, kHalf, -kQuarter}, 0x1p12},
        TouchCase{"GrazingAnEdgeOfACity", 1, {99000.5, 98765.25, 10.125}, 3, {0.5, 0, 1}, {kHalf, -kOdd, kQuarter}, 0x1p14},
        TouchCase{"GrazingFromAcrossTheCity", 1, {99000.5, 98765.25, 10.125}, 3, {1, 1, 0}, {kOdd, -kHalf, kQuarter}, 0x1p16},
        TouchCase{"GrazingACornerOfACityFromAHair", 1, {99000.5, 98765.25, 10.125}, 3, {1, 0, 0}, {kOdd, kHalf, -kQuarter}, 0x1p-4},
        TouchCase{"GrazingAHugeCorner", 0x1p90, {3, 5, 7}, 2, {0, 1, 0}, {kOdd, kHalf, kQuarter}, 0x1p72},
        TouchCase{"GrazingBeyond1e30", 0x1p101, {3, 5, 7}, 2, {1, 0, 0}, {kOdd, kHalf, -kQuarter}, 0x1p84},
        // the origin on the box's surface, the ray leaving it at once
        TouchCase{"OriginOnAFace", 1, {99000.5, 98765.25, 10.125}, 3, {0.5, 0.5, 1}, {kHalf, kQuarter, kOdd}, 0},
        TouchCase{"OriginAtACorner", 1, {3, 5, 7}, 2, {1, 0, 1}, {kOdd, -kHalf, kQuarter}, 0},
        // along a face, an edge: zero direction components in the box's bounding planes
        TouchCase{"AlongAFace", 1, {99000.5, 98765.25, 10.125}, 3, {0.5, 0, 0.5}, {kOdd, 0, kQuarter}, 0x1p12},
        TouchCase{"AlongAnEdge", 1, {99000.5, 98765.25, 10.125}, 3, {0, 0, 0.5}, {0, 0, kOdd}, 0x1p12},
        TouchCase{"AxisParallelAtACorner", 1, {3, 5, 7}, 2, {0, 1, 0}, {kOdd, 0, 0}, 0x1p20},
        // direction components too small for the single-precision reciprocal, or just large enough
        TouchCase{"NearlyAlongAFace", 1, {3, 5, 7}, 2, {0, 0.5, 0.5}, {1, 0x1p-110, 0x1p-90}, 0x1p6},
        TouchCase{"TinyComponents", 1, {3, 5, 7}, 2, {0, 0.5, 0.5}, {1, 0x1p-80, 0x1p-99}, 0x1p6},
        // huge coordinates: single precision up to 1e30, the double test beyond
        TouchCase{"HugeCorner", 0x1p90, {3, 5, 7}, 2, {0, 0, 0}, {kOdd * 0x1p90, kHalf * 0x1p90, kQuarter * 0x1p90}, 4},
        TouchCase{"HugeCornerFromNear", 0x1p90, {3, 5, 7}, 2, {0, 0, 0}, {kOdd, kHalf, kQuarter}, 0x1p72},
        TouchCase{"OriginBeyond1e30", 0x1p101, {3, 5, 7}, 2, {0, 0, 0}, {kOdd, kHalf, kQuarter}, 0x1p84},
        TouchCase{"OriginFarBeyond1e30", 0x1p120, {3, 5, 7}, 2, {1, 0, 1}, {kOdd, kHalf, kQuarter}, 0x1p103},
        // bounds beyond the floats: the box rounds out to the largest float and infinity
        TouchCase{"BeyondTheFloats", 0x1p200, {3, 5, 7}, 2, {0, 0, 0}, {kOdd, kHalf, kQuarter}, 0x1p182},
        TouchCase{"BeyondTheFloatsFromTheOrigin", 1, {0x1p128 + 0x1p98, -1, -1}, 2, {0, 0.5, 0.5}, {kOdd, 0, 0}, 0x1p128}),
    [](const testing::TestParamInfo<TouchCase>& info) { return std::string(info.param.name); });

// Generated rays through a corner of a box that enter it through some of the corner's faces and
// leave it through the others at the same parameter (so the exact interval is one point), or run
// in a face's plane: directions of 30 significant bits, boxes from near the origin to beyond
// 1e30, origins from a hair to far from the corner. The box is visited with the limit at the
// corner's parameter.
TEST(Bvh, GeneratedGrazingRaysVisitTheBox) {
  std::uint64_t state = 12345;
  auto uniform = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) * 0x1.0p-53;
  };
  const double scales[] = {1, 0x1p10, 0x1p17, 0x1p60, 0x1p95, 0x1p105};
  int tested = 0, wide = 0;
  for (int n = 0; n < 4000; ++n) {
    const double scale = scales[n % 6];
    const double steps = std::ldexp(1.0, static_cast<int>(uniform() * 24) - 8) * (n % 12 < 6 ? 1 : scale);
    Box box;
    double corner[3], origin[3], direction[3];
    bool enters = false, leaves = false;
    for (int a = 0; a < 3; ++a) {
      const double lo = static_cast<float>((uniform() - 0.5) * scale);
      const double hi = static_cast<float>(lo + (0.01 + uniform()) * scale);
      box.lo[a] = lo;
      box.hi[a] = hi;
      const double r = uniform();
      if (r < 0.15) {  // in the plane of a face, or between the faces
        direction[a] = 0;
        corner[a] = r < 0.05 ? lo : r < 0.1 ? hi : static_cast<float>(0.5 * lo + 0.5 * hi);
      } else {
        double d = std::ldexp(std::floor(std::ldexp(0.1 + uniform(), 30)), -30);
        if (uniform() < 0.5) d = -d;
        direction[a] = d;
        const bool enter = uniform() < 0.5;
        enters = enters || enter;
        leaves = leaves || !enter;
        corner[a] = enter == (d > 0) ? lo : hi;
      }
      origin[a] = corner[a] - steps * direction[a];
    }
    bool exact = enters && leaves;
    for (int a = 0; a < 3 && exact; ++a) exact = exactSum(origin[a], steps * direction[a], corner[a]);
    if (!exact) continue;
    std::vector<Box> boxes;
    for (int k = 0; k < 12; ++k) {
      Box b = box;
      const double shift = (1 + k) * 2.5 * scale * (k % 2 ? 1 : -1);
      b.lo[k % 3] += shift;
      b.hi[k % 3] += shift;
      boxes.push_back(b);
    }
    boxes.push_back(box);
    Bvh bvh;
    bvh.build(boxes, 1);
    const BoxRay ray(Vector<double>(origin[0], origin[1], origin[2]),
                     Vector<double>(direction[0], direction[1], direction[2]));
    bool seen = false;
    bvh.traverse(
        ray, [steps] { return steps; },
        [&](std::uint32_t first, std::uint32_t count) {
          for (std::uint32_t i = first; i < first + count; ++i) seen = seen || bvh.order()[i] == 12;
        });
    EXPECT_TRUE(seen) << "case " << n << ", scale " << scale << ", steps " << steps
                      << (ray.wide ? ", single precision" : ", double");
    ++tested;
    wide += ray.wide;
  }
  EXPECT_GT(tested, 1000);
  EXPECT_GT(wide, 500);
  EXPECT_GT(tested - wide, 100);
}

// Boxes off the ray's line are not visited, in single precision and in double.
TEST(Bvh, BoxesOffTheRayAreNotVisited) {
  std::vector<Box> boxes;
  for (int i = 0; i < 40; ++i) boxes.push_back(boxAround(10.0 * i, 10.0 * (i % 5), 0, 1));
  Bvh bvh;
  bvh.build(boxes, 1);
  // along y = 0: the boxes with i % 5 == 0 only
  for (const Vector<double>& direction : {Vector<double>(1, 0, 0), Vector<double>(1, 1e-35, 0)}) {
    std::vector<std::uint32_t> seen = visited(bvh, Vector<double>(-5, 0, 0), direction);
    std::sort(seen.begin(), seen.end());
    std::vector<std::uint32_t> expected;
    for (std::uint32_t i = 0; i < 40; i += 5) expected.push_back(i);
    EXPECT_EQ(seen, expected) << BoxRay(Vector<double>(-5, 0, 0), direction).wide;
  }
}

// A hierarchy built by a team of threads (its large subtrees as tasks) is the one a single thread
// builds: the same nodes in the same order, the same leaf order; sound and tight. The boxes:
// clustered, spread, many with one centre (halved by position) and a few huge ones.
TEST(Bvh, TheTeamBuildsTheHierarchyOfOneThread) {
  std::vector<Box> boxes;
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) / 16777216.0;
  };
  for (int i = 0; i < 30000; ++i) {
    const double cluster = (i % 7) * 300.0;
    boxes.push_back(boxAround(cluster + 100 * next(), 2000 * next(), 30 * next(), 0.1 + 5 * next()));
  }
  for (int i = 0; i < 3000; ++i) boxes.push_back(boxAround(500, 500, 5, 1 + i % 3));
  for (int i = 0; i < 10; ++i) boxes.push_back(boxAround(1000, 1000, 0, 1e6));
  for (int leafSize : {1, 4}) {
    Bvh alone;
    runAlone([&] { alone.build(boxes, leafSize); });
    Bvh team;
    {
      test::ThreadCountGuard threads(4);
      team.build(boxes, leafSize);
    }
    EXPECT_EQ(team.order(), alone.order());
    ASSERT_EQ(team.nodes().size(), alone.nodes().size());
    EXPECT_EQ(std::memcmp(team.nodes().data(), alone.nodes().data(), alone.nodes().size() * sizeof(WideNode)), 0);
    // and a sound one: a ray visits every box it meets (by an exact slab test, with room)
    for (int r = 0; r < 200; ++r) {
      const Vector<double> origin(2100 * next() - 50, 2100 * next() - 50, 40 * next() - 5);
      const Vector<double> direction(next() - 0.5, next() - 0.5, 0.2 * (next() - 0.5));
      std::vector<std::uint32_t> seen = visited(team, origin, direction);
      std::sort(seen.begin(), seen.end());
      const double o[3] = {origin.x, origin.y, origin.z}, d[3] = {direction.x, direction.y, direction.z};
      for (std::uint32_t i = 0; i < boxes.size(); ++i) {
        double near = 0, far = INFINITY;
        for (int a = 0; a < 3; ++a) {
          const double t0 = (boxes[i].lo[a] + 1e-6 - o[a]) / d[a], t1 = (boxes[i].hi[a] - 1e-6 - o[a]) / d[a];
          near = std::max(near, std::min(t0, t1));
          far = std::min(far, std::max(t0, t1));
        }
        if (near <= far) {
          ASSERT_TRUE(std::binary_search(seen.begin(), seen.end(), i)) << "ray " << r << ", box " << i;
        }
      }
    }
    // and a tight one: a leaf's box is its items' box, rounded out to floats, no larger
    for (const WideNode& n : team.nodes())
      for (int c = 0; c < 4; ++c) {
        if (n.count[c] == 0) continue;
        Box items;
        for (std::uint32_t i = n.child[c]; i < n.child[c] + n.count[c]; ++i) items.grow(boxes[team.order()[i]]);
        const NodeBox tight(items);
        for (int a = 0; a < 3; ++a) {
          ASSERT_EQ(n.lo[a][c], tight.lo[a]);
          ASSERT_EQ(n.hi[a][c], tight.hi[a]);
        }
      }
  }
}

}  // namespace
}  // namespace launcher
