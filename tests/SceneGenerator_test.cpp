/*
 * Checks the city generator in process and the generate_scene tool as a separate program. The
 * geometry tests rely on one layout: each lot gives five consecutive polygons, four walls and then
 * the roof, so index arithmetic alone finds a face's box. Later tests compare whole cities number
 * for number, which works because equal options must give equal cities. The tool's files and the
 * shipped example are compared with a city generated afresh in the test, so they follow the
 * generator rather than stored numbers.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SceneGenerator.h"
#include "TestSupport.h"
#include "launcher/ExtractEdges.h"
#include "launcher/GeometryHelper.h"
#include "launcher/Launcher.h"

namespace launcher {
namespace {

using test::TempDir;
using Lists = std::vector<std::vector<double>>;

// Needs a closed outline, since the last vertex is dropped unseen. A closed rectangle has 15
// numbers, so nv is 4 and the mean runs over its four corners; counting the repeated corner would
// pull the mean towards it.
Vector<double> centroid(const std::vector<double>& p) {
  // The closing vertex repeats the first; leave it out
  std::size_t nv = p.size() / 3 - 1;
  Vector<double> c;
  for (std::size_t k = 0; k < nv; ++k) c += Vector<double>(p[3 * k], p[3 * k + 1], p[3 * k + 2]);
  return c / static_cast<double>(nv);
}

// The smallest outline accepted is a triangle with its first vertex repeated, 4 vertices or 12
// numbers. The length is tested first so that the iterators stay inside the vector. The two end
// vertices must be exactly equal, without a tolerance.
bool closed(const std::vector<double>& p) {
  std::size_t n = p.size();
  return n >= 12 && n % 3 == 0 && std::equal(p.begin(), p.begin() + 3, p.end() - 3);
}

// Orientation, closure, footing and extent of every polygon of a generated city.
void checkCity(const CityOptions& options) {
  // The same checks run for several cities, so a failure has to name its options.
  SCOPED_TRACE("seed " + std::to_string(options.seed) + ", " + std::to_string(options.blocksX) + " x " +
               std::to_string(options.blocksY) + " lots, " + std::to_string(options.groundTilesPerBlock) +
               " tiles per lot side");
  GeneratedScene city = generateCity(options);
  // A fatal check, because the loop below reads whole groups of five, up to index b + 4. It leaves
  // only this function; the calling test goes on with its next city.
  ASSERT_EQ(city.buildings.size(), 5u * options.blocksX * options.blocksY);
  ASSERT_EQ(city.buildings.size() + city.terrain.size(), cityPolygonCount(options));
  double pitch = options.blockSize + options.streetWidth;
  for (std::size_t b = 0; b < city.buildings.size(); b += 5) {
    const std::vector<double>& roof = city.buildings[b + 4];
    Vector<double> centre = centroid(roof);
    double height = centre.z;
    // The reference point moves from the roof to the middle of the box. Left at roof height, the
    // roof's own vector from it would be zero and its facing could not be tested.
    centre.z = height / 2;
    EXPECT_GT(height, 0);
    // The box keeps half a street from the edges of its lot, so no two buildings touch
    std::size_t lot = b / 5;
    // Lots are numbered along x first, then y. With blocksX = 7, polygon 45 belongs to lot 9,
    // which is column 2 of row 1.
    double lotX = (lot % options.blocksX) * pitch, lotY = (lot / options.blocksX) * pitch;
    for (std::size_t k = 0; k < roof.size(); k += 3) {
      EXPECT_GE(roof[k], lotX + options.streetWidth / 2);
      EXPECT_LE(roof[k], lotX + pitch - options.streetWidth / 2);
      EXPECT_GE(roof[k + 1], lotY + options.streetWidth / 2);
      EXPECT_LE(roof[k + 1], lotY + pitch - options.streetWidth / 2);
    }
    for (std::size_t f = b; f < b + 5; ++f) {
      const std::vector<double>& face = city.buildings[f];
      EXPECT_TRUE(closed(face)) << "polygon " << f;
      Vector<double> n = getNormal(face);
      Vector<double> out = centroid(face) - centre;
      // The dot product is positive when the normal points away from the middle of the box.
      // Reversing the order of a face's vertices would turn its sign.
      EXPECT_GT(n * out, 0) << "polygon " << f << " faces into its box";
      // For a unit normal this sum is 1 only along an axis; a turned one such as (0.6, 0.8, 0)
      // gives 1.4.
      EXPECT_EQ(std::abs(n.x) + std::abs(n.y) + std::abs(n.z), 1) << "polygon " << f << " is not axis-aligned";
      double zmin = face[2];
      for (std::size_t k = 2; k < face.size(); k += 3) zmin = std::min(zmin, face[k]);
      // For the roof, height is the mean of its corners, so a lowest corner equal to it also means
      // that the roof is level.
      EXPECT_EQ(zmin, f < b + 4 ? 0 : height) << "polygon " << f;  // walls stand on the ground
    }
  }
  for (std::size_t t = 0; t < city.terrain.size(); ++t) {
    const std::vector<double>& tile = city.terrain[t];
    EXPECT_TRUE(closed(tile)) << "tile " << t;
    EXPECT_EQ(getNormal(tile).z, 1) << "tile " << t;
    for (std::size_t k = 2; k < tile.size(); k += 3) EXPECT_EQ(tile[k], 0) << "tile " << t;
  }
  // Written as a condition that must hold, so a NaN coordinate fails as well.
  for (const Lists* list : {&city.buildings, &city.terrain})
    for (const std::vector<double>& p : *list)
      for (double v : p) EXPECT_TRUE(v >= 0 && v < 100000) << v;
}

TEST(SceneGenerator, WallsAndRoofsFaceOutGroundFacesUp) {
  CityOptions options;
  for (unsigned seed : {1u, 2u, 99u}) {
    options.seed = seed;
    checkCity(options);
  }
  // Unequal lot counts would show up columns and rows exchanged in the numbering. The seed stays
  // at 99 from the loop above.
  options.blocksX = 7;
  options.blocksY = 3;
  options.groundTilesPerBlock = 3;
  checkCity(options);
  checkCity(cityOfSize(100000, 5));
}

// Turned by an odd angle on sloped ground: no side runs along an axis, walls stand upright from the
// ground under their corners, roofs lie flat, tiles follow the ground plane, the outlines stay
// closed and planar, and every face still faces out of its box.
TEST(SceneGenerator, TurnedCityOnSlopedGround) {
  CityOptions options;
  options.blocksX = 3;
  options.blocksY = 2;
  options.groundTilesPerBlock = 2;
  options.turnDegrees = 23.7;
  options.groundSlope = 0.02;
  GeneratedScene city = generateCity(options);
  ASSERT_EQ(city.buildings.size(), 5u * 3 * 2);
  // Tiles per lot side count twice: 2 x 2 tiles on each of the 3 x 2 lots make 24.
  ASSERT_EQ(city.terrain.size(), 2u * 2 * 3 * 2);
  // The distance of every vertex from the polygon's plane may reach 1e-9, since turned and sloped
  // coordinates carry rounding errors.
  auto planar = [](const std::vector<double>& p) {
    PolygonPlane plane = polygonPlane(p);
    for (std::size_t k = 0; k < p.size(); k += 3)
      if (std::abs(plane.normal * Vector<double>(p[k], p[k + 1], p[k + 2]) - plane.d) > 1e-9) return false;
    return true;
  };
  for (std::size_t f = 0; f < city.buildings.size(); ++f) {
    const std::vector<double>& face = city.buildings[f];
    EXPECT_TRUE(closed(face) && planar(face)) << "polygon " << f;
    Vector<double> n = getNormal(face);
    // Steps back to the start of the group of five and on to its roof: wall 7 gives 7 - 2 + 4 = 9.
    Vector<double> out = centroid(face) - centroid(city.buildings[f - f % 5 + 4]);
    if (f % 5 < 4) {
      EXPECT_EQ(n.z, 0) << "wall " << f;
      EXPECT_TRUE(n.x != 0 && n.y != 0) << "wall " << f;
      // The roof's centre lies above the wall's, so only the horizontal part of the vector tells
      // inside from outside.
      out.z = 0;
      EXPECT_GT(n * out, 0) << "wall " << f;
    } else {
      EXPECT_EQ(n.z, 1) << "roof " << f;
    }
  }
  for (const Lists* list : {&city.buildings, &city.terrain})
    for (const std::vector<double>& p : *list)
      for (std::size_t k = 3; k < p.size(); k += 3)  // vertical, or along neither axis
        EXPECT_EQ(p[k] == p[k - 3], p[k + 1] == p[k - 2]) << "a side along an axis";
  for (std::size_t t = 0; t < city.terrain.size(); ++t) {
    const std::vector<double>& tile = city.terrain[t];
    EXPECT_TRUE(closed(tile) && planar(tile)) << "tile " << t;
    Vector<double> n = getNormal(tile);
    // The ground must tilt along both x and y, but only slightly: a plane of gradient 0.02 has n.z
    // = 1 / sqrt(1.0004), about 0.9998.
    EXPECT_TRUE(n.z > 0.99 && n.z < 1 && n.x != 0 && n.y != 0) << "tile " << t;
  }
}

TEST(SceneGenerator, EveryBoxHasItsEightOutwardEdges) {
  GeneratedScene city = generateCity(cityOfSize(300, 4));
  test::LogCapture quiet;
  // A box has four edges between roof and walls and four upright ones between neighbouring walls.
  // The sides on the ground belong to one wall only and do not count. Five polygons thus give
  // eight edges.
  EXPECT_EQ(extractEdges(city.buildings).size(), 8 * city.buildings.size() / 5);
  EXPECT_TRUE(extractEdges(city.terrain).empty());  // flat ground has no corner
}

TEST(SceneGenerator, TheSeedDecidesTheCityAndRandIsUntouched) {
  srand(42);
  int first = rand();
  srand(42);
  GeneratedScene a = generateCity(cityOfSize(2000, 7));
  // Had the generator drawn from rand() even once, this would be a later number of the sequence
  // than first.
  EXPECT_EQ(rand(), first);
  GeneratedScene b = generateCity(cityOfSize(2000, 7));
  GeneratedScene c = generateCity(cityOfSize(2000, 8));
  EXPECT_EQ(a.buildings, b.buildings);
  EXPECT_EQ(a.terrain, b.terrain);
  EXPECT_NE(a.buildings, c.buildings);
}

TEST(SceneGenerator, CityOfSizeComesWithinThreePercent) {
  for (std::size_t target : {300, 450, 1000, 2000, 5000, 20000, 100000}) {
    CityOptions options = cityOfSize(target, 1);
    double count = static_cast<double>(cityPolygonCount(options));
    // The tolerance grows with the target: 9 polygons at 300, 3000 at 100000. Whole lots and tiles
    // cannot meet every number exactly.
    EXPECT_NEAR(count, static_cast<double>(target), 0.03 * target) << target;
    EXPECT_LE(std::max(options.blocksX, options.blocksY), 2 * std::min(options.blocksX, options.blocksY)) << target;
  }
  // The loop only trusts the computed count; here one city is really built to confirm it.
  GeneratedScene city = generateCity(cityOfSize(450, 1));
  EXPECT_EQ(city.buildings.size() + city.terrain.size(), cityPolygonCount(cityOfSize(450, 1)));
}

// ---- The tool, run as a user would ------------------------------------------------------------------

const std::string kTool = BUILD_DIR "/generate_scene";

TEST(GenerateSceneTool, WritesARunFolderThatReadsBackExactly) {
  TempDir dir;
  test::RunResult r =
      test::runProgram(kTool, {"--polygons", "450", "--seed", "3", "out", "--run-id", "city"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  GeneratedScene city = generateCity(cityOfSize(450, 3));
  std::string run = dir.file("out/tmp/city/");
  // Exact equality of doubles, so the text files must hold enough digits to restore each value.
  EXPECT_EQ(parseFile((run + "buildings.txt").c_str()), city.buildings);
  EXPECT_EQ(parseFile((run + "terrain.txt").c_str()), city.terrain);
  TempDir expected;
  test::LogCapture quiet;
  // Edges are compared as text with a file from saveEdges, which ties the tool to the same order
  // and number format.
  ASSERT_TRUE(saveEdges(expected.file("b.txt"), extractEdges(city.buildings)));
  EXPECT_EQ(dir.read("out/tmp/city/buildings_edges.txt"), expected.read("b.txt"));
  EXPECT_TRUE(dir.exists("out/tmp/city/terrain_edges.txt"));
  EXPECT_TRUE(dir.exists("out/tmp/city/coverage"));
  EXPECT_EQ(r.out, "wrote " + std::to_string(city.buildings.size()) + " polygons to out/tmp/city/buildings.txt\n" +
                       "wrote " + std::to_string(city.terrain.size()) + " polygons to out/tmp/city/terrain.txt\n" +
                       "wrote " + std::to_string(8 * city.buildings.size() / 5) +
                       " edges to out/tmp/city/buildings_edges.txt\n" +
                       "wrote 0 edges to out/tmp/city/terrain_edges.txt\n");

  // Without --run-id the run folder is tmp/example. The same seed must give the same bytes, and
  // --no-edges must leave the edge file out.
  test::RunResult again =
      test::runProgram(kTool, {"--polygons", "450", "--seed", "3", "--no-edges", "again"}, dir.path());
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(dir.read("again/tmp/example/buildings.txt"), dir.read("out/tmp/city/buildings.txt"));
  EXPECT_FALSE(dir.exists("again/tmp/example/buildings_edges.txt"));

  // Turning and sloping give coordinates with long fractions, a harder trial for writing and
  // reading back than the upright city.
  test::RunResult turned = test::runProgram(
      kTool, {"--polygons", "450", "--seed", "3", "--turn", "23.7", "--slope", "0.02", "--no-edges", "turned"},
      dir.path());
  EXPECT_EQ(turned.status, 0) << turned.err;
  CityOptions options = cityOfSize(450, 3);
  options.turnDegrees = 23.7;
  options.groundSlope = 0.02;
  city = generateCity(options);
  EXPECT_EQ(parseFile(dir.file("turned/tmp/example/buildings.txt").c_str()), city.buildings);
  EXPECT_EQ(parseFile(dir.file("turned/tmp/example/terrain.txt").c_str()), city.terrain);
}

TEST(GenerateSceneTool, RejectsWrongUsageWithStatusTwo) {
  // Covers missing, malformed and out-of-range values, an unknown option, a second folder and a
  // run id with a slash. 4294967296 is 2^32, one above the largest 32-bit unsigned seed.
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"--polygons", "abc", "out"},
      {"--polygons", "0", "out"},
      {"--polygons", "-5", "out"},
      {"--seed", "1x", "out"},
      {"--run-id", "a/b", "out"},
      {"--polygons"},
      {"out", "more"},
      {"--shiny", "out"},
      {"--seed", "4294967296", "out"},
      {"--seed", "-1", "out"},
      {"--turn", "400", "out"},
      {"--slope", "1.5", "out"},
  };
  for (const auto& args : wrong) {
    // A new folder for each case, so an "out" left by one could not be blamed on another.
    TempDir dir;
    test::RunResult r = test::runProgram(kTool, args, dir.path());
    std::string shown = args.empty() ? "(none)" : args[0] + (args.size() > 1 ? " " + args[1] : "");
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_NE(r.err.find("usage: generate_scene"), std::string::npos) << shown;
    EXPECT_FALSE(dir.exists("out")) << shown;
  }
  for (const char* flag : {"--help", "-h"}) {
    TempDir dir;
    test::RunResult help = test::runProgram(kTool, {flag}, dir.path());
    EXPECT_EQ(help.status, 0) << flag;
    // Searching backwards from position 0 can match only at the very start, so the usage must be
    // the first thing printed. Asked-for help goes to standard output with status 0, unlike the
    // usage shown after an error.
    EXPECT_EQ(help.out.rfind("usage: generate_scene", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--polygons"), std::string::npos) << help.out;
  }
}

// The shipped example is the city of 300 polygons with seed 1 and its extracted edges, as the
// commands of docs/usage.md remake it.
TEST(ExampleScene, IsTheGeneratedCityWithItsEdges) {
  // Reads the files in the source tree, so a change to what the generator or the edge extraction
  // yields for this city requires remaking the example.
  const std::string run = SOURCE_DIR "/examples/tmp/example/";
  GeneratedScene city = generateCity(cityOfSize(300, 1));
  EXPECT_EQ(parseFile((run + "buildings.txt").c_str()), city.buildings);
  EXPECT_EQ(parseFile((run + "terrain.txt").c_str()), city.terrain);
  TempDir expected;
  test::LogCapture quiet;
  ASSERT_TRUE(saveEdges(expected.file("b.txt"), extractEdges(city.buildings)));
  ASSERT_TRUE(saveEdges(expected.file("t.txt"), extractEdges(city.terrain)));
  EXPECT_EQ(test::fileContents(run + "buildings_edges.txt"), expected.read("b.txt"));
  EXPECT_EQ(test::fileContents(run + "terrain_edges.txt"), expected.read("t.txt"));
  // Git does not track empty folders; this placeholder keeps the coverage folder in a checkout.
  EXPECT_TRUE(std::filesystem::exists(run + "coverage/.gitkeep"));
}

}  // namespace
}  // namespace launcher
