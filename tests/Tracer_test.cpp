#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ChannelScenes.h"
#include "launcher/channel/PathSolver.h"
#include "launcher/channel/Tracer.h"

namespace launcher::test {
namespace {

using channel::Candidate;
using channel::ChannelScene;
using channel::InteractionKind;
using channel::PathGeometry;
using channel::TraceSettings;
using channel::Tracer;
using channel::Vec3;

// A street: ground, two box buildings with their edges from the edge extraction, and a row of
// receivers along it, some in the buildings' shadow.
struct TracerStreet : ::testing::Test {
  ChannelScene scene;
  std::vector<Vec3> receivers;
  const Vec3 tx{0, 0, 12};
  void SetUp() override {
    Lines buildings = box(10, 5, 30, 25, 15);
    for (auto& p : box(-20, -40, 5, -10, 20)) buildings.push_back(p);
    Lines ground = {rectangle(Vec3{-200, -200, 0}, Vec3{200, -200, 0}, Vec3{200, 200, 0})};
    buildScene(scene, buildings, ground, extractEdges(buildings), {});
    for (int i = 0; i < 12; ++i) receivers.push_back(Vec3{-30.0 + 10 * i, 35.0 - 7 * i, 1.5});
  }
  std::vector<PathGeometry> paths(std::size_t rays, int threads) {
    TraceSettings s;
    s.rays = rays;
    s.maxReflections = 2;
    s.maxDiffractions = 1;
    s.threads = threads;
    const Tracer tracer(scene, s);
    const std::vector<Candidate> c = tracer.candidates(tx, receivers, nullptr);
    return solvePaths(scene, tx, receivers, c, nullptr, threads, nullptr);
  }
};

std::set<std::vector<int>> sequences(const std::vector<PathGeometry>& paths) {
  std::set<std::vector<int>> s;
  for (const PathGeometry& g : paths) {
    std::vector<int> key{g.receiver};
    for (const auto& i : g.interactions) key.insert(key.end(), {static_cast<int>(i.kind), i.sceneFile, i.primitive});
    s.insert(key);
  }
  return s;
}

// The edges extracted from the boxes are matched to their faces, outward normals and all.
TEST_F(TracerStreet, EveryEdgeFindsItsTwoFaces) {
  ASSERT_EQ(scene.wedges().size(), 16u);
  for (const auto& w : scene.wedges()) {
    EXPECT_GE(w.faces[0], 0);
    EXPECT_GE(w.faces[1], 0);
    EXPECT_NE(w.faces[0], w.faces[1]);
    EXPECT_NEAR(dot(cross(w.faceNormal0, w.direction), w.faceDirection0), 1, 1e-12);
    // A box's edges are right angles: each face lies behind the other's outward normal
    EXPECT_NEAR(dot(w.faceDirection0, w.faceNormal1), -1, 1e-12);
    EXPECT_NEAR(dot(w.faceDirection1, w.faceNormal0), -1, 1e-12);
  }
}

// The paths are the same whatever the number of threads, in the same order.
TEST_F(TracerStreet, PathsDoNotDependOnTheThreads) {
  const std::vector<PathGeometry> one = paths(20000, 1), many = paths(20000, 8);
  ASSERT_EQ(one.size(), many.size());
  for (std::size_t p = 0; p < one.size(); ++p) {
    ASSERT_EQ(one[p].receiver, many[p].receiver);
    ASSERT_EQ(one[p].interactions.size(), many[p].interactions.size());
    for (std::size_t k = 0; k < one[p].interactions.size(); ++k) {
      EXPECT_EQ(one[p].interactions[k].point.x, many[p].interactions[k].point.x);
      EXPECT_EQ(one[p].interactions[k].primitive, many[p].interactions[k].primitive);
    }
  }
}

// Once every path is found, more rays find no more: the set of paths stops growing, and each
// path is one (no geometric path appears twice).
TEST_F(TracerStreet, PathCountStopsGrowingWithTheRays) {
  std::vector<std::size_t> counts;
  std::set<std::vector<int>> last;
  for (std::size_t rays : {30000, 120000, 480000}) {
    const std::vector<PathGeometry> p = paths(rays, 0);
    const std::set<std::vector<int>> now = sequences(p);
    EXPECT_EQ(now.size(), p.size());
    for (const auto& key : now)
      if (!last.empty() && !last.count(key)) {
        std::string text;
        for (int v : key) text += std::to_string(v) + " ";
        ADD_FAILURE() << rays << " rays found " << text;
      }
    last = now;
    counts.push_back(p.size());
  }
  EXPECT_GT(counts[0], 12u);
  EXPECT_LE(counts[0], counts[1]);
  EXPECT_EQ(counts[1], counts[2]);
  // Every kind of path is there: line of sight, ground and wall reflections, diffraction
  bool reflection = false, diffraction = false, mixed = false;
  for (const auto& key : last) {
    const std::size_t n = (key.size() - 1) / 3;
    for (std::size_t k = 0; k < n; ++k) {
      reflection = reflection || key[1 + 3 * k] == static_cast<int>(InteractionKind::Reflection);
      diffraction = diffraction || key[1 + 3 * k] == static_cast<int>(InteractionKind::Diffraction);
    }
    mixed = mixed || (n >= 2 && std::find(key.begin(), key.end(), 2) != key.end());
  }
  EXPECT_TRUE(reflection);
  EXPECT_TRUE(diffraction);
  EXPECT_TRUE(mixed);
}

// The corner reflector's paths: the line of sight, one bounce off each wall and the double bounce
// (the other order leaves the wall's outline): exactly four.
TEST(TracerCorner, FindsExactlyTheCornersFourPaths) {
  ChannelScene scene;
  buildScene(scene,
             {rectangle(Vec3{0, 0, 0}, Vec3{0, 20, 0}, Vec3{0, 20, 10}),
              rectangle(Vec3{0, 0, 0}, Vec3{20, 0, 0}, Vec3{20, 0, 10})},
             {}, {}, {});
  TraceSettings s;
  s.rays = 50000;
  s.maxReflections = 3;
  s.maxDiffractions = 0;
  const Tracer tracer(scene, s);
  const std::vector<Vec3> rx{{8, 6, 4}};
  const std::vector<PathGeometry> p =
      solvePaths(scene, Vec3{5, 3, 2}, rx, tracer.candidates(Vec3{5, 3, 2}, rx, nullptr), nullptr, 0, nullptr);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_TRUE(p[0].interactions.empty());
  EXPECT_EQ(p[3].interactions.size(), 2u);
  EXPECT_EQ(p[3].interactions[0].primitive, 1);
}

// The segment walk: every ray's first segment starts at the transmitter, blocks come in fixed
// ranges of launch directions, and the segments and their solid angles are the same on any
// number of threads.
TEST_F(TracerStreet, SegmentWalkIsTheSameOnAnyThreads) {
  auto walk = [&](int threads) {
    TraceSettings s;
    s.rays = 4000;
    s.maxReflections = 2;
    s.maxDiffractions = 1;
    s.threads = threads;
    const Tracer tracer(scene, s);
    std::vector<std::vector<double>> perBlock(tracer.blocks());
    tracer.walk(tx, Box(), [&](const channel::SegmentBlock& b) {
      std::vector<double>& out = perBlock[b.block];
      for (const channel::RaySegment& seg : b.segments) {
        if (seg.depth == 0) {
          EXPECT_EQ(length(seg.from - tx), 0);
        }
        EXPECT_LE(seg.first + seg.depth, b.interactions.size());
        out.insert(out.end(), {seg.to.x, seg.to.y, seg.to.z, seg.solidAngle, static_cast<double>(seg.ray)});
      }
    });
    return perBlock;
  };
  const auto one = walk(1), many = walk(6);
  EXPECT_EQ(one, many);
  double solid = 0;
  for (const auto& b : one)
    for (std::size_t k = 3; k < b.size(); k += 5) solid += b[k];
  EXPECT_GT(solid, 4 * M_PI);  // the launched rays' 4 pi and the cones'
}

}  // namespace
}  // namespace launcher::test
