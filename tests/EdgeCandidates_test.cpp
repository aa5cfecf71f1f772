#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ChannelScenes.h"
#include "TestSupport.h"
#include "launcher/channel/EdgeCandidates.h"
#include "launcher/channel/PathSolver.h"
#include "launcher/channel/Tracer.h"

namespace launcher::test {
namespace {

using channel::Candidate;
using channel::ChannelScene;
using channel::EdgeCandidateSettings;
using channel::Hop;
using channel::InteractionKind;
using channel::PathGeometry;
using channel::TraceSettings;
using channel::Tracer;
using channel::Vec3;

// A street: ground, two box buildings with their edges, and receivers along it and behind the
// buildings, several of them reached only around or over an edge.
struct EdgeStreet : ::testing::Test {
  ChannelScene scene;
  std::vector<Vec3> receivers;
  const Vec3 tx{0, 0, 12};
  void SetUp() override {
    const Lines buildings = streetBuildings();
    buildScene(scene, buildings, {rectangle(Vec3{-200, -200, 0}, Vec3{200, -200, 0}, Vec3{200, 200, 0})},
               extractEdges(buildings), {});
    for (int i = 0; i < 12; ++i) receivers.push_back(Vec3{-30.0 + 10 * i, 35.0 - 7 * i, 1.5});
    for (int i = 0; i < 8; ++i) receivers.push_back(Vec3{40.0 + 15 * i, 30.0 + 2 * i, 1.5 + i});
    for (int i = 0; i < 6; ++i) receivers.push_back(Vec3{-5.0 - 3 * i, -60.0 - 20 * i, 1.5});
  }
  std::vector<Candidate> traced(std::size_t rays, int threads) const {
    TraceSettings s;
    s.rays = rays;
    s.maxReflections = 2;
    s.maxDiffractions = 1;
    s.threads = threads;
    s.mergeCones = true;
    return Tracer(scene, s).candidates(tx, receivers, nullptr);
  }
  std::vector<Candidate> direct(int threads) const {
    EdgeCandidateSettings s;
    s.threads = threads;
    return edgeCandidates(scene, tx, receivers, s);
  }
  std::vector<PathGeometry> solve(const std::vector<Candidate>& c) const {
    return solvePaths(scene, tx, receivers, c, nullptr, 0, nullptr);
  }
};

// The (receiver, edge) of every single-diffraction path.
std::set<std::pair<int, int>> singleDiffractions(const std::vector<PathGeometry>& paths) {
  std::set<std::pair<int, int>> s;
  for (const PathGeometry& g : paths)
    if (g.interactions.size() == 1 && g.interactions[0].kind == InteractionKind::Diffraction)
      s.insert({g.receiver, g.interactions[0].primitive});
  return s;
}

// The single-diffraction paths that the solver accepts among every (receiver, edge) pair.
std::set<std::pair<int, int>> everyPairsPaths(const ChannelScene& scene, const Vec3& tx, const std::vector<Vec3>& rx) {
  std::vector<Candidate> every;
  for (std::size_t r = 0; r < rx.size(); ++r)
    for (const auto& w : scene.wedges()) {
      Candidate c{};
      c.receiver = static_cast<int>(r);
      c.count = 1;
      c.hops[0] = Hop{InteractionKind::Diffraction, w.file, w.line};
      every.push_back(c);
    }
  std::sort(every.begin(), every.end());
  return singleDiffractions(solvePaths(scene, tx, rx, every, nullptr, 0, nullptr));
}

// The direct candidates give exactly the single-diffraction paths that the solver accepts among
// every (receiver, edge) pair, and each of them is a path.
TEST_F(EdgeStreet, FindsEveryPathOfEveryEdgeAndReceiverPair) {
  const std::set<std::pair<int, int>> all = everyPairsPaths(scene, tx, receivers);
  const std::vector<Candidate> found = direct(0);
  EXPECT_EQ(singleDiffractions(solve(found)), all);
  EXPECT_EQ(solve(found).size() - solve({}).size(), found.size());
  EXPECT_GT(all.size(), 40u);
}

// A roof edge whose ends two nearer boxes hide: the transmitter sees only its middle through the
// gap between them, and the paths over that middle are found.
TEST(EdgeCandidates, FindsAnEdgeSeenOnlyBetweenItsEnds) {
  ChannelScene scene;
  Lines buildings = box(-50, 20, 50, 30, 10);
  for (auto& p : box(-50, 10, -5, 12, 12)) buildings.push_back(p);
  for (auto& p : box(5, 10, 50, 12, 12)) buildings.push_back(p);
  buildScene(scene, buildings, {}, extractEdges(buildings), {});
  const Vec3 tx{0, 0, 5};
  std::vector<Vec3> receivers;
  for (int i = 0; i < 9; ++i) receivers.push_back(Vec3{-4.0 + i, 60, 25});
  const std::set<std::pair<int, int>> all = everyPairsPaths(scene, tx, receivers);
  EXPECT_GE(all.size(), receivers.size());
  EXPECT_EQ(singleDiffractions(solvePaths(scene, tx, receivers, edgeCandidates(scene, tx, receivers, {}), nullptr, 0,
                                          nullptr)),
            all);
}

// With the direct candidates the single-diffraction paths are the same at 10,000 and 400,000 rays,
// and they hold every one that 400,000 rays find alone; the merged list has each candidate once.
TEST_F(EdgeStreet, DiffractionPathsDoNotDependOnTheRays) {
  const std::vector<Candidate> d = direct(0);
  const std::vector<Candidate> few = traced(10000, 0), many = traced(400000, 0);
  const std::vector<Candidate> mergedFew = mergeCandidates(few, d), mergedMany = mergeCandidates(many, d);
  for (std::size_t k = 1; k < mergedMany.size(); ++k) EXPECT_TRUE(mergedMany[k - 1] < mergedMany[k]);
  const auto withFew = singleDiffractions(solve(mergedFew));
  const auto withMany = singleDiffractions(solve(mergedMany));
  const auto raysOnly = singleDiffractions(solve(many));
  EXPECT_EQ(withFew, withMany);
  for (const auto& p : raysOnly) EXPECT_TRUE(withMany.count(p)) << "receiver " << p.first << " edge " << p.second;
  EXPECT_LT(singleDiffractions(solve(few)).size(), withFew.size());
}

// The candidates are the same, in the same order, on any number of threads.
TEST_F(EdgeStreet, CandidatesDoNotDependOnTheThreads) {
  const std::vector<Candidate> one = direct(1);
  for (int threads : {3, 8}) {
    const std::vector<Candidate> other = direct(threads);
    ASSERT_EQ(one.size(), other.size());
    for (std::size_t k = 0; k < one.size(); ++k) EXPECT_TRUE(one[k] == other[k]) << k;
  }
}

// build/channel with the direct candidates writes the same paths file on 1 and 8 threads, and it
// holds more paths than without them at the same rays.
TEST(EdgeCandidatesEndToEnd, PathsFileIsTheSameOnAnyThreads) {
  TempDir dir;
  const Lines buildings = streetBuildings();
  dir.write("scene/buildings.txt", sceneText(buildings));
  dir.write("scene/terrain.txt",
            sceneText({rectangle(Vec3{-200, -200, 0}, Vec3{200, -200, 0}, Vec3{200, 200, 0})}));
  dir.write("scene/buildings_edges.txt", sceneText(extractEdges(buildings)));
  dir.write("scene/terrain_edges.txt", "");
  dir.write("run.toml", "tx_position = [0.0, 0.0, 12.0]\nreceivers = \"2 -60 -60 60 60 1.5 10 10\"\nrays = 5000\n");
  std::map<std::string, std::string> files;
  // Without the spread and the recombination, which would find the same paths from fewer
  const std::string none = "neighbour_receivers=0 recombine=false";
  for (const std::vector<std::string>& sets : std::vector<std::vector<std::string>>{
           {"threads=1"},
           {"threads=8"},
           {"neighbour_receivers=0", "recombine=false"},
           {"neighbour_receivers=0", "recombine=false", "direct_diffraction=false"}}) {
    std::vector<std::string> args = {"paths", "--scene", "scene", "--config", "run.toml", "-o", "paths.h5", "--figures"};
    std::string run;
    for (const std::string& set : sets) {
      args.insert(args.end(), {"--set", set});
      run += (run.empty() ? "" : " ") + set;
    }
    const RunResult r = runProgram(CHANNEL_BINARY, args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    files[run] = dir.read("paths.h5");
    files[run + " figures"] = r.out.substr(0, r.out.find("\nedge_candidates"));
  }
  EXPECT_EQ(files["threads=1"], files["threads=8"]);
  EXPECT_EQ(files["threads=1 figures"], files["threads=8 figures"]);
  EXPECT_LT(files[none + " direct_diffraction=false"].size(), files[none].size());
}

}  // namespace
}  // namespace launcher::test
