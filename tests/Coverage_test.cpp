#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include "TestSupport.h"
#include "launcher/run/CommandLine.h"
#include "launcher/run/Coverage.h"

using launcher::RunSetup;
using V = launcher::Vector<double>;
namespace fs = std::filesystem;

namespace {

// The height z fills both rzmin and rzmax, so the layer has no extent in z. The step sz is not
// assigned here; grid3 sets it together with a real z range.
RunSetup grid2(double rxmin, double rxmax, double sx, double rymin, double rymax, double sy, double z = 1.5) {
  RunSetup s;
  s.type = 2;
  s.rxmin = rxmin;
  s.rxmax = rxmax;
  s.sx = sx;
  s.rymin = rymin;
  s.rymax = rymax;
  s.sy = sy;
  s.rzmin = s.rzmax = z;
  return s;
}

// Takes the setup by value, so a grid2 result can be passed straight in and keeps its x and y
// ranges while the type and z range are replaced.
RunSetup grid3(RunSetup s, double rzmin, double rzmax, double sz) {
  s.type = 3;
  s.rzmin = rzmin;
  s.rzmax = rzmax;
  s.sz = sz;
  return s;
}

RunSetup listed(int type, std::vector<V> receivers) {
  RunSetup s;
  s.type = type;
  s.receivers = std::move(receivers);
  return s;
}

// Turns running ends back into lengths by subtracting the previous end: rowEnds {4, 4, 6} gives
// {4, 0, 2}. A repeated end is an empty row, which differs from having no row at all.
std::vector<std::size_t> rowLengths(const launcher::ReceiverRows& rows) {
  std::vector<std::size_t> out;
  std::size_t begin = 0;
  for (std::size_t end : rows.rowEnds) {
    out.push_back(end - begin);
    begin = end;
  }
  return out;
}

using Rows = std::vector<std::size_t>;

}  // namespace

// The expected lengths serve twice, for the layout and for the text. An inverted x range keeps its
// rows but empties them, whereas an inverted y or z range removes the rows themselves. The tables
// therefore tell {0, 0, 0}, which prints three line ends, from {}, which prints nothing.
TEST(Coverage, RowsOfEveryReceiverType) {
  struct Case {
    const char* what;
    RunSetup setup;
    Rows rows;
  } cases[] = {
      {"type 0: one value", listed(0, {V(10, 20, 1.5)}), {1}},
      {"type 4: the list in one row", listed(4, {V(1, 0, 0), V(2, 0, 0), V(3, 0, 0)}), {3}},
      {"type 1: the line in one row", listed(1, {V(0, 0, 0), V(0, 1, 0)}), {2}},
      {"type 4 without points: one empty row", listed(4, {}), {0}},
      {"type 2, x 0 to 0.6 by 0.1: seven per row", grid2(0, 0.6, 0.1, 0, 1, 0.5), {7, 7, 7}},
      {"type 2, x 0 to 2 by 0.1: twenty per row", grid2(0, 2, 0.1, 0, 0, 1), {20}},
      {"type 2, a bound reached exactly", grid2(0, 1, 0.5, -1, 0, 0.5), {3, 3, 3}},
      {"type 2, rxmin above rxmax: empty rows", grid2(1, 0, 0.5, 0, 1, 0.5), {0, 0, 0}},
      {"type 2, rymin above rymax: no row", grid2(0, 1, 0.5, 1, 0, 0.5), {}},
      {"type 3: a row per z and y", grid3(grid2(0, 1, 0.5, 0, 0.5, 0.5), 0, 1, 0.5), {3, 3, 3, 3, 3, 3}},
      {"type 3, rzmin above rzmax: no row", grid3(grid2(0, 1, 0.5, 0, 1, 0.5), 1, 0, 0.5), {}},
      {"type 3, one layer", grid3(grid2(0, 0.6, 0.1, 0, 0, 1), 2, 2, 1), {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    launcher::ReceiverRows rows = launcher::receiverRows(c.setup);
    EXPECT_EQ(rowLengths(rows), c.rows);
    // The last end must equal the number of points, or the values built below would not match the
    // rows. back() on an empty vector is undefined, hence the separate zero for a setup without
    // rows.
    ASSERT_EQ(rows.rowEnds.empty() ? 0 : rows.rowEnds.back(), rows.points.size());
    // With zeros everywhere the text depends on the layout alone: a value takes "0.000000e+00 "
    // including the trailing space, and a row closes with a line end even when it is empty.
    std::vector<double> values(rows.points.size(), 0.0);
    std::string text = launcher::formatCoverage(rows, values);
    std::string expected;
    for (std::size_t n : c.rows) {
      for (std::size_t k = 0; k < n; ++k) expected += "0.000000e+00 ";
      expected += "\n";
    }
    EXPECT_EQ(text, expected);
  }
}

TEST(Coverage, GridPointsAdvanceByRepeatedAddition) {
  launcher::ReceiverRows rows = launcher::receiverRows(grid2(0, 0.6, 0.1, 0, 1, 0.5));
  // Stops the test on a wrong count, since the checks below index up to point 20.
  ASSERT_EQ(rows.points.size(), 21u);
  EXPECT_EQ(rows.points[6].x, 0.6);  // six additions of 0.1 land on 0.6 exactly
  EXPECT_EQ(rows.points[2].x, 0.1 + 0.1);
  EXPECT_EQ(rows.points[3].x, 0.1 + (0.1 + 0.1));  // step + running value, not 3 * 0.1
  // With seven points per row, index 7 is the first point of the second row, one y step of 0.5
  // further.
  EXPECT_EQ(rows.points[7].y, 0.5);
  EXPECT_EQ(rows.points[20].z, 1.5);

  launcher::ReceiverRows wide = launcher::receiverRows(grid2(0, 2, 0.1, 0, 0, 1));
  ASSERT_EQ(wide.points.size(), 20u);
  EXPECT_LT(wide.points.back().x, 2);
  EXPECT_GT(wide.points.back().x + 0.1, 2);  // the twenty-first lies just above 2

  // Type 3: z outermost, then y, then x.
  launcher::ReceiverRows cube = launcher::receiverRows(grid3(grid2(0, 1, 1, 0, 1, 1), 5, 6, 1));
  // Two values per axis show the nesting in full: x changes at every point, y after two points and
  // z after four.
  std::vector<V> expected = {V(0, 0, 5), V(1, 0, 5), V(0, 1, 5), V(1, 1, 5),
                             V(0, 0, 6), V(1, 0, 6), V(0, 1, 6), V(1, 1, 6)};
  ASSERT_EQ(cube.points.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(cube.points[i].toString(), expected[i].toString());
}

TEST(Coverage, ValuesInScientificNotation) {
  launcher::ReceiverRows rows;
  rows.points.assign(6, V());
  // The repeated 4 makes the middle row empty, which shows up as two line ends in a row in the
  // expected text. The values cover rounding to six decimals (1234.5678 becomes 1.234568e+03) and
  // an exponent of three digits.
  rows.rowEnds = {4, 4, 6};
  std::string text = launcher::formatCoverage(rows, {0, 0.5, 1234.5678, 1e-300, 0.001, 1.0 / 3});
  EXPECT_EQ(text, "0.000000e+00 5.000000e-01 1.234568e+03 1.000000e-300 \n\n1.000000e-03 3.333333e-01 \n");
}

// The coverage file as written on all cores against the values written one by one to a stream in
// scientific notation: layouts with empty rows and rows that end where a piece of the file ends,
// values of every kind, several thread counts.
TEST(Coverage, FileIsTheStreamTextByteForByte) {
  const unsigned seed = 5;
  std::mt19937_64 random(seed);
  auto value = [&random]() {
    std::uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return random() % 2 ? v : std::ldexp(static_cast<double>(bits % 100000), -static_cast<int>(random() % 60));
  };
  struct Case {
    const char* what;
    std::size_t values;
    std::vector<std::size_t> rowEnds;
  } cases[] = {
      {"no row", 0, {}},
      {"one empty row", 0, {0}},
      {"empty rows first, between and last", 70000, {0, 0, 5, 5, 8191, 8192, 8192, 8193, 16384, 70000, 70000}},
      {"rows of one piece each", 24576, {8192, 16384, 24576}},
      {"one long row", 100001, {100001}},
      // pieces of 625, 2500 and 8192 values at 8, 2 and 1 threads
      {"small pieces", 10000, {0, 512, 625, 1250, 1251, 2500, 5000, 8192, 10000}},
  };
  launcher::test::TempDir dir;
  for (const Case& c : cases) {
    launcher::ReceiverRows rows;
    rows.points.resize(c.values);
    rows.rowEnds = c.rowEnds;
    std::vector<double> values(c.values);
    for (double& v : values) v = value();
    std::ostringstream res;
    res << std::scientific;
    std::size_t i = 0;
    for (std::size_t end : rows.rowEnds) {
      for (; i < end; ++i) res << values[i] << " ";
      res << "\n";
    }
    EXPECT_TRUE(launcher::formatCoverage(rows, values) == res.str()) << c.what;
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(seed) + ", " + std::to_string(threads) +
                   " threads");
      omp_set_num_threads(threads);
      ASSERT_TRUE(launcher::writeCoverageFile(dir.file("coverage.txt"), rows, values));
      EXPECT_TRUE(dir.read("coverage.txt") == res.str());  // not printed: megabytes
    }
  }
  omp_set_num_threads(omp_get_num_procs());
}

TEST(Coverage, PathBelowTheWorkFolder) {
  struct Case {
    const char* buildings;
    V transmitter;
    const char* path;
  } cases[] = {
      {"tmp/run42/buildings.txt", V(100, 50, 1.5), "tmp/run42/coverage/[100, 50, 1.5].txt"},
      {"/data/x/tmp/city/in/b.txt", V(0.5, -2, 1e6), "/data/x/tmp/city/coverage/[0.5, -2, 1e+06].txt"},
  };
  for (const Case& c : cases) {
    RunSetup s;
    s.buildingsPolygons = c.buildings;
    s.transmitter = c.transmitter;
    EXPECT_EQ(launcher::coveragePath(s), c.path);
  }
}

// The written file, and what happens when it cannot be written: the run as a user starts it.
TEST(CoverageFile, WrittenWholeReplacingAnEarlierOne) {
  launcher::test::TempDir dir;
  launcher::test::writeRunFolder(dir, "run1");
  dir.write("tmp/run1/coverage/[0, 0, 10].txt", "an earlier, longer file that must go entirely\n");
  launcher::test::RunArgs args;
  args.typeString = "0 3 0 10";
  launcher::test::RunResult r = launcher::test::runLauncher(dir, args.list());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string coverage = dir.read("tmp/run1/coverage/[0, 0, 10].txt");
  // regex_match must cover the whole content, so a remnant of the longer earlier file fails here
  // as well as a second value.
  EXPECT_TRUE(std::regex_match(coverage, std::regex(R"(\d\.\d{6}e[-+]\d\d \n)"))) << coverage;
  EXPECT_NE(coverage, "0.000000e+00 \n");  // the fan passes the receiver
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.file("tmp/run1/coverage")))
    left.push_back(entry.path().filename());
  // Listing the folder also proves that no temporary file stays beside the result.
  EXPECT_EQ(left, std::vector<std::string>{"[0, 0, 10].txt"});
}

// An output of the run that is one of its inputs (the coverage file given as the terrain file, the
// ray dump landing on the building file): refused before the run with one warning, status 1, the
// input as it was.
TEST(CoverageFile, OutputThatIsAnInputIsRefused) {
  struct Case {
    const char* name;
    int argument;          // the input argument (0-based in the list) given the output's name
    const char* given;     // the name given
    const char* rayFolder;  // the ray folder ("": as laid out)
  } cases[] = {
      {"coverage file as terrain file", 1, "tmp/run1/coverage/[0, 0, 10].txt", ""},
      {"ray dump as building file", 0, "tmp/run1/[0, 0, 10].txt", "tmp/run1/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launcher::test::TempDir dir;
    launcher::test::writeRunFolder(dir, "run1", "0 -5 -5 0 5 -5 0 5 5 0 -5 5 0 -5 -5\n");
    launcher::test::RunArgs args;
    args.saveRays = "1";
    std::vector<std::string> list = args.list();
    dir.write(c.given, dir.read(list[c.argument]));
    list[c.argument] = c.given;
    if (*c.rayFolder) list[4] = c.rayFolder;
    const std::string before = dir.read(c.given);
    launcher::test::RunResult r = launcher::test::runLauncher(dir, list);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(std::string("is the input file ") + c.given + "; the run would replace it"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(dir.read(c.given), before);
  }
}

// A missing output folder fails the run before the propagation: one warning naming the folder
// (and, for a building path with several "tmp/", the rule that chose the run folder), status 1,
// nothing computed or written, the folder not created, no temporary file left.
struct MissingFolderCase {
  const char* name;
  const char* folder;     // removed before the run
  const char* buildings;  // the building polygon path given ("": as laid out)
  const char* identifier;  // the run identifier it gives
  const char* warning;    // on standard output and in the run log
};

class MissingOutputFolder : public testing::TestWithParam<MissingFolderCase> {};

TEST_P(MissingOutputFolder, FailsBeforeThePropagationNamingTheFolder) {
  const MissingFolderCase& c = GetParam();
  launcher::test::TempDir dir;
  launcher::test::writeRunFolder(dir, "run1");
  fs::remove(dir.file(c.folder));
  launcher::test::RunArgs args;
  args.saveRays = "1";
  args.debug = "5";
  std::vector<std::string> list = args.list();
  if (*c.buildings) {
    fs::create_directories(fs::path(dir.file(c.buildings)).parent_path());
    fs::copy_file(dir.file(list[0]), dir.file(c.buildings));
    list[0] = c.buildings;
  }
  launcher::test::RunResult r = launcher::test::runLauncher(dir, list);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(c.warning), std::string::npos) << r.out;
  const std::string log = dir.read(launcher::test::runLogOf(c.identifier));
  EXPECT_NE(log.find(c.warning), std::string::npos) << log;
  EXPECT_EQ(log.find("iteration:"), std::string::npos) << log;  // no generation traced
  EXPECT_FALSE(dir.exists(c.folder));  // not created by the run
  EXPECT_FALSE(dir.exists("tmp/run1/coverage/[0, 0, 10].txt"));
  EXPECT_FALSE(dir.exists("rays/[0, 0, 10].txt"));
  for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Folders, MissingOutputFolder,
                         testing::Values(MissingFolderCase{"Coverage", "tmp/run1/coverage", "", "run1",
                                                           "Coverage folder tmp/run1/coverage/ does not exist; it "
                                                           "must be made before the run"},
                                         MissingFolderCase{"RayDump", "rays", "", "run1",
                                                           "Ray folder rays/ does not exist (the ray dump is on)"},
                                         MissingFolderCase{"FirstTmpOfSeveral", "xtmp/a/coverage", "xtmp/a/tmp/run1/buildings.txt",
                                                           "a",
                                                           "Coverage folder xtmp/a/coverage/ does not exist (the run "
                                                           "folder follows the first \"tmp/\" of the building "
                                                           "polygon path xtmp/a/tmp/run1/buildings.txt: run "
                                                           "identifier \"a\", work folder xtmp/a/)"}),
                         [](const testing::TestParamInfo<MissingFolderCase>& info) {
                           return std::string(info.param.name);
                         });
