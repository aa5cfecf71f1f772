// Radio maps: the measurement surfaces, the crossing rule, the exact sums, the estimate and its
// standard error, the precision rounds, and the maps of closed-form cases (free space against
// Friis, flat lossy ground against the incoherent two-ray sum with Fresnel coefficients, a screen's
// shadow against the exact diffracted path) with their tolerances.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <complex>
#include <cstdint>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/channel/ChannelRun.h"
#include "launcher/channel/MapRun.h"
#include "launcher/channel/RadioMap.h"

namespace launcher::channel {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kC = 299792458.0;

MapGrid grid(double x0, double y0, double x1, double y1, double cell) {
  MapGrid g;
  std::string error;
  EXPECT_TRUE(makeMapGrid({x0, y0, x1, y1, cell}, &g, &error)) << error;
  return g;
}

TEST(RadioMap, GridCountsWholeCellsAndRejectsBadGrids) {
  MapGrid g = grid(-10, 0, 20, 5, 2.5);
  EXPECT_EQ(g.nx, 12);
  EXPECT_EQ(g.ny, 2);
  EXPECT_DOUBLE_EQ(g.centreX(0), -8.75);
  EXPECT_DOUBLE_EQ(g.centreY(1), 3.75);
  std::string error;
  for (const std::vector<double>& bad : std::vector<std::vector<double>>{
           {0, 0, 10, 10}, {0, 0, 10, 10, 0}, {0, 0, -1, 10, 1}, {0, 0, 10, 10, NAN}}) {
    EXPECT_FALSE(makeMapGrid(bad, &g, &error));
    EXPECT_NE(error.find("map_grid"), std::string::npos);
  }
}

TEST(RadioMap, TerrainSurfaceFollowsPolygonsAndLeavesUncoveredCellsOut) {
  // A sloped tile z = 2 + 0.1 x over x in [0, 50], y in [0, 20]; the grid reaches beyond it.
  const std::vector<std::vector<double>> terrain = {{0, 0, 2, 50, 0, 7, 50, 20, 7, 0, 20, 2, 0, 0, 2}};
  const MapSurface s = terrainSurface(grid(0, 0, 100, 20, 10), 1.5, terrain);
  ASSERT_EQ(s.z.size(), 20u);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 10; ++i) {
      const double z = s.z[static_cast<std::size_t>(j * 10 + i)];
      if (i < 5)
        EXPECT_NEAR(z, 2 + 0.1 * (5 + 10 * i) + 1.5, 1e-12);
      else
        EXPECT_TRUE(std::isnan(z)) << i;
    }
  EXPECT_FALSE(s.flat);
  EXPECT_NEAR(s.zMin, 4.0, 1e-12);
  EXPECT_NEAR(terrainHeight(terrain, 25, 10), 4.5, 1e-12);
  // Tiles far beyond the grid (whose cell ranges do not fit an int) change nothing.
  std::vector<std::vector<double>> far = terrain;
  far.push_back({1e15, 0, 0, 1e15 + 10, 0, 0, 1e15 + 10, 10, 0});
  far.push_back({-1e15, -1e15, 0, -1e15 + 10, -1e15, 0, -1e15 + 10, -1e15 + 10, 0});
  const MapSurface same = terrainSurface(grid(0, 0, 100, 20, 10), 1.5, far);
  for (std::size_t k = 0; k < s.z.size(); ++k)
    EXPECT_TRUE(same.z[k] == s.z[k] || (std::isnan(same.z[k]) && std::isnan(s.z[k]))) << k;
  EXPECT_TRUE(std::isnan(terrainHeight(terrain, 60, 10)));
}

struct CrossingCase {
  const char* name;
  Vec3 from, to;
  int crossings;  // -1: none
  int cell;
};

TEST(RadioMap, SegmentsCrossThePlaneOnceWithTheFreeSpaceScale) {
  const MapSurface s = planeSurface(grid(0, 0, 100, 100, 10), 1.5);
  const double lambda = 0.125;
  const CrossingCase cases[] = {
      {"down through cell (3, 4)", {35, 45, 10}, {35, 45, 0}, 1, 43},
      {"slanted, crossing point decides", {0, 0, 3}, {30, 30, 0}, 1, 11},
      {"ends on the plane from above: none", {5, 5, 3}, {5, 5, 1.5}, 0, 0},
      {"starts on the plane going down: counted", {5, 5, 1.5}, {5, 5, 0}, 1, 0},
      {"ends on the plane from below: counted", {5, 5, 0}, {5, 5, 1.5}, 1, 0},
      {"horizontal at the height", {0, 5, 1.5}, {90, 5, 1.5}, 0, 0},
      {"crossing outside the grid", {150, 5, 3}, {150, 5, 0}, 0, 0},
  };
  for (const CrossingCase& c : cases) {
    std::vector<MapContribution> out;
    segmentContributions(s, c.from, c.to, 2.0, lambda, out);
    ASSERT_EQ(static_cast<int>(out.size()), c.crossings) << c.name;
    if (out.empty()) continue;
    EXPECT_EQ(out[0].cell, static_cast<std::uint32_t>(c.cell)) << c.name;
    const Vec3 d = c.to - c.from;
    const double cosine = std::fabs(d.z) / length(d);
    EXPECT_NEAR(out[0].value, 2.0 * lambda * lambda / (4 * kPi * 100 * cosine), 1e-15) << c.name;
  }
}

TEST(RadioMap, SegmentsCrossTerrainPatchesWhereTheirHeightIsPassed) {
  // Patches stepping down: cell i (x from 10 i to 10 i + 10) at height 9 − i.
  MapSurface s = planeSurface(grid(0, 0, 100, 10, 10), 0);
  for (int i = 0; i < 10; ++i) s.z[static_cast<std::size_t>(i)] = 9 - i;
  s.flat = false;
  s.zMin = 0;
  s.zMax = 9;
  auto cellsCrossed = [&](const Vec3& from, const Vec3& to) {
    std::vector<MapContribution> out;
    segmentContributions(s, from, to, 1, 0.125, out);
    std::vector<std::uint32_t> cells;
    for (const MapContribution& c : out) cells.push_back(c.cell);
    return cells;
  };
  // Falling with the steps (z = 9.5 − x/10) it passes each cell's height at its middle.
  std::vector<std::uint32_t> all(10);
  std::iota(all.begin(), all.end(), 0u);
  EXPECT_EQ(cellsCrossed({0, 5, 9.5}, {100, 5, -0.5}), all);
  // Rising against them (z = −0.5 + x/10) it meets height 9 − i at x = 95 − 10 i, never inside cell i.
  EXPECT_TRUE(cellsCrossed({0, 5, -0.5}, {100, 5, 9.5}).empty());
  // Dipping through one patch and back within its cell: two crossings of it.
  std::vector<std::uint32_t> twice = cellsCrossed({52, 5, 5}, {55, 5, 3});
  const std::vector<std::uint32_t> back = cellsCrossed({55, 5, 3}, {58, 5, 5});
  twice.insert(twice.end(), back.begin(), back.end());
  EXPECT_EQ(twice, (std::vector<std::uint32_t>{5, 5}));
}

TEST(RadioMap, FixedPointSumsAreExactInAnyOrderAndOnAnyThreads) {
  std::vector<double> values;
  for (int k = 0; k < 4000; ++k) values.push_back(std::ldexp(1.0 + std::sin(k) * 0.5, (k * 7) % 90 - 60));
  auto sum = [&](const std::vector<double>& v, int threads) {
    std::vector<std::uint64_t> words(RadioMap::kSumWords, 0);
    std::vector<std::thread> team;
    for (int t = 0; t < threads; ++t)
      team.emplace_back([&, t] {
        for (std::size_t k = static_cast<std::size_t>(t); k < v.size(); k += static_cast<std::size_t>(threads))
          addFixedPoint(words.data(), RadioMap::kSumWords, RadioMap::kSumFraction, v[k]);
      });
    for (auto& th : team) th.join();
    return words;
  };
  const std::vector<std::uint64_t> serial = sum(values, 1);
  std::vector<double> reversed(values.rbegin(), values.rend());
  EXPECT_EQ(sum(reversed, 1), serial);
  EXPECT_EQ(sum(values, 7), serial);
  long double exact = 0;
  for (double v : values) exact += v;
  EXPECT_NEAR(fixedPointValue(serial.data(), RadioMap::kSumWords, RadioMap::kSumFraction) / static_cast<double>(exact),
              1.0, 1e-14);
  // Carries run through the words: 2^64 halves make whole units of the next word.
  std::vector<std::uint64_t> words(3, 0);
  for (int k = 0; k < 4; ++k) addFixedPoint(words.data(), 3, 64, std::ldexp(1.0, 63) / std::ldexp(1.0, 64));
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 2u);
}

TEST(RadioMap, EstimateIsTheMeanOverAllRaysWithItsStandardError) {
  const double lambda = 0.125;
  RadioMap map(planeSurface(grid(0, 0, 10, 10, 10), 0), lambda);
  const double scale = lambda * lambda / (4 * kPi * 100);
  // 3 rays with 2 scale units each (one of them in two crossings of 1), out of 1000 launched.
  std::vector<MapContribution> ray = {{0, 2 * scale}};
  map.addRay(ray);
  ray = {{0, 2 * scale}};
  map.addRay(ray);
  ray = {{0, scale}, {0, scale}};
  map.addRay(ray);
  map.addLaunched(1000);
  const CellEstimate e = map.estimate(0);
  EXPECT_EQ(e.rays, 3);
  EXPECT_NEAR(e.pathGainDb, 10 * std::log10(6 * scale / 1000), 1e-9);
  // Sample variance of the 1000 single-ray estimates (three 2s, the rest 0), its mean's error.
  const double mean = 6.0 / 1000, variance = (12 - 1000 * mean * mean) / 999;
  EXPECT_NEAR(e.stdErrorDb, 10 / std::log(10.0) * std::sqrt(variance / 1000) / mean, 1e-9);
  EXPECT_NEAR(e.stdErrorDb, 2.5, 0.01);  // about 4.34 / sqrt(3)
  RadioMap empty(planeSurface(grid(0, 0, 10, 10, 10), 0), lambda);
  empty.addLaunched(10);
  EXPECT_TRUE(std::isnan(empty.estimate(0).pathGainDb));
  EXPECT_TRUE(std::isnan(empty.estimate(0).stdErrorDb));
  EXPECT_EQ(empty.cellsWithEnergy(), 0u);
}

struct RoundCase {
  const char* name;
  std::int64_t raysSoFar;
  double quantileDb, shareMet;
  std::int64_t expected;
};

TEST(RadioMap, RoundsGrowWithTheSquareOfTheMissingPrecision) {
  PrecisionSettings s;
  s.precisionDb = 0.5;
  s.firstRays = 1000;
  const RoundCase cases[] = {
      {"met", 1000, 0.4, 0.96, 0},
      {"twice the error: 4.4 times the rays, capped at 4", 100000, 1.0, 0.5, 300000},
      {"a little short: 10 % more than the square law", 100000, 0.55, 0.9, 33100},
      {"just short: at least the first round", 100000, 0.5, 0.94, 10000},
  };
  for (const RoundCase& c : cases) {
    s.firstRays = c.expected == 10000 ? 10000 : 1000;
    EXPECT_NEAR(static_cast<double>(nextRoundRays(s, c.raysSoFar, c.quantileDb, c.shareMet)),
                static_cast<double>(c.expected), 1.0)
        << c.name;
  }
  s.precisionDb = 0;
  EXPECT_EQ(nextRoundRays(s, 1000, 3, 0), 0);
}

// The map of a scene given as polygon and edge lists (terrain in the second list), with the
// default materials, isotropic V antennas at 2.4 GHz.
struct MapCase {
  std::vector<std::vector<double>> polygons[2], edges[2];
  ChannelConfig config = defaultConfig();
};

RadioMap runMap(const MapCase& c, MapRunInfo* info) {
  ChannelScene scene;
  scene.build(c.polygons, c.edges);
  MaterialAssignment materials;
  std::string error;
  EXPECT_TRUE(loadMaterials("/nonexistent/materials.toml", &materials, &error)) << error;
  FieldSetup setup;
  EXPECT_TRUE(fieldSetup(c.config, materials, &setup, &error)) << error;
  MapSurface surface;
  EXPECT_TRUE(mapSurface(c.config, c.polygons[1], &surface, &error)) << error;
  return traceRadioMap(scene, materials, setup, c.config, surface, info);
}

// The mean of f over cell (i, j), by the midpoint rule on 32 × 32 points.
template <class F>
double cellAverage(const MapGrid& g, int i, int j, F f) {
  double sum = 0;
  for (int a = 0; a < 32; ++a)
    for (int b = 0; b < 32; ++b) sum += f(g.x0 + (i + (a + 0.5) / 32) * g.cell, g.y0 + (j + (b + 0.5) / 32) * g.cell);
  return sum / 1024;
}

// How the map's cells compare with a closed form averaged over each cell.
struct Agreement {
  std::size_t cells = 0, within = 0;  // cells with energy; those within 1.96 standard errors
  double meanError = 0;               // dB, over the cells with energy
  std::size_t holes = 0;              // cells without a ray where the closed form expects 3 or more
};

template <class F, class Expected>
Agreement compare(const RadioMap& map, F closedForm, Expected expectedRays) {
  Agreement a;
  const MapGrid& g = map.surface().grid;
  for (int j = 0; j < g.ny; ++j)
    for (int i = 0; i < g.nx; ++i) {
      const CellEstimate e = map.estimate(static_cast<std::size_t>(j * g.nx + i));
      if (e.rays == 0) {
        a.holes += expectedRays(i, j) >= 3;
        continue;
      }
      const double expected = 10 * std::log10(cellAverage(g, i, j, closedForm));
      ++a.cells;
      a.within += std::fabs(e.pathGainDb - expected) <= 1.96 * e.stdErrorDb;
      a.meanError += e.pathGainDb - expected;
    }
  if (a.cells) a.meanError /= static_cast<double>(a.cells);
  std::printf("cells with energy %zu, within 1.96 SE %.1f %%, mean error %+.3f dB, holes %zu\n", a.cells,
              100.0 * static_cast<double>(a.within) / static_cast<double>(std::max<std::size_t>(1, a.cells)),
              a.meanError, a.holes);
  return a;
}

TEST(RadioMapPhysics, FreeSpaceFrom10mTo2kmMatchesFriisWithinTheReportedError) {
  // Transmitter 30 m above the map's plane; cells of 40 m from 10 m to 2 km away in one quadrant.
  MapCase c;
  c.config.txPosition = {-10, -10, 31.5};
  c.config.mapGrid = {0, 0, 1400, 1400, 40};
  c.config.mapHeight = 1.5;
  c.config.rays = 4000000;
  MapRunInfo info;
  const RadioMap map = runMap(c, &info);
  const double lambda = kC / c.config.frequency, h = 30;
  auto friis = [&](double x, double y) {
    const double d2 = (x + 10) * (x + 10) + (y + 10) * (y + 10) + h * h;
    return lambda * lambda / (16 * kPi * kPi * d2);
  };
  const MapGrid& g = map.surface().grid;
  // Expected crossings: rays per steradian times the cell's solid angle A·cos θ / d².
  auto expectedRays = [&](int i, int j) {
    const double x = g.centreX(i) + 10, y = g.centreY(j) + 10, d2 = x * x + y * y + h * h;
    return static_cast<double>(c.config.rays) / (4 * kPi) * g.cell * g.cell * h / std::sqrt(d2) / d2;
  };
  const Agreement a = compare(map, friis, expectedRays);
  EXPECT_EQ(a.cells, g.cells());
  EXPECT_EQ(a.holes, 0u);
  EXPECT_GE(static_cast<double>(a.within), 0.90 * static_cast<double>(a.cells));
  EXPECT_NEAR(a.meanError, 0.0, 0.1);
  EXPECT_EQ(info.rays, c.config.rays);
}

// The Fresnel coefficient of the field in the plane of incidence, from vacuum onto permittivity eps.
double fresnelVertical(std::complex<double> eps, double cosIncidence) {
  const double sin2 = 1 - cosIncidence * cosIncidence;
  const std::complex<double> root = std::sqrt(eps - sin2);
  return std::norm((eps * cosIncidence - root) / (eps * cosIncidence + root));
}

TEST(RadioMapPhysics, FlatLossyGroundMatchesTheIncoherentTwoRaySum) {
  // Medium dry ground at z = 0 (the default terrain material), transmitter at 20 m, map at 1.5 m.
  MapCase c;
  c.polygons[1] = {{-3000, -3000, 0, 3000, -3000, 0, 3000, 3000, 0, -3000, 3000, 0, -3000, -3000, 0}};
  c.config.txPosition = {0, 0, 20};
  c.config.mapGrid = {10, -100, 610, 100, 20};
  c.config.mapHeight = 1.5;
  c.config.rays = 4000000;
  c.config.maxReflections = 1;
  c.config.maxDiffractions = 0;
  MapRunInfo info;
  const RadioMap map = runMap(c, &info);
  Material ground;
  ASSERT_TRUE(standardMaterial("medium_dry_ground", &ground));
  double er, sigma;
  std::string error;
  ASSERT_TRUE(materialProperties(ground, c.config.frequency, &er, &sigma, &error)) << error;
  const std::complex<double> eps(er, -sigma / (2 * kPi * c.config.frequency * 8.8541878128e-12));
  const double lambda = kC / c.config.frequency, ht = 20, hr = 1.5;
  auto twoRay = [&](double x, double y) {
    const double r2 = x * x + y * y;
    const double d1 = r2 + (ht - hr) * (ht - hr), d2 = r2 + (ht + hr) * (ht + hr);
    const double cosIncidence = (ht + hr) / std::sqrt(d2);
    return lambda * lambda / (16 * kPi * kPi) * (1 / d1 + fresnelVertical(eps, cosIncidence) / d2);
  };
  const Agreement a = compare(map, twoRay, [](int, int) { return 0.0; });
  EXPECT_EQ(a.cells, map.surface().grid.cells());
  EXPECT_GE(static_cast<double>(a.within), 0.90 * static_cast<double>(a.cells));
  EXPECT_NEAR(a.meanError, 0.0, 0.1);
  // The ground's share is seen: without it the map would be 1 to 3 dB lower far out.
  const MapGrid& g = map.surface().grid;
  const CellEstimate far = map.estimate(static_cast<std::size_t>(5 * g.nx + g.nx - 1));
  const double direct = 10 * std::log10(cellAverage(g, g.nx - 1, 5, [&](double x, double y) {
    return lambda * lambda / (16 * kPi * kPi * (x * x + y * y + (ht - hr) * (ht - hr)));
  }));
  EXPECT_GT(far.pathGainDb - direct, 1.0);
}

TEST(RadioMapPhysics, StandardErrorHalvesWhenTheRaysAreQuadrupled) {
  MapCase c;
  c.polygons[1] = {{-3000, -3000, 0, 3000, -3000, 0, 3000, 3000, 0, -3000, 3000, 0, -3000, -3000, 0}};
  c.config.txPosition = {0, 0, 20};
  c.config.mapGrid = {-500, -500, 500, 500, 25};
  c.config.maxReflections = 1;
  c.config.maxDiffractions = 0;
  c.config.rays = 500000;
  MapRunInfo info;
  const RadioMap few = runMap(c, &info);
  c.config.rays = 2000000;
  const RadioMap many = runMap(c, &info);
  std::vector<double> ratios;
  for (std::size_t k = 0; k < few.surface().grid.cells(); ++k) {
    const CellEstimate a = few.estimate(k), b = many.estimate(k);
    if (a.rays >= 4 && b.rays > 0) ratios.push_back(a.stdErrorDb / b.stdErrorDb);
  }
  ASSERT_GT(ratios.size(), 1000u);
  std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2), ratios.end());
  std::printf("cells %zu, median standard-error ratio %.3f\n", ratios.size(), ratios[ratios.size() / 2]);
  EXPECT_NEAR(ratios[ratios.size() / 2], 2.0, 0.4);
}

// A long thin screen at x = 100 (top edge at 20 m) between the transmitter at 10 m and a map at
// 1.5 m in its shadow, no ground: every ray there is a Keller-cone ray of the edge. Far behind
// the screen a cone's rays are sparse: at fixed angles they cross the map in bands (with
// offsetCones off, 150 to 300 m behind: cells without rays and fewer within their error).
struct ShadowCase {
  const char* name;
  std::vector<double> mapGrid;
  bool offsetCones;
  double within;  // least share of the cells within 1.96 standard errors
};

class RadioMapScreenShadow : public ::testing::TestWithParam<ShadowCase> {};

TEST_P(RadioMapScreenShadow, MatchesTheExactDiffractedPath) {
  MapCase c;
  c.polygons[0] = {{100, -1000, 0, 100, 1000, 0, 100, 1000, 20, 100, -1000, 20, 100, -1000, 0}};
  c.edges[0] = {{100, -1000, 20, 100, 1000, 20, 1, 0, 0, -1, 0, 0}};
  c.config.txPosition = {0, 0, 10};
  c.config.mapGrid = GetParam().mapGrid;
  c.config.mapHeight = 1.5;
  c.config.rays = 2000000;
  c.config.maxReflections = 0;
  c.config.maxDiffractions = 1;
  ChannelScene scene;
  scene.build(c.polygons, c.edges);
  ASSERT_EQ(scene.wedges().size(), 1u);
  const Wedge& w = scene.wedges()[0];
  MaterialAssignment materials;
  std::string error;
  ASSERT_TRUE(loadMaterials("/nonexistent/materials.toml", &materials, &error));
  FieldSetup setup;
  ASSERT_TRUE(fieldSetup(c.config, materials, &setup, &error));
  MapSurface surface;
  ASSERT_TRUE(mapSurface(c.config, c.polygons[1], &surface, &error));
  MapSettings settings;
  settings.offsetCones = GetParam().offsetCones;
  MapRunInfo info;
  const RadioMap map = traceRadioMap(scene, materials, setup, c.config, surface, &info, settings);
  // The exact path over the edge: the stationary point divides the edge's y in the ratio of the
  // two ends' distances from the edge line.
  auto exact = [&](double x, double y) {
    const Vec3 tx = c.config.txPosition, rx{x, y, 1.5};
    const double d1 = std::hypot(100 - tx.x, 20 - tx.z), d2 = std::hypot(x - 100, 20 - 1.5);
    Interaction edge;
    edge.kind = InteractionKind::Diffraction;
    edge.point = {100, tx.y + (y - tx.y) * d1 / (d1 + d2), 20};
    edge.edgeDirection = w.direction;
    edge.faceNormal0 = w.faceNormal0;
    edge.faceNormal1 = w.faceNormal1;
    edge.material = materials.fileMaterial[0];
    PathGeometry path{0, tx, rx, {edge}};
    return std::norm(pathField(path, setup).a[0][0]);
  };
  const Agreement a = compare(map, exact, [](int, int) { return 0.0; });
  EXPECT_EQ(a.cells, map.surface().grid.cells());
  EXPECT_GE(static_cast<double>(a.within), GetParam().within * static_cast<double>(a.cells));
  EXPECT_NEAR(a.meanError, 0.0, 0.3);
}

INSTANTIATE_TEST_SUITE_P(Distances, RadioMapScreenShadow,
                         ::testing::ValuesIn(std::vector<ShadowCase>{
                             {"From50To150m", {150, -100, 250, 100, 10}, true, 0.95},
                             {"From150To300m", {250, -100, 400, 100, 10}, true, 0.90}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A street canyon with a screen across it: two walls, flat ground, a thin screen with its top edge.
MapCase canyon() {
  MapCase c;
  c.polygons[0] = {{-200, 30, 0, 400, 30, 0, 400, 30, 25, -200, 30, 25, -200, 30, 0},
                   {-200, -30, 0, 400, -30, 0, 400, -30, 25, -200, -30, 25, -200, -30, 0},
                   {100, -30, 0, 100, 30, 0, 100, 30, 15, 100, -30, 15, 100, -30, 0}};
  c.polygons[1] = {{-300, -300, 0, 500, -300, 0, 500, 300, 0, -300, 300, 0, -300, -300, 0}};
  c.edges[0] = {{100, -30, 15, 100, 30, 15, 1, 0, 0, -1, 0, 0}};
  c.config.txPosition = {0, 0, 10};
  c.config.mapGrid = {-100, -25, 300, 25, 10};
  c.config.rays = 200000;
  return c;
}

// Two maps equal cell by cell, bit for bit, with energy in every cell.
void expectSameMapWithEnergyEverywhere(const RadioMap& one, const RadioMap& other) {
  for (std::size_t k = 0; k < one.surface().grid.cells(); ++k) {
    const CellEstimate a = one.estimate(k), b = other.estimate(k);
    EXPECT_GT(a.rays, 0) << "cell " << k;
    EXPECT_EQ(a.rays, b.rays) << "cell " << k;
    EXPECT_EQ(a.pathGainDb, b.pathGainDb) << "cell " << k;
    EXPECT_EQ(a.stdErrorDb, b.stdErrorDb) << "cell " << k;
  }
}

TEST(RadioMapPhysics, TheMapIsTheSameOnAnyNumberOfThreads) {
  MapCase c = canyon();
  MapRunInfo info;
  c.config.threads = 1;
  const RadioMap one = runMap(c, &info);
  c.config.threads = 5;
  const RadioMap five = runMap(c, &info);
  expectSameMapWithEnergyEverywhere(one, five);
}

// The tracer hands its segments over in pieces of a bounded size: the map is the same bit for bit
// whatever the pieces' size (rays and cones cut across pieces), and no piece exceeds it.
TEST(RadioMapPhysics, TheMapIsTheSameForAnyPieceSizeAndPiecesStayBounded) {
  MapCase c = canyon();
  c.config.rays = 50000;
  c.config.threads = 3;
  MapRunInfo whole, cut;
  const RadioMap reference = runMap(c, &whole);
  MapSettings tiny;
  tiny.pieceSegments = 7;
  ChannelScene scene;
  scene.build(c.polygons, c.edges);
  MaterialAssignment materials;
  std::string error;
  ASSERT_TRUE(loadMaterials("/nonexistent/materials.toml", &materials, &error));
  FieldSetup setup;
  ASSERT_TRUE(fieldSetup(c.config, materials, &setup, &error));
  MapSurface surface;
  ASSERT_TRUE(mapSurface(c.config, c.polygons[1], &surface, &error));
  const RadioMap pieces = traceRadioMap(scene, materials, setup, c.config, surface, &cut, tiny);
  std::printf("segments %zu, peak piece %zu (default) and %zu (cap 7)\n", whole.segments, whole.peakPieceSegments,
              cut.peakPieceSegments);
  EXPECT_EQ(whole.segments, cut.segments);
  EXPECT_LE(whole.peakPieceSegments, MapSettings().pieceSegments);
  EXPECT_EQ(cut.peakPieceSegments, 7u);
  EXPECT_LE(cut.peakPieceInteractions, 7u * Candidate::kMaxHops);
  expectSameMapWithEnergyEverywhere(reference, pieces);
}

TEST(RadioMapPhysics, PrecisionRoundsReachTheAskedStandardError) {
  MapCase c;
  c.config.txPosition = {0, 0, 30};
  c.config.mapGrid = {-300, -300, 300, 300, 20};
  c.config.rays = 20000;
  c.config.precisionDb = 0.5;
  MapRunInfo info;
  const RadioMap map = runMap(c, &info);
  std::printf("rounds %zu, rays %lld, share %.3f\n", info.roundRays.size(), static_cast<long long>(info.rays),
              info.shareMet);
  EXPECT_GE(info.shareMet, 0.95);
  EXPECT_FALSE(info.budgetEnded);
  EXPECT_GT(info.roundRays.size(), 1u);
  EXPECT_EQ(info.rays, std::accumulate(info.roundRays.begin(), info.roundRays.end(), std::int64_t{0}));
  EXPECT_EQ(map.raysLaunched(), info.rays);
  EXPECT_GE(map.shareWithin(0.5), 0.95);
  // No lattice size twice.
  std::vector<std::int64_t> sizes = info.roundRays;
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(std::unique(sizes.begin(), sizes.end()), sizes.end());
}

}  // namespace
}  // namespace launcher::channel
