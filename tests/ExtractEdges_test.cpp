#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SceneGenerator.h"
#include "TestSupport.h"
#include "launcher/ExtractEdges.h"

namespace launcher {
namespace {

using test::LogCapture;
// Equal to the last bit, so that -0 differs from 0 and NaN equals NaN.
using test::sameBits;
using test::TempDir;
using Lists = std::vector<std::vector<double>>;
using Polygon = std::vector<double>;

// Two walls of a box over positive x and y, both facing out: A (normal -x) and B (normal -y)
// share the vertical side from (0, 0, 0) to (0, 0, 3), B running it the other way.
const Polygon kWallA = {0, 0, 0, 0, 0, 3, 0, 10, 3, 0, 10, 0, 0, 0, 0};
const Polygon kWallB = {0, 0, 0, 10, 0, 0, 10, 0, 3, 0, 0, 3, 0, 0, 0};
// A continued in its own plane below y = 0, sharing the same side.
const Polygon kWallACoplanar = {0, 0, 0, 0, -10, 0, 0, -10, 3, 0, 0, 3, 0, 0, 0};
// The side of A and B as A runs it, with both normals: the one record of [A, B].
const Polygon kRecordAB = {0, 0, 0, 0, 0, 3, -1, 0, -0.0, -0.0, -1, 0};

Polygon reversed(const Polygon& p) {
  Polygon r;
  for (std::size_t k = p.size() / 3; k-- > 0;) r.insert(r.end(), p.begin() + 3 * k, p.begin() + 3 * k + 3);
  return r;
}

std::string edgeText(const Lists& edges) {
  TempDir dir;
  EXPECT_TRUE(saveEdges(dir.file("edges.txt"), edges));
  return dir.read("edges.txt");
}

// ---- The rules of the search, pinned by small scenes; both searches must agree on each -----------

struct SearchCase {
  const char* name;
  Lists polygons;
  Lists expected;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class EdgeSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(EdgeSearch, GivesTheRecordsOfTheRules) {
  const SearchCase& c = GetParam();
  LogCapture quiet;
  EXPECT_TRUE(sameBits(extractEdges(c.polygons), c.expected)) << edgeText(extractEdges(c.polygons));
  EXPECT_TRUE(sameBits(extractEdgesExhaustive(c.polygons), c.expected)) << edgeText(extractEdgesExhaustive(c.polygons));
}

const Polygon kWallBOther = {0, 0, 0, 0, 0, 3, 10, 0, 3, 10, 0, 0, 0, 0, 0};  // B facing +y: inner corner

INSTANTIATE_TEST_SUITE_P(
    Scenes, EdgeSearch,
    ::testing::Values(SearchCase{"OutwardCorner", {kWallA, kWallB}, {kRecordAB}},
                      SearchCase{"InwardNormals", {reversed(kWallA), reversed(kWallB)}, {}},
                      SearchCase{"InnerCorner", {kWallA, kWallBOther}, {}},
                      SearchCase{"CoplanarContinuation", {kWallA, kWallACoplanar}, {}}, SearchCase{"Empty", {}, {}},
                      SearchCase{"TooShortToHaveSides", {{0, 0, 0}, {0, 0, 0}}, {}},
                      // A side that three polygons share pairs with the first later one that passes
                      SearchCase{"ThirdPolygonAfterPassingSecond", {kWallA, kWallB, kWallB}, {kRecordAB}},
                      SearchCase{"ThirdPolygonAfterFailingSecond", {kWallA, kWallACoplanar, kWallB}, {kRecordAB}},
                      // The pair is examined from the lower index: B first, then A's normal second
                      SearchCase{"OrderOfTheList", {kWallB, kWallA}, {{0, 0, 3, 0, 0, 0, -0.0, -1, 0, -1, 0, -0.0}}},
                      // Walls that touch face to face share all four sides; the probe lies in both planes
                      SearchCase{"FaceToFace",
                                 {kWallA, reversed(kWallA)},
                                 {{0, 0, 0, 0, 0, 3, -1, 0, -0.0, 1, -0.0, -0.0},
                                  {0, 0, 3, 0, 10, 3, -1, 0, -0.0, 1, -0.0, -0.0},
                                  {0, 10, 3, 0, 10, 0, -1, 0, -0.0, 1, -0.0, -0.0},
                                  {0, 10, 0, 0, 0, 0, -1, 0, -0.0, 1, -0.0, -0.0}}}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

// ---- Exact equality near zero and away from it -----------------------------------------------------

// Wall A moved to x = a, wall B with its corner vertex at x = b and the top of the shared side at
// x = a: the two share their side exactly when a and b pass the squared-difference test.
TEST(EdgeSearch, EndPointsAreEqualWhenTheirSquaredDifferenceIsZero) {
  const double nan = std::nan("");
  struct Case {
    double a, b;
    bool shared;
  } cases[] = {
      {0, 0, true},
      {0, -0.0, true},
      {0, 5e-324, true},  // the square underflows to 0
      {1e-170, -1e-170, true},
      {1e-162, 0, true},                                 // 1e-324 rounds to 0
      {1e-161, 0, false},                                // 1e-322 does not
      {0x1p-480, std::nextafter(0x1p-480, 0.0), false},  // across the "tiny" bound, one step apart
      {0x1p-481, std::nextafter(0x1p-481, 0.0), false},  // below it too: one key, but no match
      {1, 1, true},
      {1, std::nextafter(1.0, 2.0), false},
      {-3.25, -3.25, true},
      {1e300, 1e300, true},
      {nan, nan, false},
  };
  for (const Case& c : cases) {
    Polygon a = {c.a, 0, 0, c.a, 0, 3, c.a, 10, 3, c.a, 10, 0, c.a, 0, 0};
    Polygon b = {c.b, 0, 0, 10, 0, 0, 10, 0, 3, c.a, 0, 3, c.b, 0, 0};
    LogCapture quiet;
    Lists fast = extractEdges({a, b}), exhaustive = extractEdgesExhaustive({a, b});
    EXPECT_EQ(exhaustive.size(), c.shared ? 1u : 0u) << c.a << " " << c.b;
    EXPECT_TRUE(sameBits(fast, exhaustive)) << c.a << " " << c.b;
  }
}

// ---- The hashed search against the exhaustive one on generated scenes -----------------------------

// A row of boxes that touch: neighbours share whole walls (four sides each, facing each other) and
// their roofs meet in one plane.
Lists terrace(int boxes) {
  Lists out;
  for (int k = 0; k < boxes; ++k) {
    double x0 = 10.0 * k, x1 = x0 + 10, h = 6 + k % 3;
    out.push_back({x0, 0, 0, x1, 0, 0, x1, 0, h, x0, 0, h, x0, 0, 0});
    out.push_back({x1, 0, 0, x1, 8, 0, x1, 8, h, x1, 0, h, x1, 0, 0});
    out.push_back({x1, 8, 0, x0, 8, 0, x0, 8, h, x1, 8, h, x1, 8, 0});
    out.push_back({x0, 8, 0, x0, 0, 0, x0, 0, h, x0, 8, h, x0, 8, 0});
    out.push_back({x0, 0, h, x1, 0, h, x1, 8, h, x0, 8, h, x0, 0, h});
  }
  return out;
}

// A city mixed with copies (sides shared by three or more polygons), reversed copies, shuffles,
// perturbations by one step and coordinates snapped to values near zero.
Lists scrambledScene(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  CityOptions options;
  options.seed = static_cast<unsigned>(seed);
  options.blocksX = 3;
  options.blocksY = 2;
  options.groundTilesPerBlock = 2;
  GeneratedScene city = generateCity(options);
  Lists polygons = city.buildings;
  polygons.insert(polygons.end(), city.terrain.begin(), city.terrain.end());
  Lists row = terrace(4);
  polygons.insert(polygons.end(), row.begin(), row.end());

  std::uniform_int_distribution<std::size_t> pick(0, polygons.size() - 1);
  for (int k = 0; k < 40; ++k) polygons.push_back(polygons[pick(random)]);
  for (int k = 0; k < 20; ++k) polygons.push_back(reversed(polygons[pick(random)]));
  std::shuffle(polygons.begin(), polygons.end(), random);

  const double nearZero[] = {0.0, -0.0, 5e-324, -5e-324, 1e-170, -1e-170, 1e-161, 0x1p-480, 0x1p-481};
  for (int k = 0; k < 60; ++k) {
    Polygon& p = polygons[pick(random)];
    std::size_t nv = p.size() / 3;
    std::size_t v = random() % nv, axis = random() % 3;
    bool both = random() % 2 == 0;  // keep the outline closed, or open it
    double value;
    switch (random() % 3) {
      case 0:
        value = std::nextafter(p[3 * v + axis], 1e9);
        break;
      case 1:
        value = std::nextafter(p[3 * v + axis], -1e9);
        break;
      default:
        value = nearZero[random() % (sizeof nearZero / sizeof nearZero[0])];
        break;
    }
    p[3 * v + axis] = value;
    if (both && (v == 0 || v == nv - 1)) p[3 * (nv - 1 - v) + axis] = value;
  }
  return polygons;
}

// Touching boxes along the axes with their zero coordinates replaced by values near zero, which
// the hash keys alike and the exact test tells apart or not (0 and 5e-324 match, 0 and 1e-161 do
// not).
Lists nearZeroScene(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  Lists polygons = terrace(6);
  for (int k = 0; k < 10; ++k) polygons.push_back(polygons[random() % polygons.size()]);
  for (int k = 0; k < 5; ++k) polygons.push_back(reversed(polygons[random() % polygons.size()]));
  std::shuffle(polygons.begin(), polygons.end(), random);
  const double nearZero[] = {0.0, -0.0, 5e-324, -5e-324, 1e-170, -1e-170, 1e-162, 1e-161, 0x1p-481};
  for (Polygon& p : polygons)
    for (double& v : p)
      if (v == 0) v = nearZero[random() % (sizeof nearZero / sizeof nearZero[0])];
  return polygons;
}

TEST(EdgeSearch, HashedEqualsExhaustiveOnGeneratedScenes) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", scene kind " + std::to_string(kind));
      Lists polygons = kind == 0   ? generateCity(cityOfSize(600, static_cast<unsigned>(seed))).buildings
                       : kind == 1 ? scrambledScene(seed)
                                   : nearZeroScene(seed);
      std::vector<std::string> fastMessages, exhaustiveMessages;
      Lists fast, exhaustive;
      {
        LogCapture log;
        fast = extractEdges(polygons);
        fastMessages = log.messages();
      }
      {
        LogCapture log;
        exhaustive = extractEdgesExhaustive(polygons);
        exhaustiveMessages = log.messages();
      }
      EXPECT_FALSE(exhaustive.empty());
      ASSERT_EQ(fast.size(), exhaustive.size());
      EXPECT_TRUE(sameBits(fast, exhaustive));
      // The same tests in the same order log the same messages (the timing line aside)
      ASSERT_EQ(fastMessages.size(), exhaustiveMessages.size());
      for (std::size_t k = 0; k < fastMessages.size(); ++k)
        if (fastMessages[k].rfind("DEBUG extracted edges in ", 0) != 0) {
          EXPECT_EQ(fastMessages[k], exhaustiveMessages[k]);
        }
    }
  }
}

// ---- Messages and the edge file -------------------------------------------------------------------

TEST(EdgeExtraction, LogsSizeStartTimeAndCount) {
  for (bool hashed : {true, false}) {
    LogCapture log;
    Lists polygons = {kWallA, kWallB};
    hashed ? extractEdges(polygons) : extractEdgesExhaustive(polygons);
    std::vector<std::string> m = log.messages();
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0], "DEBUG poylgonsize: 2");
    EXPECT_EQ(m[1], "DEBUG extract edges...");
    EXPECT_TRUE(m[2] == "DEBUG extracted edges in 0 seconds" || m[2] == "DEBUG extracted edges in 1 seconds") << m[2];
    EXPECT_EQ(m[3], "DEBUG edges found: 1");
  }
  LogCapture log;
  extractEdges({});
  EXPECT_EQ(log.messagesStartingWith("DEBUG poylgonsize: "), std::vector<std::string>{"DEBUG poylgonsize: 0"});
  EXPECT_EQ(log.messagesStartingWith("DEBUG edges found: "), std::vector<std::string>{"DEBUG edges found: 0"});
}

const char* kLineAB =
    "0.000000000000000000e+00 0.000000000000000000e+00 0.000000000000000000e+00 "
    "0.000000000000000000e+00 0.000000000000000000e+00 3.000000000000000000e+00 "
    "-1.000000000000000000e+00 0.000000000000000000e+00 -0.000000000000000000e+00 "
    "-0.000000000000000000e+00 -1.000000000000000000e+00 0.000000000000000000e+00 \n";

TEST(EdgeFile, WritesEighteenDigitsAndABlankAfterEveryValue) {
  EXPECT_EQ(edgeText({kRecordAB}), kLineAB);
  EXPECT_EQ(edgeText({{1.5, -2}}), "1.500000000000000000e+00 -2.000000000000000000e+00 \n");
  EXPECT_EQ(edgeText({}), "");
  EXPECT_EQ(edgeText({{1e-300}, {}, {123456.75}}), "1.000000000000000025e-300 \n\n1.234567500000000000e+05 \n");
}

TEST(EdgeFile, LeavesNothingWhenItCannotBeWritten) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("occupied"));
  EXPECT_FALSE(saveEdges(dir.file("missing/edges.txt"), {kRecordAB}));
  EXPECT_FALSE(saveEdges(dir.file("occupied"), {kRecordAB}));  // a folder stands in the way
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"occupied"});
}

// ---- The tool, run as a user would ------------------------------------------------------------------

const std::string kTool = BUILD_DIR "/extract_edges";

std::string polygonLine(const Polygon& p) {
  std::string s;
  for (double v : p) s += (s.empty() ? "" : " ") + std::to_string(static_cast<int>(v));
  return s + "\n";
}

// Names of everything in the folder, subfolders included.
std::vector<std::string> contents(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
    names.push_back(entry.path().lexically_relative(dir.path()).string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ExtractEdgesTool, WritesTheEdgeFileAndSaysHowMuch) {
  TempDir dir;
  dir.write("walls.txt", polygonLine(kWallA) + polygonLine(kWallB));
  test::RunResult r = test::runProgram(kTool, {"walls.txt", "edges.txt"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "read 2 polygons from walls.txt\nwrote 1 edges to edges.txt\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("edges.txt"), kLineAB);
  EXPECT_EQ(contents(dir), (std::vector<std::string>{"edges.txt", "walls.txt"}));  // no log file

  test::RunResult verbose = test::runProgram(kTool, {"--verbose", "walls.txt", "edges.txt"}, dir.path());
  EXPECT_EQ(verbose.status, 0);
  EXPECT_NE(verbose.out.find("DEBUG poylgonsize: 2\nDEBUG extract edges...\nDEBUG extracted edges in "),
            std::string::npos)
      << verbose.out;
  EXPECT_NE(verbose.out.find("DEBUG edges found: 1\nwrote 1 edges to edges.txt\n"), std::string::npos) << verbose.out;
  EXPECT_EQ(contents(dir), (std::vector<std::string>{"edges.txt", "walls.txt"}));
}

TEST(ExtractEdgesTool, ReportsFailuresWithTheirStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;       // the whole standard output, or its start when `err` is checked instead
    std::string errStart;  // the start of standard error
  } cases[] = {
      {"help", {"--help"}, 0, "usage: extract_edges [OPTIONS] POLYGON_FILE EDGE_FILE\n", ""},
      {"short help", {"-h"}, 0, "usage: extract_edges [OPTIONS] POLYGON_FILE EDGE_FILE\n", ""},
      {"no arguments", {}, 2, "", "extract_edges: POLYGON_FILE is required\nusage: extract_edges"},
      {"one file", {"walls.txt"}, 2, "", "extract_edges: EDGE_FILE is required"},
      {"three files",
       {"walls.txt", "a.txt", "b.txt"},
       2,
       "",
       "extract_edges: The following argument was not expected: b.txt"},
      {"unknown option",
       {"--fast", "walls.txt", "e.txt"},
       2,
       "",
       "extract_edges: The following argument was not expected: --fast\nusage:"},
      {"missing polygon file", {"missing.txt", "e.txt"}, 1, "Can't open missing.txt\n", ""},
      {"folder as polygon file", {"occupied", "e.txt"}, 1, "Can't open occupied\n", ""},
      {"missing edge folder",
       {"walls.txt", "none/e.txt"},
       1,
       "read 2 polygons from walls.txt\nCan't open none/e.txt\n",
       ""},
      {"folder in the way", {"walls.txt", "occupied"}, 1, "read 2 polygons from walls.txt\nCan't open occupied\n", ""},
      // a device is written into, never replaced; a full one fails
      {"full device", {"walls.txt", "/dev/full"}, 1, "read 2 polygons from walls.txt\nCan't open /dev/full\n", ""},
      {"null device",
       {"walls.txt", "/dev/null"},
       0,
       "read 2 polygons from walls.txt\nwrote 1 edges to /dev/null\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("walls.txt", polygonLine(kWallA) + polygonLine(kWallB));
    std::filesystem::create_directories(dir.file("occupied"));
    test::RunResult r = test::runProgram(kTool, c.args, dir.path());
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0 && c.args.size() == 1) {
      EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << r.err;
    if (c.errStart.empty()) {
      EXPECT_EQ(r.err, "");
    }
    // Nothing written, half or whole
    EXPECT_EQ(contents(dir), (std::vector<std::string>{"occupied", "walls.txt"}));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  }
}

// The polygon file given as the edge file too, by its name, another spelling of it or a link:
// refused before anything is read, the polygon file left as it was.
TEST(ExtractEdgesTool, RefusesToWriteOverItsPolygonFile) {
  struct Case {
    const char* name;
    std::string edgeFile;
  } cases[] = {
      {"same path", "walls.txt"},
      {"another spelling", "./walls.txt"},
      {"symbolic link", "link.txt"},
      {"hard link", "hard.txt"},
  };
  const std::string walls = polygonLine(kWallA) + polygonLine(kWallB);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("walls.txt", walls);
    std::filesystem::create_symlink("walls.txt", dir.file("link.txt"));
    std::filesystem::create_hard_link(dir.file("walls.txt"), dir.file("hard.txt"));
    test::RunResult r = test::runProgram(kTool, {"walls.txt", c.edgeFile}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Edge file " + c.edgeFile +
                         " is the polygon file walls.txt; not writing over it, give another EDGE_FILE\n");
    EXPECT_EQ(dir.read("walls.txt"), walls);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.txt")));
    EXPECT_EQ(contents(dir), (std::vector<std::string>{"hard.txt", "link.txt", "walls.txt"}));
  }
}

// An edge file given as the polygon file is read all the same, with a warning; a polygon file
// of four-vertex open lines or with one closed outline among them is not taken for one.
TEST(ExtractEdgesTool, WarnsWhenItsInputLooksLikeAnEdgeFile) {
  struct Case {
    const char* name;
    std::string input;
    bool warned;
  } cases[] = {
      {"an edge file", std::string(kLineAB) + kLineAB, true},
      {"an edge file with an empty line", std::string(kLineAB) + "\n" + kLineAB, true},
      {"closed polygons", polygonLine(kWallA) + polygonLine(kWallB), false},
      {"a closed outline among twelve-value lines", std::string(kLineAB) + "0 0 0 1 0 0 0 1 0 0 0 0\n", false},
      {"an empty file", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("in.txt", c.input);
    test::RunResult r = test::runProgram(kTool, {"in.txt", "out.txt"}, dir.path());
    EXPECT_EQ(r.status, 0);
    const std::string warning =
        "warning: in.txt looks like an edge file (12 values on every line, no closed outline), not a polygon file\n";
    EXPECT_EQ(r.out.find(warning) != std::string::npos, c.warned) << r.out;
    EXPECT_TRUE(dir.exists("out.txt"));
  }
}

}  // namespace
}  // namespace launcher
