#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ChannelScenes.h"
#include "TestSupport.h"
#include "launcher/channel/ChannelRun.h"
#include "launcher/channel/Config.h"
#include "launcher/channel/EdgeCandidates.h"
#include "launcher/channel/NeighbourSpread.h"
#include "launcher/channel/PathSolver.h"
#include "launcher/channel/Tracer.h"

namespace launcher::test {
namespace {

using channel::Candidate;
using channel::ChannelScene;
using channel::Hop;
using channel::InteractionKind;
using channel::PathGeometry;
using channel::SpreadSettings;
using channel::SpreadStats;
using channel::Vec3;

std::vector<Vec3> grid(double x0, double y0, int nx, int ny, double step, double z) {
  std::vector<Vec3> points;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) points.push_back(Vec3{x0 + step * i, y0 + step * j, z});
  return points;
}

TEST(NearestReceivers, NearestFirstTiesByIndexAndPaddedRows) {
  const std::vector<Vec3> g = grid(0, 0, 3, 3, 1, 0);  // indices row by row
  struct Case {
    std::vector<Vec3> points;
    int k, receiver;
    std::vector<int> row;
  } cases[] = {
      {g, 4, 4, {1, 3, 5, 7}},
      {g, 3, 0, {1, 3, 4}},
      {g, 8, 8, {5, 7, 4, 2, 6, 1, 3, 0}},
      {{Vec3{0, 0, 0}, Vec3{5, 0, 0}}, 3, 0, {1, -1, -1}},
      {{Vec3{0, 0, 0}}, 2, 0, {-1, -1}},
  };
  for (const Case& c : cases) {
    const std::vector<int> rows = channel::nearestReceivers(c.points, c.k);
    ASSERT_EQ(rows.size(), c.points.size() * static_cast<std::size_t>(c.k));
    const std::vector<int> row(rows.begin() + c.receiver * c.k, rows.begin() + (c.receiver + 1) * c.k);
    EXPECT_EQ(row, c.row) << "k " << c.k << " receiver " << c.receiver;
  }
}

// The receivers at which the exact solver keeps the sequence of c.
std::set<int> solvableAt(const ChannelScene& scene, const Vec3& tx, const std::vector<Vec3>& rx, Candidate c) {
  std::set<int> at;
  PathGeometry path;
  for (std::size_t r = 0; r < rx.size(); ++r) {
    c.receiver = static_cast<int>(r);
    if (channel::solveCandidate(scene, tx, rx[r], c, nullptr, &path)) at.insert(static_cast<int>(r));
  }
  return at;
}

std::map<std::vector<int>, std::set<int>> bySequence(const std::vector<Candidate>& list) {
  std::map<std::vector<int>, std::set<int>> m;
  for (const Candidate& c : list) {
    std::vector<int> key;
    for (int k = 0; k < c.count; ++k) key.insert(key.end(), {static_cast<int>(c.hops[k].kind), c.hops[k].sceneFile, c.hops[k].primitive});
    m[key].insert(c.receiver);
  }
  return m;
}

// One wall over ground, a grid of receivers in front of it: from one receiver's wall reflection
// and its wall-then-ground reflection, the spread finds each sequence at exactly the receivers
// where it is a path; a candidate that is no path (ground then wall there) is dropped; the result
// is the same on any number of threads.
TEST(NeighbourSpread, FillsEachPathsRegionExactly) {
  ChannelScene scene;
  const Lines wall = {rectangle(Vec3{30, -10, 0}, Vec3{30, 10, 0}, Vec3{30, 10, 12})};
  buildScene(scene, wall, {rectangle(Vec3{-100, -100, 0}, Vec3{100, -100, 0}, Vec3{100, 100, 0})}, {}, {});
  const Vec3 tx{0, 0, 8};
  const std::vector<Vec3> rx = grid(-20, -40, 25, 41, 2, 1.5);
  const Hop onWall{InteractionKind::Reflection, 0, 0}, onGround{InteractionKind::Reflection, 1, 0};
  const int seed = 20 * 25 + 12;  // (4, 0, 1.5): in front of the wall's middle
  std::vector<Candidate> given = {candidate(seed, {onWall}), candidate(seed, {onWall, onGround}),
                                  candidate(seed, {onGround, onWall})};
  std::sort(given.begin(), given.end());
  std::map<int, std::vector<Candidate>> runs;
  for (int threads : {1, 8}) {
    SpreadSettings s;
    s.threads = threads;
    SpreadStats stats;
    runs[threads] = channel::spreadCandidates(scene, tx, rx, given, nullptr, s, &stats);
    EXPECT_EQ(stats.valid, 2u);
    EXPECT_GT(stats.rounds, 3u);
  }
  ASSERT_EQ(runs[1].size(), runs[8].size());
  for (std::size_t k = 0; k < runs[1].size(); ++k) EXPECT_TRUE(runs[1][k] == runs[8][k]) << k;
  for (std::size_t k = 1; k < runs[1].size(); ++k) EXPECT_TRUE(runs[1][k - 1] < runs[1][k]);
  const auto found = bySequence(runs[1]);
  ASSERT_EQ(found.size(), 2u);
  for (const Candidate& c : {candidate(0, {onWall}), candidate(0, {onWall, onGround})}) {
    const std::set<int> truth = solvableAt(scene, tx, rx, c);
    EXPECT_GT(truth.size(), 100u);
    EXPECT_EQ(found.at(bySequence({c}).begin()->first), truth);
  }
  // Without neighbours only the given paths
  SpreadSettings none;
  none.neighbours = 0;
  EXPECT_EQ(channel::spreadCandidates(scene, tx, rx, given, nullptr, none).size(), 2u);
}

// Each path of a run as its receiver and sequence.
std::set<std::vector<int>> pathSet(const channel::ChannelResult& result) {
  std::set<std::vector<int>> set;
  for (const PathGeometry& g : result.paths) {
    std::vector<int> key{g.receiver};
    for (const channel::Interaction& it : g.interactions)
      key.insert(key.end(), {static_cast<int>(it.kind), it.sceneFile, it.primitive});
    set.insert(key);
  }
  return set;
}

// A street of two buildings with a receiver every 2 m, up to 2 reflections and a diffraction
// before, between or after them: from 25,000 rays on, every run finds the same paths, every path
// once; without the spread and the recombination, 100,000 rays find fewer.
TEST(NeighbourSpreadRun, PathsStopGrowingWithTheRays) {
  TempDir dir;
  const Lines buildings = streetBuildings();
  dir.write("scene/buildings.txt", sceneText(buildings));
  dir.write("scene/terrain.txt", sceneText({rectangle(Vec3{-200, -200, 0}, Vec3{200, -200, 0}, Vec3{200, 200, 0})}));
  dir.write("scene/buildings_edges.txt", sceneText(extractEdges(buildings)));
  dir.write("scene/terrain_edges.txt", "");
  const std::string toml = "tx_position = [0.0, 0.0, 12.0]\nreceivers = \"2 -40 -40 40 40 1.5 2 2\"\n"
                           "max_reflections = 2\nmax_diffractions = 1\n";
  auto run = [&](std::vector<std::string> sets, std::size_t* count) {
    channel::ChannelConfig config;
    std::string error;
    EXPECT_TRUE(channel::parseConfig(toml, sets, &config, &error)) << error;
    channel::ChannelResult result;
    EXPECT_TRUE(channel::runChannelPaths(config, dir.path() + "/scene", &result, &error)) << error;
    if (count) *count = result.paths.size();
    return pathSet(result);
  };
  std::size_t count = 0;
  const std::set<std::vector<int>> most = run({"rays=1600000"}, &count);
  EXPECT_EQ(count, most.size());
  EXPECT_GT(most.size(), 20000u);
  for (const char* rays : {"rays=25000", "rays=100000", "rays=400000"}) EXPECT_EQ(run({rays}, nullptr), most) << rays;
  EXPECT_LT(run({"rays=100000", "neighbour_receivers=0", "recombine=false"}, nullptr).size(), most.size());
}

}  // namespace
}  // namespace launcher::test
