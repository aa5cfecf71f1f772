/*
 * Checks that the indexed evaluation of receivers gives the same values as the plain one. Seeded
 * random layouts and ray lists go through getEnergy and through evaluateReceiversIndexed and are
 * compared bit by bit; small hand-made lists pin the counting rule and receivers that almost
 * coincide. The last test runs the program on a generated city, repeats the run in this process
 * with the plain evaluation and compares the coverage text. The evaluation depends on global run
 * parameters such as RECEIVE_THRESHOLD, so they have to be set before rays are evaluated, and each
 * test holds a guard for them.
 */
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "launcher/Globals.h"
#include "launcher/Launcher.h"
#include "launcher/Scene.h"
#include "launcher/accel/ReceptionIndex.h"
#include "launcher/run/CommandLine.h"
#include "launcher/run/Coverage.h"
#include "launcher/run/Propagation.h"
#include "launcher/run/SceneReader.h"

using namespace launcher;
using V = Vector<double>;

namespace {

// The generator comes by reference and moves on with each draw, so adding or removing a call
// changes all data drawn after it.
double uniform(std::mt19937& g, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); }

// Draws points in a cube and keeps those inside the unit ball, which spreads the directions
// evenly; scaling all cube points would favour the corners. Points within 0.1 of the centre are
// dropped as well, so that the division never meets a tiny length.
V randomUnit(std::mt19937& g) {
  for (;;) {
    V v(uniform(g, -1, 1), uniform(g, -1, 1), uniform(g, -1, 1));
    double l = v.length();
    if (l > 0.1 && l <= 1) return v / l;
  }
}

// Receiver layouts of every receiver type over the box [0, 100] x [0, 100] x [0, 20].
std::vector<V> layout(int type, std::mt19937& g) {
  // Only the fields that the type needs are filled. receiverRows then builds the points, so grids
  // are expanded by the launcher's own code and not by a second copy here.
  RunSetup s;
  s.type = type;
  switch (type) {
    case RECEIVER_POINT:
      s.receivers = {V(uniform(g, 0, 100), uniform(g, 0, 100), uniform(g, 0, 20))};
      break;
    case RECEIVER_LINE:
      // A diagonal from (3, 97) to (91.5, 8.5) at constant height, so that it isn't parallel to x
      // or y.
      for (int i = 0; i < 60; ++i) s.receivers.push_back(V(3 + 1.5 * i, 97 - 1.5 * i, 1.5));
      break;
    case RECEIVER_GRID_2D:
      // A flat grid takes its height from rzmin alone; rzmax and sz are left as they are.
      s.rxmin = 0, s.rxmax = 100, s.sx = 5, s.rymin = 0, s.rymax = 100, s.sy = 5, s.rzmin = 1.5;
      break;
    case RECEIVER_GRID_3D:
      s.rxmin = 2, s.rxmax = 98, s.sx = 12, s.rymin = 2, s.rymax = 98, s.sy = 12;
      s.rzmin = 0, s.rzmax = 20, s.sz = 4;
      break;
    case RECEIVER_LIST:
      for (int i = 0; i < 150; ++i) s.receivers.push_back(V(uniform(g, 0, 100), uniform(g, 0, 100), uniform(g, 0, 20)));
      break;
  }
  return receiverRows(s).points;
}

// Random traced and escaped rays in predecessor chains (a successor starts where its parent ended),
// with active rays, zero-length segments, rays that pass a receiver at the capture distance up to
// rounding or end at its foot point, and a few rays with NaN or infinite values.
std::vector<Ray> generatedRays(std::mt19937& g, const std::vector<V>& receivers, double threshold) {
  std::vector<Ray> rays;
  auto add = [&rays](const V& o, const V& d, double energy, int status, double total, int refl, int pred) {
    rays.push_back(Ray(o.x, o.y, o.z, d.x, d.y, d.z, energy, status, total, refl, pred));
  };
  for (int i = 0; i < 1500; ++i) {
    double kind = uniform(g, 0, 1);
    int pred = -1;
    // The range goes beyond the receiver box by 20 sideways and by 5 in height, so that some rays
    // start outside it.
    V origin(uniform(g, -20, 120), uniform(g, -20, 120), uniform(g, -5, 25));
    double total = uniform(g, 0, 50);
    int refl = static_cast<int>(uniform(g, 0, 4));
    // A successor of an earlier traced ray, from its end point
    if (kind < 0.6 && !rays.empty()) {
      // The parent is drawn from the rays already in the list, so a predecessor index is always
      // smaller than the index of its successor.
      int parent = static_cast<int>(uniform(g, 0, static_cast<double>(rays.size())));
      const Ray& p = rays[parent];
      // Only a traced ray has an end point, found by adding its direction to its origin; see the
      // last add in this loop for what the direction holds.
      if (p.status == RAY_TRACED && std::isfinite(p.origin.x)) {
        pred = parent;
        origin = p.origin + p.direction;
        // The successor carries on its parent's sums: the path up to the parent's start plus the
        // parent's own length, and one more reflection.
        total = p.totalDistance + V(p.direction).length();
        refl = p.numReflections + 1;
      }
    }
    double energy = uniform(g, 0.01, 1);
    double s = uniform(g, 0, 1);
    // About a tenth of the rays are active, three tenths escaped and six tenths traced.
    int status = s < 0.1 ? RAY_ACTIVE : s < 0.4 ? RAY_ESCAPED : RAY_TRACED;
    V unit = randomUnit(g);
    double length = uniform(g, 0.5, 40);
    // Shows only in traced rays, where the length scales the direction. The foot point case below
    // may still replace it.
    if (uniform(g, 0, 1) < 0.05) length = 0;  // zero-length segment
    // Now and then a ray aimed at a receiver at the capture distance, or ending at its foot point
    if (!receivers.empty() && uniform(g, 0, 1) < 0.25) {
      const V& r = receivers[static_cast<std::size_t>(uniform(g, 0, static_cast<double>(receivers.size())))];
      // The cross product makes side perpendicular to the ray, so moving the ray along side
      // changes its distance to the receiver by just that amount.
      V side = unit.cross(randomUnit(g));
      if (uniform(g, 0, 1) < 0.5) {
        // Offset along an axis, so that receivers on the bounds' faces meet rays at the capture
        // distance outside the bounds
        int axis = static_cast<int>(uniform(g, 0, 3));
        double sign = uniform(g, 0, 1) < 0.5 ? -1 : 1;
        side = V(axis == 0 ? sign : 0, axis == 1 ? sign : 0, axis == 2 ? sign : 0);
        // side is now fixed to an axis, so the ray direction is rebuilt to be perpendicular to it
        // again.
        unit = side.cross(randomUnit(g));
        unit = unit / unit.length();
      }
      side = side / side.length();
      double along = uniform(g, 0.5, 20);
      // Within four epsilons of the threshold: for a threshold of 1 the offset differs from 1 by
      // at most about 8.9e-16. A ray this close may fall on either side of the limit, and an index
      // that rounds its bounds differently from the exact test would lose it. The next line
      // replaces half of these offsets by clear hits.
      double offset = threshold * (1 + uniform(g, -4, 4) * std::numeric_limits<double>::epsilon());
      if (uniform(g, 0, 1) < 0.5) offset = uniform(g, 0, threshold);
      // Puts the receiver's foot point on the ray at distance along from the origin, with the
      // receiver offset away from it.
      origin = r + side * offset - unit * along;
      // Makes a traced segment end at the foot point up to rounding, where it is barely decided
      // whether the ray gets there at all.
      if (uniform(g, 0, 1) < 0.5) length = along * (1 + uniform(g, -4, 4) * std::numeric_limits<double>::epsilon());
      // The origin has moved away from the parent's end point, so the ray starts a line of descent
      // of its own.
      pred = -1;
    }
    // A traced ray stores its whole segment as the direction, an active or escaped one only the
    // unit vector.
    add(origin, status == RAY_TRACED ? unit * length : unit, energy, status, total, refl, pred);
  }
  double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  // These go in last, so no generated ray descends from them. Besides NaN and infinity they cover
  // squares that leave the normal range: 1e-160 squared is the subnormal 1e-320, 1e-170 squared
  // becomes 0, and 1e200 squared overflows to infinity.
  add(V(50, 50, 1.5), V(nan, 0, 0), 1, RAY_TRACED, 0, 0, -1);
  add(V(50, 50, 1.5), V(inf, 0, 0), 1, RAY_ESCAPED, 0, 0, -1);
  add(V(-inf, 50, 1.5), V(1, 0, 0), 1, RAY_ESCAPED, 0, 0, -1);
  add(V(50, 50, 1.5), V(1e-160, 1e-170, 0), 1, RAY_TRACED, 0, 0, -1);  // squared length subnormal
  add(V(50, 49.9, 1.5), V(1e-170, 0, 0), 1, RAY_ESCAPED, 0, 0, -1);
  add(V(1e200, 50, 1.5), V(-1, 0, 0), 1, RAY_ESCAPED, 0, 0, -1);
  return rays;
}

struct Case {
  const char* name;
  double threshold;
  bool interference;
  double maxRange;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failure would print the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReceptionIndexEquality : public testing::TestWithParam<Case> {};

TEST_P(ReceptionIndexEquality, SameValuesAsGetEnergyForEveryLayoutAndThreadCount) {
  const Case& c = GetParam();
  // Has to stand before the assignments below, which overwrite globals that the other tests in
  // this process depend on too.
  test::RunParametersGuard restore;
  test::ThreadCountGuard threadCount;
  RECEIVE_THRESHOLD = c.threshold;
  INTERFERENCE = c.interference;
  MAX_RANGE = c.maxRange;
  WAVELENGTH = 0.125;
  V transmitter(30, 40, 10);
  for (unsigned seed = 1; seed <= 3; ++seed) {
    for (int type : {RECEIVER_POINT, RECEIVER_LINE, RECEIVER_GRID_2D, RECEIVER_GRID_3D, RECEIVER_LIST}) {
      // Gives each pair of seed and type its own sequence, as long as the type codes stay below
      // 10.
      std::mt19937 g(seed * 10 + type);
      std::vector<V> points = layout(type, g);
      std::vector<Ray> rays = generatedRays(g, points, c.threshold);
      std::vector<double> plain(points.size());
      int received = 0;
      for (std::size_t i = 0; i < points.size(); ++i) {
        // The plain value of each receiver is the reference. It is computed once and then held
        // against all thread counts.
        plain[i] = getEnergy(points[i], rays, transmitter);
        received += plain[i] != 0;
      }
      // Keeps the comparison from passing on zeros alone. A single point may well be missed by all
      // rays, and at threshold 0 hardly any ray can hit, so these cases are left out.
      if (type != RECEIVER_POINT && c.threshold > 0) {
        EXPECT_GT(received, 0) << "the rays should reach some receivers";
      }
      for (int threads : {1, 2, 8}) {
        threadCount.set(threads);
        std::vector<double> fast = evaluateReceiversIndexed(points, rays, transmitter, 0);  // always parallel
        ASSERT_EQ(fast.size(), plain.size());
        // Bits are compared because == would accept 0 for -0 and reject equal NaNs. A sum of
        // doubles also depends on the order of its terms, so the indexed path has to add its rays
        // such that the rounding comes out as in getEnergy, however the work is split.
        for (std::size_t i = 0; i < points.size(); ++i)
          ASSERT_EQ(test::bitsOf(fast[i]), test::bitsOf(plain[i]))
              << "seed " << seed << ", type " << type << ", threads " << threads << ", receiver " << points[i] << ": "
              << fast[i] << " instead of " << plain[i];
      }
    }
  }
}

// The flat grid has a spacing of 5, so at threshold 0.05 a ray meets few of its receivers, while
// at 15 it covers several rows at once. Zero and infinity are the ends of the range.
INSTANTIATE_TEST_SUITE_P(GeneratedRayLists, ReceptionIndexEquality,
                         testing::Values(Case{"SmallThreshold", 0.05, false, 0}, Case{"UnitThreshold", 1, false, 0},
                                         Case{"LargeThreshold", 15, false, 0}, Case{"Interference", 1, true, 0},
                                         Case{"InterferenceLargeThreshold", 15, true, 0},
                                         Case{"RangeCut", 1, false, 45}, Case{"RangeCutInterference", 3, true, 45},
                                         Case{"ZeroThreshold", 0, false, 0},
                                         Case{"InfiniteThreshold", std::numeric_limits<double>::infinity(), false, 0}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The textbook cases of the counting rule, for the indexed path alone.
TEST(ReceptionIndex, CountsOnlyTheFirstReceivedRayOfEachLineOfDescent) {
  test::RunParametersGuard restore;
  RECEIVE_THRESHOLD = 1;
  INTERFERENCE = false;
  MAX_RANGE = 0;
  // parent passes, child does not, grandchild passes; a second root whose two children pass
  std::vector<Ray> rays = {
      Ray(0, 0, 0, 20, 0, 0, 0.5, RAY_TRACED, 0, 0, -1),        // 0 passes (10, 0.5, 0)
      Ray(20, 0, 0, 0, 0, 5, 0.25, RAY_TRACED, 0, 1, 0),        // 1 does not
      Ray(20, 0, 5, -1, 0, -0.5, 0.125, RAY_ESCAPED, 0, 2, 1),  // 2 passes again
      Ray(10, 10, 0, 0, -1, 0, 1, RAY_TRACED, 0, 0, -1),        // 3 ends before (10, 0.5, 0)
      Ray(10, 5, 0, 0, -1, 0, 2, RAY_ESCAPED, 0, 1, 3),         // 4 passes
      Ray(10, 3, 0, 0, -10, 0, 4, RAY_TRACED, 0, 1, 3),         // 5 passes
      Ray(10, 0, 0.5, 1, 0, 0, 8, RAY_ACTIVE, 0, 0, -1),        // 6 active: never counts
  };
  // The second point is about 1.02 away from ray 0, just beyond the threshold of 1. The third lies
  // behind the start of ray 0, at a distance of exactly 1 from it.
  std::vector<V> points = {V(10, 0.5, 0), V(10, 1, 0.2), V(-1, 0, 0)};
  std::vector<double> values = evaluateReceiversIndexed(points, rays, V());
  for (std::size_t i = 0; i < points.size(); ++i) EXPECT_EQ(values[i], getEnergy(points[i], rays, V())) << i;
  // Ray 0 counts with 0.5 and shuts out its descendant, ray 2. Root 3 stops at y = 9 and misses
  // the point, so its children 4 and 5 both count, with 2 and 4. The sum 6.5 is exact in binary,
  // which allows the exact comparison.
  EXPECT_EQ(values[0], 0.5 + 2 + 4);
}

// Receivers whose bounds are too thin for a cell size (a subnormal extent) fall back to one cell.
TEST(ReceptionIndex, ReceiversASubnormalDistanceApart) {
  test::RunParametersGuard restore;
  RECEIVE_THRESHOLD = 1;
  INTERFERENCE = false;
  MAX_RANGE = 0;
  std::vector<Ray> rays = {Ray(0, 0, 0, 1, 0.1, 0, 0.5, RAY_ESCAPED, 0, 0, -1),
                           Ray(3, -2, 0, 0, 4, 0, 0.25, RAY_TRACED, 0, 0, -1)};
  // 3 + 5e-324 rounds back to 3, so the first two points coincide and only the z extent, 1e-320,
  // is above zero. Dividing by a size that small can overflow.
  std::vector<V> points = {V(3, 0.2, 0), V(3 + 5e-324, 0.2, 0), V(3, 0.2, 1e-320)};
  std::vector<double> values = evaluateReceiversIndexed(points, rays, V(), 0);
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(values[i], getEnergy(points[i], rays, V())) << i;
    // Both rays pass all three points: the first is at y = 0.3 when x is 3, about 0.1 away, and
    // the second runs through y = 0.2. That gives 0.5 + 0.25.
    EXPECT_EQ(values[i], 0.75) << i;
  }
}

// ---- The run end to end -----------------------------------------------------------------------

// A small city: a grid of boxes (walls and roofs facing outwards) with their roof and corner edges,
// on ground tiles facing up.
void boxCity(std::vector<std::vector<double>>& buildings, std::vector<std::vector<double>>& terrain,
             std::vector<std::vector<double>>& edges) {
  // A fixed seed gives the same city in each run.
  std::mt19937 g(7);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // Boxes start on a pitch of 35, shifted by up to 5, and are at most 25 wide. A box thus ends
      // by 30 within its pitch, which leaves a street of at least 5 to the next.
      double x0 = i * 35 + uniform(g, 0, 5), y0 = j * 35 + uniform(g, 0, 5), z0 = 0;
      double x1 = x0 + uniform(g, 10, 25), y1 = y0 + uniform(g, 10, 25), z1 = uniform(g, 6, 35);
      const test::BoxCorners box = test::boxCorners(x0, y0, z0, x1, y1, z1);
      const auto& p = box.p;
      test::addBoxFaces(buildings, box);
      double wall[4][3] = {{0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};  // outward normal of side k
      for (int k = 0; k < 4; ++k) {
        // a and b are the roof corners at the ends of side k; n is the normal of the next side,
        // which meets side k below b.
        const double *a = p[4 + k], *b = p[4 + (k + 1) % 4], *w = wall[k], *n = wall[(k + 1) % 4];
        // Twelve values per edge: both end points, then the outward normals of the two faces that
        // meet there, here wall k and the roof.
        edges.push_back({a[0], a[1], a[2], b[0], b[1], b[2], w[0], w[1], w[2], 0, 0, 1});  // roof edge
        const double* c = p[(k + 1) % 4];
        edges.push_back({c[0], c[1], c[2], b[0], b[1], b[2], w[0], w[1], w[2], n[0], n[1], n[2]});  // corner
      }
    }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // Tiles of 40 by 40 that together cover -10 to 150 both ways, the same area as the receiver
      // grid of the run below. The corners go counterclockwise seen from above.
      double a[3] = {i * 40.0 - 10, j * 40.0 - 10, 0}, b[3] = {i * 40.0 + 30, j * 40.0 - 10, 0};
      double c[3] = {i * 40.0 + 30, j * 40.0 + 30, 0}, d[3] = {i * 40.0 - 10, j * 40.0 + 30, 0};
      test::addQuad(terrain, a, b, c, d);
    }
}

TEST(ReceptionIndex, RunWritesTheCoverageOfThePlainEvaluation) {
  test::TempDir dir;
  std::vector<std::vector<double>> buildings, terrain, edges;
  boxCity(buildings, terrain, edges);
  test::writeRunFolder(dir, "run1", test::polygonLines(buildings), test::polygonLines(terrain),
                       test::polygonLines(edges), "");
  test::RunArgs args;
  args.typeString = "2 -10 -10 150 150 1.5 4 4";
  args.tx = "40", args.ty = "45", args.tz = "12";
  args.rayNum = "2000", args.maxIterations = "8", args.diffractionThreshold = "1", args.interference = "1";
  test::RunResult result = test::runProgram(LAUNCHER_BINARY, args.list(), dir.path());
  ASSERT_EQ(result.status, 0) << result.out << result.err;

  // The same run in this process, with the plain evaluation
  test::RunParametersGuard restore;
  std::vector<std::string> argv = args.list();
  // The first four arguments are the scene files, relative to the folder the program ran in. This
  // process works in another folder and needs them with the full path.
  for (int i = 0; i < 4; ++i) argv[i] = dir.file(argv[i]);
  std::vector<const char*> cargs = {"launcher"};
  // Only pointers into argv are stored, so argv must not change until the command line is read.
  for (const std::string& a : argv) cargs.push_back(a.c_str());
  // Has to come before the launch, which takes its number of rays from the global RAY_NUM.
  RunSetup setup = readCommandLine(static_cast<int>(cargs.size()), cargs.data());
  // Large enough that the time limit doesn't end the propagation early; a cut at a different
  // moment would give other rays than in the program.
  TIMEOUT = 1e9;
  // Fixes the sequence of rand() before the fan is launched. The coverage can only match if the
  // program's run draws from the same sequence.
  srand(42);
  std::vector<Ray> rays = launchInitialFan(setup.transmitter, RAY_NUM);
  Scene scene = readScene(setup);
  {
    test::LogCapture quiet;  // the run log is not configured in this process
    propagate(rays, scene, std::time(nullptr));
  }
  ReceiverRows rows = receiverRows(setup);
  // Compares the formatted text, so the layout of the file is checked together with its values.
  std::string expected = formatCoverage(rows, evaluateReceiversPlain(rows, rays, setup.transmitter));
  EXPECT_EQ(dir.read("tmp/run1/coverage/" + setup.transmitter.toString() + ".txt"), expected);
  EXPECT_NE(expected.find_first_of("123456789"), std::string::npos) << "some receiver should receive something";
}

}  // namespace
