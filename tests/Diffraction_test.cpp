/*
 * Checks the two halves of edge diffraction: deciding whether a ray passes close enough to an
 * edge, and sending it on in a randomly drawn direction. The first half updates a set of event
 * variables in place when an edge wins; the second takes such an event and appends one ray to a
 * list. Expected directions come from weights recomputed here in closed form. The draws come from
 * the global rand() sequence, so tests reseed it with 42 and skip ahead to put a chosen draw next
 * in line before the call.
 */
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "launcher/GeometryHelper.h"
#include "launcher/Globals.h"
#include "launcher/Launcher.h"
#include "launcher/Ray.h"

using launcher::Ray;
using V = launcher::Vector<double>;
using launcher::test::activeRay;
using launcher::test::expectVector;

namespace {

// The reference scene: an edge along x from (0, 0, 0) to (10, 0, 0) with normals (0, 0, 1) and
// (0, 1, 0); wavelength 0.125, threshold 1 wavelength, dead distance 0.5.
const std::vector<double> kEdge = {0, 0, 0, 10, 0, 0, 0, 0, 1, 0, 1, 0};
constexpr double kWavelength = 0.125, kThreshold = 1, kDeadDistance = 0.5;

constexpr double kEnergy = 0.01;  // of the incoming rays

// The event variables of one ray, preset to values no edge test writes.
struct EventRecord {
  // The starting distance lies far beyond the edges used here, so any of them can count as nearer.
  // The vectors are recognisable fillers: if one changes, the check wrote to it.
  int type = 1;
  double distance = 1000000;
  V connection{7, 7, 7}, edge{8, 8, 8}, normal1{9, 9, 9}, normal2{6, 6, 6};
  double slitwidth = -1;

  // The variables carry over between calls on the same record, so checking several edges in turn
  // leaves the winner among them.
  void check(const Ray& ray, const std::vector<double>& edgeRecord = kEdge) {
    launcher::checkDiffraction(ray, type, distance, connection, edge, normal1, normal2, slitwidth, edgeRecord,
                               kWavelength, kThreshold, kDeadDistance);
  }
};

// Number of draws of the sequence seeded with 42 that come before the first draw meeting `wanted`.
int drawsBefore(const std::function<bool(double)>& wanted) {
  // Dividing by 2147483647 scales a draw to the range 0 to 1. The loop has no limit, so the
  // condition must be one that some draw of the sequence meets.
  srand(42);
  for (int skipped = 0;; ++skipped)
    if (wanted(rand() / 2147483647.0)) return skipped;
}

// Leaves the sequence so that the next rand() returns draw number `skipped`, counted from 0.
// Nothing may call rand() between this and the call under test.
void seedAndSkip(int skipped) {
  srand(42);
  for (int k = 0; k < skipped; ++k) rand();
}

// The winning event of the reference scene.
struct WinningEvent {
  // These are the values ReferenceEdgeWins expects from the check, with 6 * (0.05 / 0.125) = 2.4
  // as slit width. The ray arrives with a path of 3.25 and 2 reflections already behind it, so the
  // tests can tell carried values from fresh ones.
  V connection{0, 0, 1}, edge{1, 0, 0}, normal1{0, 0, 1}, normal2{0, 1, 0};
  double slitwidth = 6 * (0.05 / 0.125), distance = 10;
  Ray ray = activeRay(V(5, -10, 0.05), V(0, 1, 0), kEnergy, 3.25, 2);

  // A negative slit stands for the event's own width, which leaves 0 usable as a real value. The
  // list is taken by value and returned, so callers see the rays they passed in followed by what
  // was appended.
  std::vector<Ray> diffract(int numRays = 100, double slit = -1, std::vector<Ray> newrays = {}) const {
    launcher::doDiffraction(connection, edge, slit < 0 ? slitwidth : slit, distance, normal1, normal2, ray, numRays,
                            newrays, 7);
    return newrays;
  }
};

// The candidate index of a diffracted direction of the reference event: its deflection angle
// in the plane of (0, 1, 0) and (0, 0, -1), on the fan's grid.
int candidateIndex(const V& d, int numRays) {
  // Inverts the fan: the angle is shifted by its start and divided by the step. For (0, 1, 0) and
  // 100 candidates that is 2.3561925 / 0.04712385 = 50. Rounding to the nearest index absorbs
  // small floating-point differences.
  double angle = std::atan2(-d.z, d.y);
  return static_cast<int>(std::lround((angle + 2.3561925) / (4.712385 / numRays)));
}

// Weights of the reference event's candidates from the closed form: candidate i leaves in
// cos(a) (0, 1, 0) - sin(a) (0, 0, 1), deflected by the line angle acos(|cos a|).
std::vector<double> referenceWeights(double slitwidth, int numRays) {
  std::vector<double> w;
  for (int i = 0; i < numRays; ++i) {
    double a = i * (4.712384999999999 / numRays) - 2.3561924999999997;
    double line = std::acos(std::fabs(std::cos(a)));
    double v = 2 * slitwidth * line;
    w.push_back(1 / (2 * v * v + 1));
  }
  return w;
}

}  // namespace

// The ray runs along y at height 0.05 and crosses over the edge at x = 5, halfway along it and 10
// from its origin. The connection is the unit direction from the edge up to the ray.
TEST(CheckDiffraction, ReferenceEdgeWins) {
  EventRecord e;
  e.check(activeRay(V(5, -10, 0.05), V(0, 1, 0), kEnergy));
  EXPECT_EQ(e.type, 2);
  EXPECT_EQ(e.distance, 10);
  EXPECT_EQ(e.connection.x, 0);
  EXPECT_EQ(e.connection.y, 0);
  EXPECT_EQ(e.connection.z, 1);
  EXPECT_EQ(e.edge.x, 1);
  EXPECT_EQ(e.edge.y, 0);
  EXPECT_EQ(e.edge.z, 0);
  EXPECT_DOUBLE_EQ(e.slitwidth, 2.4);  // the lines 0.05 apart: 0.4 wavelengths
  expectVector(e.normal1, V(0, 0, 1), 0);
  expectVector(e.normal2, V(0, 1, 0), 0);
}

// Each case breaks one condition, and the comparisons are strict: an equal distance, an offset of
// exactly one wavelength and the very end of the edge all lose. The offset counts in wavelengths,
// 0.2 / 0.125 = 1.6, and lambda is the position along the edge as a fraction of its length, 12 /
// 10 = 1.2.
TEST(CheckDiffraction, RejectedEdgesLeaveTheEventAlone) {
  struct Case {
    const char* what;
    V origin, direction;
    double distanceIn;
  } cases[] = {
      {"a nearer polygon hit at 8", V(5, -10, 0.05), V(0, 1, 0), 8},
      {"the event exactly as near as the edge", V(5, -10, 0.05), V(0, 1, 0), 10},
      {"dst2 1.6, not below the threshold", V(5, -10, 0.2), V(0, 1, 0), 1000000},
      {"dst2 exactly 1, the threshold", V(5, -10, 0.125), V(0, 1, 0), 1000000},
      {"lambda 1.2, beyond the second end", V(12, -10, 0.05), V(0, 1, 0), 1000000},
      {"lambda exactly 0, the first end", V(0, -10, 0.05), V(0, 1, 0), 1000000},
      {"the edge behind the origin", V(5, 10, 0.05), V(0, 1, 0), 1000000},
      {"the closest point within the dead distance", V(5, -0.5, 0.05), V(0, 1, 0), 1000000},
      {"a ray parallel to the edge", V(-5, 0, 0.05), V(1, 0, 0), 1000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventRecord e;
    e.distance = c.distanceIn;
    e.check(activeRay(c.origin, c.direction, kEnergy));
    // A fresh record with the same incoming distance is the reference, so a partial write by a
    // rejected edge would show in whichever variable it touched.
    EventRecord untouched;
    untouched.distance = c.distanceIn;
    EXPECT_EQ(e.type, untouched.type);
    EXPECT_EQ(e.distance, untouched.distance);
    EXPECT_EQ(e.slitwidth, untouched.slitwidth);
    expectVector(e.connection, untouched.connection, 0);
    expectVector(e.edge, untouched.edge, 0);
    expectVector(e.normal1, untouched.normal1, 0);
    expectVector(e.normal2, untouched.normal2, 0);
  }
}

TEST(CheckDiffraction, NearestEdgeWinsAndTheFirstOfEqualOnes) {
  Ray ray = activeRay(V(5, -10, 0.05), V(0, 1, 0), kEnergy);
  std::vector<double> nearer = {0, -4, 0, 10, -4, 0, 0, 0, 1, 1, 0, 0};  // 6 along the ray
  // This edge lies 0.05 above the ray where the reference edge lies 0.05 below it, so distance and
  // offset tie and the normals alone reveal which edge was kept.
  std::vector<double> same = {0, 0, 0.1, 10, 0, 0.1, 0, 1, 0, 1, 0, 0};  // 10 along, other normals
  EventRecord e;
  e.check(ray);
  e.check(ray, nearer);
  EXPECT_EQ(e.distance, 6);
  EventRecord f;
  f.check(ray);
  f.check(ray, same);
  EXPECT_EQ(f.distance, 10);
  expectVector(f.normal1, V(0, 0, 1), 0);  // still the first edge's
}

TEST(DoDiffraction, ReferenceCandidatesAndTheirWeights) {
  // The closed form agrees with the documented candidate weights of the reference event.
  std::vector<double> w = referenceWeights(2.4, 100);
  double sum = 0;
  for (double x : w) sum += x;
  EXPECT_EQ(w[50], 1);
  EXPECT_NEAR(w[0], 0.034, 0.0005);
  EXPECT_NEAR(w[99], 0.030, 0.0005);
  EXPECT_NEAR(sum, 9.81, 0.005);

  WinningEvent event;
  struct Case {
    const char* what;
    // Selects a draw well inside the candidate's share of the cumulative weight. Candidate 50 has
    // weight 1 of 9.81 and covers about 0.45 to 0.55, so 0.47 to 0.53 is clear of its neighbours.
    // The first and last candidates own the two ends of the range, and the factor 0.9 keeps the
    // draw off their inner boundary.
    std::function<bool(double)> draw;
    V direction;
    // Zero where the direction is exact; 1e-4 where the expected components are rounded to five
    // decimals.
    double tolerance;
  } cases[] = {
      // candidate 50 is undeflected: angle exactly 0
      {"candidate 50", [](double r) { return r > 0.47 && r < 0.53; }, V(0, 1, 0), 0},
      {"candidate 0", [&](double r) { return r < 0.9 * w[0] / sum; }, V(0, -0.70711, 0.70711), 1e-4},
      {"candidate 99", [&](double r) { return r > 1 - 0.9 * w[99] / sum; }, V(0, -0.67301, -0.73963), 1e-4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seedAndSkip(drawsBefore(c.draw));
    std::vector<Ray> out = event.diffract();
    ASSERT_EQ(out.size(), 1u);
    expectVector(out[0].direction, c.direction, c.tolerance);
  }
}

TEST(DoDiffraction, DrawPicksTheCandidateOfItsCumulativeWeight) {
  struct Case {
    // Width 0 makes all weights 1, so the choice is uniform: with 7 candidates a draw of 0.5
    // passes 3/7 and stops at 4/7, which is candidate 3. Width 12 concentrates the weight sharply
    // around the undeflected direction.
    double slitwidth;
    int numRays;
  } cases[] = {{2.4, 100}, {0, 100}, {0, 7}, {12, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "slit width " << c.slitwidth << ", " << c.numRays << " candidates");
    std::vector<double> w = referenceWeights(c.slitwidth, c.numRays);
    double normalizer = 0;
    for (double x : w) normalizer += x;
    WinningEvent event;
    srand(42);
    std::vector<double> draws;
    // Recorded up front because the sequence is reseeded for every call in the loop below.
    for (int k = 0; k < 300; ++k) draws.push_back(rand() / 2147483647.0);
    for (int k = 0; k < 300; ++k) {
      // The candidate whose running sum of weights first exceeds the draw.
      double r = draws[k];
      // The search stops at the last candidate even if rounding leaves the total slightly below
      // the draw, so the index stays within the weights.
      int expected = 0;
      double cumulative = w[0] / normalizer;
      while (cumulative <= r && expected + 1 < c.numRays) cumulative += w[++expected] / normalizer;
      // The running sum here and the one in the code under test may differ in the last digits,
      // which could move a draw this close to a boundary to the neighbouring candidate.
      if (std::fabs(cumulative - r) < 1e-9) continue;  // too close to a boundary to tell
      seedAndSkip(k);
      std::vector<Ray> out = event.diffract(c.numRays, c.slitwidth);
      ASSERT_EQ(out.size(), 1u) << "draw " << k;
      EXPECT_EQ(candidateIndex(out[0].direction, c.numRays), expected) << "draw " << k << " r " << r;
    }
  }
}

TEST(DoDiffraction, AppendsOneRayWithTheIncomingEnergyAndPath) {
  WinningEvent event;
  srand(42);
  Ray earlier = activeRay(V(1, 2, 3), V(0, 0, 1), kEnergy);
  std::vector<Ray> out = event.diffract(100, -1, {earlier});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].origin.x, 1);  // what was there stays
  const Ray& d = out[1];
  // The new origin is the incoming ray advanced by the event distance, (5, -10, 0.05) + 10 * (0,
  // 1, 0). It stays on the ray at height 0.05 and is not moved onto the edge.
  EXPECT_EQ(d.origin.x, 5);
  EXPECT_EQ(d.origin.y, 0);
  EXPECT_EQ(d.origin.z, 0.05);
  // The full incoming energy passes on, not divided by the 100 candidates, because a single one of
  // them is followed.
  EXPECT_EQ(d.energy, 0.01);
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.totalDistance, 3.25 + 10);
  EXPECT_EQ(d.numReflections, 2);
  EXPECT_EQ(d.predecessor, 7);
  EXPECT_NEAR(V(d.direction).length(), 1, 1e-12);
  EXPECT_NEAR(d.direction.x, 0, 1e-12);  // in the plane perpendicular to the edge
}

TEST(DoDiffraction, OneDrawPerCallWhateverTheCandidateCount) {
  srand(42);
  rand();
  // If the call draws once, the next rand() after it returns this value; no draw or two draws
  // would give a different position in the sequence. Zero candidates still use up their draw
  // although no ray comes out.
  const int secondDraw = rand();
  WinningEvent event;
  for (int numRays : {0, 1, 3, 100, 1000}) {
    for (double slit : {0.0, 2.4}) {
      SCOPED_TRACE(testing::Message() << numRays << " candidates, slit width " << slit);
      srand(42);
      std::vector<Ray> out = event.diffract(numRays, slit);
      EXPECT_EQ(rand(), secondDraw);
      EXPECT_EQ(out.size(), numRays > 0 ? 1u : 0u);
    }
  }
}

TEST(DiffractionWeight, DapdfAndGetAngle) {
  // At angle 0 the weight is 1 whatever the width. Otherwise it is 1 / (2v² + 1) with v = 2 * slit
  // * angle, so 0.5 at width 1 gives v = 1 and 1/3.
  for (double slit : {0.0, 0.5, 2.4, 100.0}) EXPECT_EQ(launcher::dapdf(0, slit), 1) << slit;
  EXPECT_DOUBLE_EQ(launcher::dapdf(0.5, 1), 1.0 / 3);
  EXPECT_EQ(launcher::dapdf(2.3, 0), 1);
  EXPECT_DOUBLE_EQ(launcher::dapdf(0.25, 2), 1.0 / 3);  // v = 1 as well

  struct Case {
    // The angle is taken between lines, not directions: opposite vectors give 0 and the result
    // stays within a quarter turn. Lengths cancel out, as the 2 and 3 long vectors show.
    V a, b;
    double angle, tolerance;
  } cases[] = {
      {V(1, 0, 0), V(-1, 0, 0), 0, 0},
      {V(1, 0, 0), V(0, 1, 0), 1.5707963, 1e-7},
      {V(2, 0, 0), V(0, 0, -3), 1.5707963, 1e-7},
      {V(1, 1, 0), V(-1, 0, 0), 0.78539816, 1e-7},  // 135 degrees as lines: 45
      {V(1, 0, 0), V(1, 1, 0), 0.78539816, 1e-7},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(launcher::getAngle(c.a, c.b), c.angle, c.tolerance) << c.a.toString() << " " << c.b.toString();
  EXPECT_TRUE(std::isnan(launcher::getAngle(V(0, 0, 0), V(1, 0, 0))));  // no clamping before the arc cosine
}
