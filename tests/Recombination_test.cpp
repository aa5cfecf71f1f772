#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ChannelScenes.h"
#include "launcher/channel/EdgeCandidates.h"
#include "launcher/channel/NeighbourSpread.h"
#include "launcher/channel/PathSolver.h"
#include "launcher/channel/Recombination.h"

namespace launcher::test {
namespace {

using channel::Candidate;
using channel::ChannelScene;
using channel::Hop;
using channel::InteractionKind;
using channel::PathGeometry;
using channel::RecombineSettings;
using channel::Vec3;

// A screen whose top edge hides the transmitter from two receivers, a wall behind them and the
// ground. Known at receiver 0: a wall reflection and a wall-then-ground reflection; at receiver 1
// nothing. Joined with the screen's edge, the tails give the edge alone and the edge followed by
// each tail (wall; wall, ground; ground) at receiver 0, each a path and only within the
// reflection limit, and the edge alone at receiver 1; a known sequence is not given again; a
// ray's candidate lends its head but not its tail; the result is the same on any thread count.
TEST(Recombination, JoinsTheEdgesWithEachReceiversTails) {
  ChannelScene scene;
  const double h = 10;
  const Lines buildings = {rectangle(Vec3{0, -50, 0}, Vec3{0, 50, 0}, Vec3{0, 50, h}),
                           rectangle(Vec3{60, 50, 0}, Vec3{60, -50, 0}, Vec3{60, -50, 30})};
  buildScene(scene, buildings, {rectangle(Vec3{-200, -200, 0}, Vec3{200, -200, 0}, Vec3{200, 200, 0})},
             {edgeLine(Vec3{0, -50, h}, Vec3{0, 50, h}, Vec3{-1, 0, 0}, Vec3{1, 0, 0})}, {});
  const Vec3 tx{-50, 0, 5};
  const std::vector<Vec3> receivers = {Vec3{30, 0, 2}, Vec3{-30, 20, 2}};
  const Hop edge{InteractionKind::Diffraction, 0, 0}, wall{InteractionKind::Reflection, 0, 1},
      ground{InteractionKind::Reflection, 1, 0};
  const std::vector<int> seen = channel::seenEdges(scene, tx, {});
  ASSERT_EQ(seen, std::vector<int>{0});
  const std::vector<Candidate> known = {candidate(0, {wall}), candidate(0, {wall, ground})};
  const Candidate alone = candidate(1, {edge});  // back on the transmitter's side of the screen
  struct Case {
    int maxReflections;
    std::vector<Candidate> known, expected;
    std::vector<Candidate> traced = {};
  } cases[] = {
      {2, known,
       {candidate(0, {edge}), candidate(0, {edge, ground}), candidate(0, {edge, wall}), candidate(0, {edge, wall, ground}),
        alone}},
      {1, known, {candidate(0, {edge}), candidate(0, {edge, ground}), candidate(0, {edge, wall}), alone}},
      {2, {candidate(0, {edge}), known[0], known[1]},
       {candidate(0, {edge, ground}), candidate(0, {edge, wall}), candidate(0, {edge, wall, ground}), alone}},
      // A ray's candidate lends its head (ground, edge), and no tail
      {2, known,
       {candidate(0, {edge}), candidate(0, {edge, ground}), candidate(0, {edge, wall}), candidate(0, {edge, wall, ground}),
        candidate(0, {ground, edge}), candidate(0, {ground, edge, ground}), candidate(0, {ground, edge, wall}), alone},
       {candidate(0, {ground, edge, edge}), candidate(0, {ground, edge, wall, wall})}},
  };
  for (Case& c : cases) {
    std::sort(c.known.begin(), c.known.end());
    std::sort(c.expected.begin(), c.expected.end());
    std::sort(c.traced.begin(), c.traced.end());
    for (const Candidate& e : c.expected) {
      PathGeometry path;
      ASSERT_TRUE(channel::solveCandidate(scene, tx, receivers[static_cast<std::size_t>(e.receiver)], e, nullptr, &path))
          << e.receiver << " " << e.count;
    }
    for (int threads : {1, 4}) {
      RecombineSettings s;
      s.maxReflections = c.maxReflections;
      s.threads = threads;
      const std::vector<Candidate> joined =
          channel::recombinedCandidates(scene, tx, receivers, c.known, c.traced, {}, 0, seen, s);
      ASSERT_EQ(joined.size(), c.expected.size()) << "max " << c.maxReflections << " threads " << threads;
      for (std::size_t k = 0; k < joined.size(); ++k) EXPECT_TRUE(joined[k] == c.expected[k]) << k;
    }
  }
}

}  // namespace
}  // namespace launcher::test
