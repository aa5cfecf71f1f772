/*
 * Runs the launcher program on a scene of one box and judges it by the files and exit status it
 * leaves behind. The arguments come from boxRun, and runBox lays out a fresh folder, runs the
 * program there and hands back the coverage, ray dump and log as text. Most expectations compare
 * one run with another or with the layout of the receivers, so few absolute values are fixed. The
 * last test goes round runBox, because the program has to start under a shell that limits its
 * memory.
 */
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

using launcher::test::polygonLines;
using launcher::test::RunArgs;
using launcher::test::RunResult;
using launcher::test::TempDir;

namespace {

// A box building over x 10..20, y -5..5, 8 high, walls and roof facing outwards, on a ground tile
// facing up; its edges are the roof's rim and the four vertical corners.
const std::string kBuildings = polygonLines({
    {10, -5, 8, 20, -5, 8, 20, 5, 8, 10, 5, 8, 10, -5, 8},    // roof
    {20, -5, 0, 20, 5, 0, 20, 5, 8, 20, -5, 8, 20, -5, 0},    // x = 20
    {10, 5, 0, 10, -5, 0, 10, -5, 8, 10, 5, 8, 10, 5, 0},     // x = 10
    {20, 5, 0, 10, 5, 0, 10, 5, 8, 20, 5, 8, 20, 5, 0},       // y = 5
    {10, -5, 0, 20, -5, 0, 20, -5, 8, 10, -5, 8, 10, -5, 0},  // y = -5
});
const std::string kTerrain = polygonLines({{-40, -45, 0, 70, -45, 0, 70, 60, 0, -40, 60, 0, -40, -45, 0}});
// Each record is the two end points of an edge and then the outward normals of the two faces that
// meet there. The first one is the rim from (10, -5, 8) to (20, -5, 8), between the roof (0, 0, 1)
// and the wall at y = -5 (0, -1, 0).
const std::string kBuildingEdges = polygonLines({
    {10, -5, 8, 20, -5, 8, 0, 0, 1, 0, -1, 0},
    {20, -5, 8, 20, 5, 8, 0, 0, 1, 1, 0, 0},
    {20, 5, 8, 10, 5, 8, 0, 0, 1, 0, 1, 0},
    {10, 5, 8, 10, -5, 8, 0, 0, 1, -1, 0, 0},
    {20, -5, 0, 20, -5, 8, 1, 0, 0, 0, -1, 0},
    {20, 5, 0, 20, 5, 8, 1, 0, 0, 0, 1, 0},
    {10, 5, 0, 10, 5, 8, -1, 0, 0, 0, 1, 0},
    {10, -5, 0, 10, -5, 8, -1, 0, 0, 0, -1, 0},
});

// Both names contain the transmitter position, so they hold only while boxRun places it at (0, 0,
// 5).
const char* kCoverage = "tmp/box/coverage/[0, 0, 5].txt";
const char* kDump = "rays/[0, 0, 5].txt";

RunArgs boxRun(const std::string& typeString) {
  RunArgs a;
  a.run = "box";
  a.typeString = typeString;
  a.tx = "0";
  a.ty = "0";
  a.tz = "5";
  // The number asked for is not the number launched: with 1000 the debug test finds 968 rays in
  // iteration 0.
  a.rayNum = "1000";
  a.maxIterations = "10";
  return a;
}

struct Outputs {
  std::string coverage, dump, log;
};

// Runs the box scene in a fresh folder; the receiver files are written beside tmp/.
Outputs runBox(const RunArgs& args, int threads = 0) {
  TempDir dir;
  launcher::test::writeRunFolder(dir, "box", kBuildings, kTerrain, kBuildingEdges, "");
  dir.write("receivers.txt", "5 0 5\n0 -10 1.5\n30 10 1.5\n");
  // From y = -20 to y = 20 in steps of 5 this makes 9 receivers; index 2 is y = -10 and index 6 is
  // y = 10.
  dir.write("line.txt", "0 -20 1.5 0 20 1.5 5\n");
  RunResult r;
  {
    launcher::test::ScopedEnvironment threadCount("OMP_NUM_THREADS", threads > 0 ? std::to_string(threads) : "");
    r = launcher::test::runLauncher(dir, args.list());
  }
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");  // no warning
  // The texts are read while dir still exists. A run that wrote no ray dump gives an empty string
  // for it.
  return {dir.read(kCoverage), dir.exists(kDump) ? dir.read(kDump) : "", dir.read(launcher::test::runLogOf("box"))};
}

// The values of each line of a coverage file.
std::vector<std::vector<std::string>> coverageRows(const std::string& text) {
  // One digit, six decimals and an exponent: a minus sign, nan or inf does not match.
  static const std::regex value(R"(\d\.\d{6}e[-+]\d{2,3})");
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : launcher::test::lines(text)) {
    std::vector<std::string> row;
    std::istringstream in(line);
    for (std::string v; in >> v;) {
      EXPECT_TRUE(std::regex_match(v, value)) << v;
      row.push_back(v);
    }
    // Reading with >> swallows any run of blanks, so the line is rebuilt from its values and
    // compared, which reveals doubled, leading or missing blanks.
    EXPECT_EQ(line, row.empty() ? "" : [&] {
      std::string s;
      for (const std::string& v : row) s += v + " ";
      return s;
    }()) << "every value followed by one blank";
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::size_t> shape(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> out;
  for (const auto& r : rows) out.push_back(r.size());
  return out;
}

}  // namespace

TEST(EndToEnd, EveryReceiverTypeOnTheBoxScene) {
  struct Case {
    const char* what;
    std::string typeString, receiverFile;
    std::vector<std::size_t> shape;
  } cases[] = {
      {"type 0", "0 5 0 5", "", {1}},
      {"type 0 at the first point of the 3-d grid", "0 -10 -10 1", "", {1}},
      {"type 4", "4", "receivers.txt", {3}},
      {"type 1", "1", "line.txt", {9}},
      {"type 2", "2 -10 -10 30 10 1.5 10 10", "", {5, 5, 5}},
      {"type 3", "3 -10 -10 1 30 10 6 20 10 5", "", {3, 3, 3, 3, 3, 3}},
  };
  std::vector<std::vector<std::vector<std::string>>> results;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunArgs args = boxRun(c.typeString);
    if (!c.receiverFile.empty()) args.receiverFile = c.receiverFile;
    Outputs out = runBox(args);
    ASSERT_FALSE(out.coverage.empty());
    EXPECT_EQ(out.coverage.back(), '\n');
    results.push_back(coverageRows(out.coverage));
    // This must stop the test on a mismatch, since the comparisons after the loop index into the
    // rows unchecked.
    ASSERT_EQ(shape(results.back()), c.shape) << out.coverage;
  }
  ASSERT_EQ(results.size(), 6u);
  // The names go by position in the table above, so a case added anywhere but at its end shifts
  // them.
  const auto &point = results[0], &corner = results[1], &list = results[2], &line = results[3], &grid = results[4],
             &cube = results[5];
  // The same point gives the same text whatever the receiver type.
  EXPECT_EQ(list[0][0], point[0][0]);
  EXPECT_EQ(list[0][1], grid[0][1]);  // (0, -10, 1.5)
  EXPECT_EQ(list[0][2], grid[2][4]);  // (30, 10, 1.5)
  EXPECT_EQ(line[0][2], grid[0][1]);  // the line's third point
  EXPECT_EQ(line[0][6], grid[2][1]);  // (0, 10, 1.5)
  EXPECT_EQ(cube[0][0], corner[0][0]);
  // Beside the transmitter the fan is received.
  EXPECT_NE(point[0][0], "0.000000e+00");
}

// Each case runs once with one thread and once with four, and the files must agree to the byte.
// Floating-point sums depend on their order, so neither the order of the rays nor that of the
// additions may vary with the thread count.
TEST(EndToEnd, EqualInputsGiveEqualFiles) {
  struct Case {
    const char* what;
    std::string diffraction, reflection, scattering;
  } cases[] = {
      {"reflection only", "0", "1", "0"},
      {"diffraction on", "5", "1", "0"},
      {"diffraction and scattering", "5", "0.6", "0.3"},
  };
  std::vector<Outputs> firsts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunArgs args = boxRun("2 -10 -10 30 10 1.5 2.5 2.5");
    args.diffractionThreshold = c.diffraction;
    args.reflectionPart = c.reflection;
    args.scatteringPart = c.scattering;
    args.saveRays = "1";
    Outputs first = runBox(args, 1);
    Outputs second = runBox(args, 4);
    EXPECT_EQ(first.coverage, second.coverage);
    EXPECT_EQ(first.dump, second.dump);
    firsts.push_back(first);
  }
  // Diffraction and scattering changed the rays: more rays with diffraction, other ones with scattering.
  std::size_t plain = launcher::test::lines(firsts[0].dump).size();
  std::size_t diffracted = launcher::test::lines(firsts[1].dump).size();
  EXPECT_GT(diffracted, plain);
  // The third case also lowers the reflection part to 0.6, so it is compared for a difference
  // only, not for a ray count.
  EXPECT_NE(firsts[2].dump, firsts[1].dump);
  EXPECT_NE(firsts[2].coverage, firsts[1].coverage);
  // 968 is the size of the first generation for this ray number; the dump needs at least that many
  // lines.
  EXPECT_GE(plain, 968u);
}

TEST(EndToEnd, DebugRunLogsTheGenerationsAndTheEvaluation) {
  RunArgs args = boxRun("0 5 0 5");
  args.debug = "5";
  Outputs out = runBox(args);
  std::vector<std::string> messages;
  std::regex stamp(launcher::test::kLogLinePattern);
  for (const std::string& line : launcher::test::lines(out.log)) {
    std::smatch m;
    // A stamped line is reduced to its level and message, groups 8 and 10 of the pattern. Any
    // other line, such as the continuation of a message, is kept behind a bar so that positions
    // still count.
    messages.push_back(std::regex_match(line, m, stamp) ? m[8].str() + " " + m[10].str() : "| " + line);
  }
  // Finds the first message that starts with the text, or gives -1. A missing message therefore
  // fails the order checks below.
  auto at = [&](const std::string& text) {
    for (std::size_t i = 0; i < messages.size(); ++i)
      if (messages[i].compare(0, text.size(), text) == 0) return static_cast<long>(i);
    return -1L;
  };
  long first = at("DEBUG iteration:0  #rays:968");
  long signal = at("DEBUG Calculating signal strength");
  long name = at(std::string("DEBUG coveragename") + kCoverage);
  long launching = at("DEBUG runtime (just ray launching): ");
  long total = at("INFO total runtime: ");
  EXPECT_GE(first, 0);
  EXPECT_LT(first, signal);
  EXPECT_EQ(name, signal + 1);
  ASSERT_GE(name, 0);
  EXPECT_EQ(messages[name + 1], "| [0, 0, 5]");  // the transmitter on a line of its own
  EXPECT_EQ(launching, name + 2);
  EXPECT_EQ(total, name + 3);
  // Iterations count from 0, so a limit of 10 allows iteration:9 as the last.
  EXPECT_EQ(at("DEBUG iteration:10"), -1);  // the generation limit
}

// Batch systems limit a run's address space. A run that needs some tens of MiB must not ask for
// what its generation limit would allow at most (here about 8 GB).
TEST(EndToEnd, RunsUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than the limit";
#else
  TempDir dir;
  launcher::test::writeRunFolder(dir, "box", kBuildings, kTerrain, kBuildingEdges, "");
  RunArgs args = boxRun("0 5 0 5");
  args.rayNum = "100000";
  args.maxIterations = "1000";
  // The limit is in KiB, about 2 GB. The word after the script becomes $0 and the rest $@, so
  // arguments with blanks need no quoting of their own. If ulimit fails, && keeps the launcher
  // from starting and the status shows it.
  std::vector<std::string> shellArgs = {"-c", "ulimit -v 2000000 && exec \"$0\" \"$@\"", LAUNCHER_BINARY};
  for (const std::string& a : args.list()) shellArgs.push_back(a);
  RunResult r = launcher::test::runProgram("/bin/sh", shellArgs, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(dir.exists(kCoverage));
#endif
}
