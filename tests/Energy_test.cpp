/*
 * Checks the value a single receiver gets from short, hand-made lists of rays. Every case is
 * evaluated twice, by getEnergy directly and through a ReceptionIndex, and both must meet the same
 * expectation. The evaluation reads its parameters from globals, so runCases sets them afresh
 * before each case. The tests go from the capture by one ray to ancestry, range and finally
 * interference.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "launcher/Globals.h"
#include "launcher/Launcher.h"
#include "launcher/accel/ReceptionIndex.h"

using launcher::Ray;
using V = launcher::Vector<double>;
using launcher::test::activeRay;
using launcher::test::escapedRay;
using launcher::test::tracedRay;
using launcher::test::unit;

namespace {

struct Case {
  const char* what;
  std::vector<Ray> rays;
  V receiver;
  double expected;
  double maxRange = 0;
  bool interference = false;
  // Zero asks for exact equality. That works for the energies 0.5, 0.25 and 0.125, whose sums are
  // exact in binary.
  double tolerance = 0;
};

// The evaluation as the coverage file sees it: the plain getEnergy, and the indexed evaluation
// with the same cases.
double plainValue(const Case& c) { return launcher::getEnergy(c.receiver, c.rays, V(0, 0, 0)); }

double indexedValue(const Case& c) {
  // The index is built here, after runCases has set the globals, and for this one receiver only.
  launcher::ReceptionIndex index(c.rays, {c.receiver}, V(0, 0, 0));
  launcher::ReceptionScratch scratch;
  return launcher::receivedValue(index, c.rays, c.receiver, V(0, 0, 0), scratch);
}

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    launcher::test::RunParametersGuard params;
    // A ray is received at a distance below 1, and a distance of exactly 1 is already too far.
    launcher::RECEIVE_THRESHOLD = 1;
    launcher::MAX_RANGE = c.maxRange;
    launcher::INTERFERENCE = c.interference;
    // With a wavelength of 1 a path length is also its number of wavelengths.
    launcher::WAVELENGTH = 1;
    for (double (*value)(const Case&) : {plainValue, indexedValue}) {
      double v = value(c);
      if (c.tolerance == 0)
        EXPECT_EQ(v, c.expected) << (value == plainValue ? "getEnergy" : "indexed");
      else
        EXPECT_NEAR(v, c.expected, c.tolerance) << (value == plainValue ? "getEnergy" : "indexed");
    }
  }
}

const Ray kAlongX = escapedRay(V(0, 0, 0), V(1, 0, 0), 0.5);
const Ray kSegment = tracedRay(V(0, 0, 0), V(5, 0, 0), 0.5);

}  // namespace

// The foot of the perpendicular from the receiver must lie strictly between the ends of the ray.
// On the segment from x = 0 to 5 a foot at 4.9 counts, while one at 0 or 5 does not; an escaped
// ray has no far end. In the last case all three rays pass 0.5 away: 0.5 + 0.5 + 0.25 = 1.25.
TEST(GetEnergy, CaptureOfOneSegment) {
  runCases({
      {"escaped ray, 0.5 from the line", {kAlongX}, V(10, 0.5, 0), 0.5},
      {"escaped ray, exactly the threshold away", {kAlongX}, V(10, 1, 0), 0},
      {"escaped ray, receiver behind the origin", {kAlongX}, V(-1, 0, 0), 0},
      {"escaped ray, foot point at the origin", {kAlongX}, V(0, 0.5, 0), 0},
      {"escaped ray, far along its half-line", {kAlongX}, V(1e6, 0.9, 0), 0.5},
      {"traced ray, receiver beside the segment", {kSegment}, V(4.9, 0.2, 0), 0.5},
      {"traced ray, receiver beyond the event point", {kSegment}, V(6, 0, 0), 0},
      {"traced ray, foot point at the event point", {kSegment}, V(5, 0.2, 0), 0},
      {"traced ray of zero length", {tracedRay(V(0, 0, 0), V(0, 0, 0), 0.5)}, V(0, 0, 0), 0},
      {"active ray, however close", {activeRay(V(0, 0, 0), V(1, 0, 0), 0.5)}, V(3, 0, 0), 0},
      {"energies add up", {kAlongX, kSegment, escapedRay(V(0, 0, 1), V(1, 0, 0), 0.25)}, V(3, 0, 0.5), 1.25},
  });
}

// A ray counts only if none of its ancestors was received, however far back. Siblings do not shut
// each other out.
TEST(GetEnergy, OnlyTheFirstReceivedRayOfALineageCounts) {
  // Receiver R = (2, 0.1, 0) near the parent's segment along x.
  const V r(2, 0.1, 0);
  // The last argument of the children is the index of their predecessor in the list.
  Ray parent = tracedRay(V(0, 0, 0), V(5, 0, 0), 0.5);
  Ray parentAway = tracedRay(V(0, 0, 0), V(0, 5, 0), 0.5);  // two away from R
  // Runs back along the parent and passes R at 0.1 as well; if it counted, the sum would be 0.75.
  Ray childBack = escapedRay(V(5, 0, 0), V(-1, 0, 0), 0.25, 0, 0, 0);
  Ray childUp = tracedRay(V(5, 0, 0), V(0, 5, 0), 0.25, 0, 0, 0);  // three away from R
  // Its predecessor is index 1, so childUp has to stand second in each list that uses this ray.
  // With the received parent at index 0, the search must go past childUp, which misses R, to rule
  // this ray out.
  Ray grandchildToR = escapedRay(V(5, 5, 0), unit(r - V(5, 5, 0)), 0.125, 0, 0, 1);
  Ray childToR = escapedRay(V(0, 5, 0), unit(r - V(0, 5, 0)), 0.25, 0, 0, 0);
  Ray secondChildToR = escapedRay(V(0, 5, 0), unit(r + V(0.3, 0, 0) - V(0, 5, 0)), 0.125, 0, 0, 0);
  runCases({
      {"parent and child pass: the parent", {parent, childBack}, r, 0.5},
      {"parent passes, child not, grandchild passes: the parent", {parent, childUp, grandchildToR}, r, 0.5},
      {"parent not, two children pass: both", {parentAway, childToR, secondChildToR}, r, 0.375},
      {"parent not, child not, grandchild passes: the grandchild", {parentAway, childUp, grandchildToR}, r, 0.125},
      {"separate lineages all count", {parent, escapedRay(V(0, 0, 0.5), V(1, 0, 0), 0.25)}, r, 0.75},
  });
}

// The limit itself is within range: at distance 100 with a range of 100 the receiver still gets
// 0.5. Zero and negative ranges switch the cut off.
TEST(GetEnergy, RangeCut) {
  const Ray far = escapedRay(V(0, 0, 0), V(1, 0, 0), 0.5);
  runCases({
      {"beyond the range", {far}, V(150, 0.5, 0), 0, 100},
      {"within the range", {far}, V(10, 0.5, 0), 0.5, 100},
      {"exactly at the range", {far}, V(100, 0, 0), 0.5, 100},
      {"no range", {far}, V(150, 0.5, 0), 0.5, 0},
      {"a negative range is none", {far}, V(150, 0.5, 0), 0.5, -5},
  });
}

TEST(GetEnergy, InterferenceSumsFieldsWithAPathPhase) {
  // Rays along x from the origin with path length T before it: the receiver at (1, 0.5, 0) sees
  // each at td = T + 1; the wavelength is 1.
  auto atPath = [](double td, int numReflections, double energy = 0.001) {
    // The shift in z keeps the rays apart without changing td, since the foot stays at x = 1. Two
    // reflections shift by 0.2, which leaves the ray about 0.54 from the receiver and still
    // received.
    return escapedRay(V(0, 0, 0.1 * numReflections), V(1, 0, 0), energy, td - 1, numReflections);
  };
  const V r(1, 0.5, 0);
  const double E = 0.001;
  // 2.25 wavelengths make the angle 1.570795, one reflection -1.570795: the two fields together
  // keep only twice the cosine part.
  const double quarterPair = 2 * std::cos(1.570795) * E;
  // The result is the magnitude of the summed fields, so one ray gives E at any phase and two in
  // phase give 2 * E. Each reflection flips the sign of the angle, so two restore it. Half a
  // wavelength apart leaves 2.65e-6 * E instead of zero, because the angle is 3.14159 and not
  // quite pi. Doubles near 0.001 are about 2e-19 apart, so 1e-18 permits a few rounding steps.
  runCases({
      {"one ray, td 2", {atPath(2.0, 0)}, r, E, 0, true, 1e-18},
      {"one ray, td 7.3", {atPath(7.3, 0)}, r, E, 0, true, 1e-18},
      {"one ray, td 2.25 with a reflection", {atPath(2.25, 1)}, r, E, 0, true, 1e-18},
      {"half a wavelength apart cancel almost", {atPath(2.0, 0), atPath(2.5, 2)}, r, 2.65e-6 * E, 0, true, 0.01e-6 * E},
      {"a reflection negates the angle", {atPath(2.25, 0), atPath(2.25, 1)}, r, quarterPair, 0, true, 1e-18},
      {"two reflections do not", {atPath(2.25, 0), atPath(2.25, 2)}, r, 2 * E, 0, true, 1e-18},
      {"in phase", {atPath(2.0, 0), atPath(3.0, 0)}, r, 2 * E, 0, true, 1e-18},
      {"interference off: energies", {atPath(2.0, 0), atPath(2.5, 2)}, r, 2 * E, 0, false, 1e-18},
  });
  // The angle 1.570795 is about 1.3268e-6 short of a quarter turn, and twice that is the
  // remainder; with a more exact pi the pair would all but vanish.
  EXPECT_NEAR(quarterPair / E, 2.6536e-6, 0.0001e-6);
}
