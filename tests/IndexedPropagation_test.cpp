#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "launcher/Globals.h"
#include "launcher/Launcher.h"
#include "launcher/Scene.h"
#include "launcher/accel/IndexedPropagation.h"
#include "launcher/run/Propagation.h"

using namespace launcher;

namespace {

using Polygon = std::vector<double>;

using test::addQuad;
using test::expectSameRays;

// A closed box whose faces all face outwards, and its twelve corner edges.
void addBox(Scene& s, double x0, double y0, double z0, double x1, double y1, double z1) {
  const test::BoxCorners box = test::boxCorners(x0, y0, z0, x1, y1, z1);
  const auto& p = box.p;
  test::addBoxFaces(s.polygons, box);
  int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  for (auto& e : edges)
    s.edges.push_back({p[e[0]][0], p[e[0]][1], p[e[0]][2], p[e[1]][0], p[e[1]][1], p[e[1]][2], 0, 0, 1, 1, 0, 0});
}

// Box city on ground tiles, random polygons at odd angles, and polygons the inside test treats
// oddly: open outlines, repeated vertices, too few vertices, collinear starts, a far-off giant.
// Without the boxes (whose parallel walls keep level rays for ever) every ray escapes in the end.
Scene generatedScene(unsigned seed, bool oddOnes, bool boxes = true) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(0, 1);
  Scene s;
  for (int i = 0; i < (boxes ? 4 : 0); ++i)
    for (int j = 0; j < 4; ++j) {
      double x = i * 30 + 5 * u(g), y = j * 30 + 5 * u(g);
      addBox(s, x, y, 0, x + 10 + 10 * u(g), y + 10 + 10 * u(g), 5 + 30 * u(g));
    }
  for (int i = 0; i < 30; ++i) {
    double c[3] = {120 * u(g), 120 * u(g), 40 * u(g)};
    Polygon p;
    int nv = 3 + static_cast<int>(4 * u(g));
    double a1[3] = {u(g) - 0.5, u(g) - 0.5, u(g) - 0.5}, a2[3] = {u(g) - 0.5, u(g) - 0.5, u(g) - 0.5};
    for (int k = 0; k < nv; ++k) {
      double t = 6.2831853 * k / nv, r = 3 + 8 * u(g);
      for (int a = 0; a < 3; ++a) p.push_back(c[a] + r * (std::cos(t) * a1[a] + std::sin(t) * a2[a]));
    }
    for (int a = 0; a < 3; ++a) p.push_back(p[a]);
    s.polygons.push_back(p);
  }
  for (int i = 0; i < 8; ++i) {
    double x = i * 15.0;
    double a[3] = {x, 0, 0}, b[3] = {x + 15, 0, 0}, c[3] = {x + 15, 130, 0}, d[3] = {x, 130, 0};
    addQuad(s.polygons, a, b, c, d);  // ground tiles facing up
  }
  if (oddOnes) {
    s.polygons.push_back({10, 10, 20, 30, 10, 20, 30, 30, 20});                                      // open triangle
    s.polygons.push_back({40, 40, 25, 60, 40, 25, 60, 60, 25, 60, 60, 25, 40, 60, 25, 40, 40, 25});  // repeated vertex
    s.polygons.push_back({1, 2, 3, 4, 5, 6});                                                        // too short
    s.polygons.push_back({});                                                                        // empty line
    s.polygons.push_back({0, 0, 50, 1, 1, 50, 2, 2, 50, 0, 5, 50, 0, 0, 50});                        // collinear start
    s.polygons.push_back({50, 50, 10, 60, 50, 10, 55, 50, 20, 50, 50, 10});  // vertical, no vertical side
    s.polygons.push_back({-5e4, -5e4, 80, 9e4, -5e4, 80, 9e4, 9e4, 80, -5e4, 9e4, 80, -5e4, -5e4, 80});  // giant roof
    s.edges.push_back({20, 20, 0, 20, 20, 0, 0, 0, 1, 1, 0, 0});                                         // no extent
  }
  preparePlanes(s);
  return s;
}

struct Params {
  unsigned seed;
  bool odd;
  double diffraction, reflection, scattering;
  int rays, generations;
  bool boxes = true;
};

void setParams(const Params& p) {
  RAY_NUM = p.rays;
  MAX_ITERATIONS = p.generations;
  DIFFRACTION_THRESHOLD = p.diffraction;
  REFLECTION_PART = p.reflection;
  SCATTERING_PART = p.scattering;
  WAVELENGTH = 0.125;
  DEAD_DISTANCE = 0.5;
  TIMEOUT = 1e9;
  DEBUG = true;  // the crossing count's debug messages are compared too
}

std::vector<Ray> run(const Scene& scene, const Vector<double>& tx, bool indexed) {
  srand(42);
  std::vector<Ray> rays;
  launch_rays(&rays, tx, 1.0, false, Vector<double>(), false, Vector<double>(), 0, 0, -1, RAY_NUM);
  std::time_t start = std::time(nullptr);
  if (indexed)
    propagateIndexed(rays, scene, start);
  else
    propagate(rays, scene, start);
  int draw = rand();  // the random sequence must have advanced alike
  rays.push_back(Ray(draw, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  return rays;
}

class IndexedPropagationEquality : public testing::TestWithParam<Params> {};

TEST_P(IndexedPropagationEquality, SameRaysAndMessagesAsThePlainLoopForEveryThreadCount) {
  const Params& p = GetParam();
  test::RunParametersGuard guard;
  test::ThreadCountGuard threadCount;
  setParams(p);
  Scene scene = generatedScene(p.seed, p.odd, p.boxes);
  for (const Vector<double>& tx : {Vector<double>(47.5, 52.5, 12), Vector<double>(3.25, 118.5, 60)}) {
    std::vector<Ray> plain;
    std::vector<std::string> plainLog;
    {
      test::LogCapture log;
      plain = run(scene, tx, false);
      plainLog = log.messages();
    }
    if (p.odd) {
      EXPECT_FALSE(plainLog.empty());
    }
    for (int threads : {1, 2, 8}) {
      threadCount.set(threads);
      test::LogCapture log;
      std::vector<Ray> fast = run(scene, tx, true);
      SCOPED_TRACE("threads " + std::to_string(threads) + ", seed " + std::to_string(p.seed) + ", transmitter " +
                   tx.toString());
      expectSameRays(plain, fast);
      EXPECT_EQ(plainLog, log.messages());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(GeneratedScenes, IndexedPropagationEquality,
                         testing::Values(Params{1, false, 0, 1, 0, 1000, 10},   // reflection only
                                         Params{2, true, 1, 1, 0, 1000, 10},    // diffraction, odd polygons
                                         Params{3, true, 4, 0.7, 0.3, 600, 8},  // scattering and diffraction
                                         Params{4, false, 2, 0, 1, 500, 6},     // scattering only
                                         Params{5, true, 0, 0, 0, 500, 4},      // absorbing surfaces
                                         // Generations of many blocks, on two threads too
                                         Params{8, false, 1, 1, 0.2, 5000, 5},
                                         // No generation limit: the list is too large to reserve up
                                         // front and grows while the generations run.
                                         Params{6, false, 0, 1, 0, 1000, std::numeric_limits<int>::max(), false},
                                         Params{7, false, 0, 0.6, 0.3, 800, std::numeric_limits<int>::max(), false}));

}  // namespace

namespace {

// Near an outline the crossing count ignores corners within its tolerance, so the plain test can
// report hits a little outside a polygon; the indexed search must find exactly the same ones.
// (Points whose segment to the far point runs exactly through a vertex are left out: there the
// count can be odd anywhere along that line, which no bounding box holds. Sloping rays of a run
// meet such a line only by a coincidence of the last bits; vertical rays, which keep their x and y
// exactly, are searched apart: see SceneIndex_test.)
TEST(IndexedPropagationBand, HitsJustOutsideAnOutlineAreFoundAlike) {
  test::RunParametersGuard guard;
  setParams(Params{1, false, 0, 1, 0, 0, 1});
  Scene scene;
  double a[3] = {0, 0, 0}, b[3] = {10, 0, 0}, c[3] = {10, 10, 0}, d[3] = {0, 10, 0};
  addQuad(scene.polygons, a, b, c, d);
  preparePlanes(scene);
  std::vector<Ray> plain, fast;
  // Points beside the line from the corner (0, 0) away from the far point (100000, 100000), out to
  // twice the band's width: their segments to the far point graze both corners on the diagonal.
  for (double x = -0.3; x < 0.05; x += 0.0005)
    for (double offset : {-5e-6, -1e-6, -1e-7, 1e-7, 1e-6, 3e-6, 5e-6})
      plain.push_back(Ray(x, x + offset, 5, 0, 0, -1, 1, 0, 0, 0, -1));
  fast = plain;
  std::vector<std::string> plainLog;
  {
    test::LogCapture log;
    propagate(plain, scene, std::time(nullptr));
    plainLog = log.messages();
  }
  test::LogCapture log;
  propagateIndexed(fast, scene, std::time(nullptr));
  expectSameRays(plain, fast);
  EXPECT_EQ(plainLog, log.messages());
  int outside = 0;
  for (const Ray& r : plain)
    if (r.status == RAY_TRACED && (r.origin.x < 0 || r.origin.y < 0)) ++outside;
  EXPECT_GT(outside, 0);  // the band exists
}

}  // namespace
