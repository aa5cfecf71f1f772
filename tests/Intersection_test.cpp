#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "launcher/GeometryHelper.h"
#include "launcher/Launcher.h"

namespace launcher {
namespace {

using Polygon = std::vector<double>;
using V = Vector<double>;
using test::sameBits;

// The closed unit square Q (normal (0, 0, 1)) and the closed wall W in the plane x = 0 (normal (1, 0, 0)).
const Polygon kQ = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0};
const Polygon kW = {0, 0, 0, 0, 10, 0, 0, 10, 3, 0, 0, 3, 0, 0, 0};
// Q with its third vertex repeated: a side of zero length after a usable first triple.
const Polygon kQRepeated = {0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0};
// The L-shape listed from its re-entrant corner.
const Polygon kL = {2, 1, 0, 1, 1, 0, 1, 2, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 2, 1, 0};
const V kFar(100000, 100000, 100000);

const char* kAllFailed = "DEBUG something went wrong - inPolygon-check failed in all projections";

TEST(Crossings, CountedInOneProjection) {
  struct Case {
    V a, b;
    Polygon polygon;
    int dim1, dim2, count;
  } cases[] = {
      {V(0.25, 0.5, 0), kFar, kQ, 0, 1, 1},
      {V(2, 0.5, 0), kFar, kQ, 0, 1, 0},
      {V(0.25, 0.5, 0), kFar, kQ, 0, 2, -1},  // Q has no extent in z
      {V(0.25, 0.5, 0), kFar, kQ, 1, 2, -1},
      // through the corner (1, 1): tau 1 on one side, 0 on the next, both count
      {V(0.5, 0.5, 0), kFar, kQ, 0, 1, 2},
      {V(0, 5, 1.5), kFar, kW, 0, 1, -1},
      {V(0, 5, 1.5), kFar, kW, 0, 2, -1},
      {V(0, 5, 1.5), kFar, kW, 1, 2, 1},
      {V(0, 11, 1.5), kFar, kW, 1, 2, 0},
      // a segment without extent along the first axis; no sides, no test
      {V(0.25, 0.5, 0), V(0.25, 7, 0), kQ, 0, 1, -1},
      {V(0.25, 0.5, 0), V(0.25, 7, 0), {0, 0, 0}, 0, 1, 0},
      {V(0.25, 0.5, 0), kFar, {}, 0, 1, 0},
      // sides already counted do not save a projection that fails later
      {V(0.5, 0.5, 0), V(0.5, -5, 0.5), {0, 0, 0, 1, 0, 0, 1, 0, 0}, 0, 1, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(countRayCrossings2D(c.a, c.b, c.polygon, c.dim1, c.dim2), c.count)
        << c.a.toString() << " -> " << c.b.toString() << " in (" << c.dim1 << ", " << c.dim2 << ")";
}

TEST(Crossings, FirstUsableProjectionAndTheMessageWhenNoneIs) {
  struct Case {
    V a;
    Polygon polygon;
    int count;
    bool message;
  } cases[] = {
      {V(0.25, 0.5, 0), kQ, 1, false},        {V(0.5, 0.5, 0), kQ, 2, false},          {V(0, 5, 1.5), kW, 1, false},
      {V(0.25, 0.5, 0), {0, 0, 0}, 0, false}, {V(0.25, 0.5, 0), kQRepeated, -1, true},
  };
  for (const Case& c : cases) {
    test::LogCapture log;
    EXPECT_EQ(countRayCrossings(c.a, kFar, c.polygon), c.count) << c.a.toString();
    EXPECT_EQ(log.messages(), c.message ? std::vector<std::string>{kAllFailed} : std::vector<std::string>{});
  }
}

TEST(InPolygon, DiagonalsInside) {
  test::LogCapture quiet;
  EXPECT_TRUE(inPolygon(V(1, 1, 0), V(0, 0, 0), kL));
  EXPECT_FALSE(inPolygon(V(2, 1, 0), V(1, 2, 0), kL));          // across the notch
  EXPECT_FALSE(inPolygon(V(1, 1, 0), V(1, 1, 0), kQRepeated));  // -1 % 2 is not 1
}

struct HitCase {
  const char* name;
  V origin, direction;
  Polygon polygon;
  int result;             // five-argument form
  bool hit;               // three-argument form
  const char* intersect;  // after the call; it starts as [7, 7, 7]
  const char* normal;     // the reported normal (NaN checked apart)
  double facing;          // normal * direction, for hits
  std::vector<std::string> log;
};

class Intersection : public testing::TestWithParam<HitCase> {};

TEST_P(Intersection, BothForms) {
  const HitCase& c = GetParam();
  V intersect(7, 7, 7), normal(7, 7, 7);
  {
    test::LogCapture log;
    EXPECT_EQ(getIntersection(c.origin, c.direction, c.polygon, intersect, normal), c.result);
    EXPECT_EQ(log.messages(), c.log);
  }
  EXPECT_EQ(intersect.toString(), c.intersect);
  if (std::string(c.normal) == "nan") {
    EXPECT_TRUE(std::isnan(normal.x) && std::isnan(normal.y) && std::isnan(normal.z));
  } else {
    EXPECT_EQ(normal.toString(), c.normal);
  }
  if (c.result > 0) {
    EXPECT_EQ(normal * c.direction, c.facing);
  }
  test::LogCapture log;
  EXPECT_EQ(getIntersection(c.origin, c.direction, c.polygon), c.hit);
}

const std::vector<std::string> kNoLog;
const std::vector<std::string> kTooShort = {"WARNING Zu wenig Polygone f\xC3\xBCr Normalenberechnung"};

INSTANTIATE_TEST_SUITE_P(
    Rays, Intersection,
    testing::Values(
        HitCase{"QFromAbove", V(0.25, 0.5, 5), V(0, 0, -1), kQ, 1, true, "[0.25, 0.5, 0]", "[0, 0, -1]", 1, kNoLog},
        HitCase{"QFromBelow", V(0.25, 0.5, -5), V(0, 0, 1), kQ, 1, true, "[0.25, 0.5, 0]", "[0, 0, -1]", -1, kNoLog},
        HitCase{"QLongDirection", V(0.25, 0.5, 5), V(0, 0, -2), kQ, 1, true, "[0.25, 0.5, 0]", "[0, 0, -1]", 2, kNoLog},
        // the centre's test segment runs through a corner: outside, but the plane point is written
        HitCase{"QCentre", V(0.5, 0.5, 5), V(0, 0, -1), kQ, -1, false, "[0.5, 0.5, 0]", "[0, 0, -1]", 0, kNoLog},
        HitCase{"QOutside", V(2, 0.5, 5), V(0, 0, -1), kQ, -1, false, "[2, 0.5, 0]", "[0, 0, -1]", 0, kNoLog},
        HitCase{"QParallel", V(0.25, 0.5, 5), V(1, 0, 0), kQ, -1, false, "[7, 7, 7]", "[0, 0, -1]", 0, kNoLog},
        HitCase{"QBehind", V(0.25, 0.5, 5), V(0, 0, 1), kQ, -1, false, "[7, 7, 7]", "[0, 0, -1]", 0, kNoLog},
        HitCase{"QStartsInPlane", V(0.25, 0.5, 0), V(0, 0, -1), kQ, -1, false, "[7, 7, 7]", "[0, 0, -1]", 0, kNoLog},
        HitCase{"QJustAbove", V(0.25, 0.5, 1e-300), V(0, 0, -1), kQ, 1, true, "[0.25, 0.5, 0]", "[0, 0, -1]", 1,
                kNoLog},
        HitCase{"Wall", V(5, 5, 1.5), V(-1, 0, 0), kW, 1, true, "[0, 5, 1.5]", "[-1, 0, 0]", 1, kNoLog},
        // unusable in every projection: never a hit here, always one for the three-argument form
        HitCase{"ZeroLengthSide",
                V(0.25, 0.5, 5),
                V(0, 0, -1),
                kQRepeated,
                -1,
                true,
                "[0.25, 0.5, 0]",
                "[0, 0, -1]",
                0,
                {kAllFailed}},
        HitCase{"ZeroLengthSideBehind", V(0.25, 0.5, 5), V(0, 0, 1), kQRepeated, -1, false, "[7, 7, 7]", "[0, 0, -1]",
                0, kNoLog},
        // too short for a normal: the zero normal, with its warning, meets nothing
        HitCase{"TwoVertices",
                V(0.25, 0.5, 5),
                V(0, 0, -1),
                {0, 0, 0, 1, 0, 0},
                -1,
                false,
                "[7, 7, 7]",
                "[-0, -0, -0]",
                0,
                kTooShort},
        HitCase{"Empty", V(0.25, 0.5, 5), V(0, 0, -1), {}, -1, false, "[7, 7, 7]", "[-0, -0, -0]", 0, kTooShort},
        HitCase{"Collinear",
                V(0.25, 0.5, 5),
                V(0, 0, -1),
                {0, 0, 0, 1, 1, 0, 2, 2, 0, 0, 1, 0},
                -1,
                false,
                "[7, 7, 7]",
                "nan",
                0,
                kNoLog}),
    [](const testing::TestParamInfo<HitCase>& info) { return std::string(info.param.name); });

TEST(Intersection, ThreeArgumentFormWarnsForShortPolygons) {
  test::LogCapture log;
  EXPECT_FALSE(getIntersection(V(0, 0, 5), V(0, 0, -1), Polygon{1, 2, 3}));
  EXPECT_EQ(log.messages(), kTooShort);
}

// ---- The plane computed once per polygon gives the same results --------------------------------

double draw() { return rand() / 2147483647.0; }

// Coordinates on a coarse grid meet vertices, sides and axis-parallel planes exactly; fine ones do not.
double coordinate(bool coarse) { return coarse ? std::floor(draw() * 8) - 4 : draw() * 20 - 10; }

Polygon randomPolygon() {
  bool coarse = draw() < 0.5;
  int kind = static_cast<int>(draw() * 4);  // 0: any, 1-3: in a plane x, y or z = const
  int nv = 3 + static_cast<int>(draw() * 6);
  double level = coordinate(coarse);
  Polygon p;
  for (int k = 0; k < nv; ++k)
    for (int axis = 0; axis < 3; ++axis) p.push_back(kind == axis + 1 ? level : coordinate(coarse));
  if (draw() < 0.7) p.insert(p.end(), p.begin(), p.begin() + 3);        // closed
  if (draw() < 0.1) p.insert(p.begin() + 3, p.begin(), p.begin() + 3);  // zero-length side
  return p;
}

TEST(IntersectPlane, EqualsTheFiveArgumentFormBitForBit) {
  srand(42);
  test::LogCapture quiet;
  int hits = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    Polygon polygon = randomPolygon();
    PolygonPlane plane = polygonPlane(polygon);
    bool coarse = draw() < 0.5;
    V origin(coordinate(coarse), coordinate(coarse), coordinate(coarse));
    // aim at a vertex, a point between two vertices, or anywhere
    std::size_t k = static_cast<std::size_t>(draw() * (polygon.size() / 3));
    V target(polygon[3 * k], polygon[3 * k + 1], polygon[3 * k + 2]);
    double choice = draw();
    if (choice < 0.3)
      target = (target + V(polygon[0], polygon[1], polygon[2])) / 2;
    else if (choice < 0.5)
      target = V(coordinate(coarse), coordinate(coarse), coordinate(coarse));
    V direction = target - origin;
    if (draw() < 0.5) direction.normalize();

    V expectedIntersect(7, 7, 7), expectedNormal;
    int expected = getIntersection(origin, direction, polygon, expectedIntersect, expectedNormal);
    V intersect(7, 7, 7);
    int result = intersectPlane(origin, direction, polygon, plane, intersect);
    ASSERT_EQ(result, expected) << "trial " << trial;
    ASSERT_TRUE(sameBits(intersect, expectedIntersect)) << "trial " << trial;
    ASSERT_TRUE(sameBits(plane.normal, expectedNormal)) << "trial " << trial;
    hits += result > 0;
  }
  EXPECT_GT(hits, 1000);  // the comparison covers hits, not only misses
}

}  // namespace
}  // namespace launcher
