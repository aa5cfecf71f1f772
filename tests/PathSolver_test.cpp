#include <gtest/gtest.h>

#include <cmath>

#include "ChannelScenes.h"
#include "launcher/channel/PathSolver.h"

namespace launcher::test {
namespace {

using channel::Candidate;
using channel::ChannelScene;
using channel::Hop;
using channel::InteractionKind;
using channel::PathGeometry;
using channel::Vec3;

Candidate candidateOf(std::initializer_list<Hop> hops) {
  Candidate c;
  for (const Hop& h : hops) c.hops[c.count++] = h;
  return c;
}
const Hop R(int file, int line) { return Hop{InteractionKind::Reflection, file, line}; }
const Hop D(int file, int line) { return Hop{InteractionKind::Diffraction, file, line}; }

double pathLength(const PathGeometry& g) {
  Vec3 at = g.tx;
  double sum = 0;
  for (const auto& i : g.interactions) {
    sum += length(i.point - at);
    at = i.point;
  }
  return sum + length(g.rx - at);
}

// Two walls meeting at a right angle, x = 0 and y = 0, 20 m long and 10 m high.
struct SolverCorner : ::testing::Test {
  ChannelScene scene;
  const Vec3 tx{5, 3, 2}, rx{8, 6, 4};
  void SetUp() override {
    buildScene(scene,
               {rectangle(Vec3{0, 0, 0}, Vec3{0, 20, 0}, Vec3{0, 20, 10}),
                rectangle(Vec3{0, 0, 0}, Vec3{20, 0, 0}, Vec3{20, 0, 10})},
               {}, {}, {});
  }
};

// The double bounce off the corner: its points and length are those of the image method (the
// image of tx in both walls is (-5, -3, 2)); the other order leaves the second wall's outline.
TEST_F(SolverCorner, DoubleBounceFollowsTheImageMethod) {
  PathGeometry g;
  ASSERT_TRUE(solveCandidate(scene, tx, rx, candidateOf({R(0, 1), R(0, 0)}), nullptr, &g));
  ASSERT_EQ(g.interactions.size(), 2u);
  EXPECT_NEAR(pathLength(g), std::sqrt(254.0), 1e-12);
  EXPECT_NEAR(g.interactions[0].point.x, 2.0 / 3, 1e-12);
  EXPECT_NEAR(g.interactions[0].point.y, 0, 1e-12);
  EXPECT_NEAR(g.interactions[0].point.z, 2 + 2.0 / 3, 1e-12);
  EXPECT_NEAR(g.interactions[1].point.x, 0, 1e-12);
  EXPECT_NEAR(g.interactions[1].point.y, 6.0 / 13, 1e-12);
  EXPECT_NEAR(g.interactions[1].point.z, 2 + 10.0 / 13, 1e-12);
  // Normals face the side the path comes from
  EXPECT_EQ(g.interactions[0].normal.y, 1);
  EXPECT_EQ(g.interactions[1].normal.x, 1);
  EXPECT_FALSE(solveCandidate(scene, tx, rx, candidateOf({R(0, 0), R(0, 1)}), nullptr, &g));
}

// Single bounces, the line of sight, and what may not be a path: a wall twice in a row, a point
// behind the walls, a sequence naming no polygon.
TEST_F(SolverCorner, SingleBouncesAndRejectedSequences) {
  PathGeometry g;
  ASSERT_TRUE(solveCandidate(scene, tx, rx, candidateOf({R(0, 0)}), nullptr, &g));
  EXPECT_NEAR(pathLength(g), std::sqrt(13.0 * 13 + 3 * 3 + 2 * 2), 1e-12);
  ASSERT_TRUE(solveCandidate(scene, tx, rx, candidateOf({R(0, 1)}), nullptr, &g));
  EXPECT_NEAR(pathLength(g), std::sqrt(3.0 * 3 + 9 * 9 + 2 * 2), 1e-12);
  EXPECT_TRUE(lineOfSight(scene, tx, rx, &g));
  EXPECT_TRUE(g.interactions.empty());
  EXPECT_FALSE(solveCandidate(scene, tx, rx, candidateOf({R(0, 0), R(0, 0)}), nullptr, &g));
  EXPECT_FALSE(solveCandidate(scene, tx, Vec3{-3, 5, 2}, candidateOf({R(0, 0)}), nullptr, &g));
  EXPECT_FALSE(lineOfSight(scene, tx, Vec3{-3, 5, 2}, &g));
  EXPECT_FALSE(solveCandidate(scene, tx, rx, candidateOf({R(0, 7)}), nullptr, &g));
  EXPECT_FALSE(solveCandidate(scene, tx, rx, candidateOf({D(0, 0)}), nullptr, &g));
}

// A screen in the plane x = 0 up to z = 10 with its top edge: the diffraction point is where the
// path over the edge is shortest (equal angles to the edge on both sides: Keller's law).
struct SolverScreen : ::testing::Test {
  ChannelScene scene;
  void SetUp() override {
    buildScene(scene, {rectangle(Vec3{0, -50, 0}, Vec3{0, 50, 0}, Vec3{0, 50, 10})}, {},
               {edgeLine(Vec3{0, -50, 10}, Vec3{0, 50, 10}, Vec3{1, 0, 0}, Vec3{-1, 0, 0})}, {});
  }
};

TEST_F(SolverScreen, DiffractionPointObeysKellersLaw) {
  const Vec3 tx{-20, -5, 5}, rx{30, 10, 8};
  PathGeometry g;
  EXPECT_FALSE(lineOfSight(scene, tx, rx, &g));
  ASSERT_TRUE(solveCandidate(scene, tx, rx, candidateOf({D(0, 0)}), nullptr, &g));
  const Vec3 p = g.interactions[0].point;
  EXPECT_NEAR(p.x, 0, 1e-12);
  EXPECT_NEAR(p.z, 10, 1e-12);
  const Vec3 e = g.interactions[0].edgeDirection;
  EXPECT_NEAR(std::fabs(e.y), 1, 1e-15);
  EXPECT_NEAR(dot(normalized(p - tx), e), dot(normalized(rx - p), e), 1e-12);
  // The screen's two sides: outward normals opposite, across the edge direction
  EXPECT_NEAR(dot(g.interactions[0].faceNormal0, g.interactions[0].faceNormal1), -1, 1e-15);
  // Back to the transmitter's side (a screen's outside spans the full turn), and past the edge's
  // end, where the stationary point leaves the edge
  EXPECT_TRUE(solveCandidate(scene, tx, Vec3{-30, 10, 8}, candidateOf({D(0, 0)}), nullptr, &g));
  EXPECT_FALSE(solveCandidate(scene, tx, Vec3{30, 500, 8}, candidateOf({D(0, 0)}), nullptr, &g));
}

// A reflection off the ground before the edge and one after it: the stationary point with the
// images of both ends, every reflection point on the ground inside its polygon.
TEST_F(SolverScreen, MixedChainsSolveOverTheImages) {
  ChannelScene withGround;
  buildScene(withGround, {rectangle(Vec3{0, -50, 0}, Vec3{0, 50, 0}, Vec3{0, 50, 10})},
             {rectangle(Vec3{-100, -100, 0}, Vec3{100, -100, 0}, Vec3{100, 100, 0})},
             {edgeLine(Vec3{0, -50, 10}, Vec3{0, 50, 10}, Vec3{1, 0, 0}, Vec3{-1, 0, 0})}, {});
  const Vec3 tx{-20, -5, 5}, rx{30, 10, 8};
  PathGeometry g;
  ASSERT_TRUE(solveCandidate(withGround, tx, rx, candidateOf({R(1, 0), D(0, 0), R(1, 0)}), nullptr, &g));
  ASSERT_EQ(g.interactions.size(), 3u);
  EXPECT_NEAR(g.interactions[0].point.z, 0, 1e-12);
  EXPECT_NEAR(g.interactions[2].point.z, 0, 1e-12);
  // Unfolded at the ground, the length is that of the images (z mirrored) over the edge
  const Vec3 txImage{tx.x, tx.y, -tx.z}, rxImage{rx.x, rx.y, -rx.z};
  PathGeometry direct;
  ASSERT_TRUE(solveCandidate(scene, txImage, rxImage, candidateOf({D(0, 0)}), nullptr, &direct));
  // (the images lie below the screen's foot, where its polygon does not reach: not blocked there)
  EXPECT_NEAR(pathLength(g), pathLength(direct), 1e-9);
}

}  // namespace
}  // namespace launcher::test
