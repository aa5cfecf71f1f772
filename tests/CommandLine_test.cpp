/*
 * Checks how a run's command line becomes its parameters and how the program ends when it cannot
 * start. The first tests call the argument reader inside the test process and compare the returned
 * setup and the process-wide parameters. The others start the launcher in a fresh temporary folder
 * and look at exit status, both output streams and files. Where a start must fail, the folder's
 * listing is taken after the preparation and compared again after the run, so anything the program
 * leaves behind shows up. The last group feeds receiver grids through one parameterized test,
 * which expects either a named bad step or an exact coverage file.
 */
#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "TestSupport.h"
#include "launcher/Globals.h"
#include "launcher/run/CommandLine.h"

namespace launcher {
namespace {

using test::RunArgs;
using test::TempDir;

// readCommandLine sets the process-wide run parameters; each test puts them back.
class CommandLine : public testing::Test {
 protected:
  static RunSetup read(const std::vector<std::string>& args) {
    // The program name takes slot 0, so args[i] arrives as argv[i + 1]. The pointers refer to the
    // strings in args, which must stay alive and unchanged until the call returns.
    std::vector<const char*> argv = {"launcher"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return readCommandLine(static_cast<int>(argv.size()), argv.data());
  }
  // The arguments of a run with a single receiver point, so that no receiver file is read.
  static std::vector<std::string> pointRun() {
    RunArgs args;
    // Type code 0 followed by x, y, z: the expected receiver is [1, 2, 3].
    args.typeString = "0 1 2 3";
    return args.list();
  }

 private:
  // A member rather than a local, so it spans the whole test body and is destroyed with the
  // fixture, also when an ASSERT leaves the test early.
  test::RunParametersGuard guard_;
};

TEST_F(CommandLine, EachArgumentSetsItsParameter) {
  std::vector<std::string> args = pointRun();
  // The numeric values differ from one another, so two swapped arguments would be noticed. The
  // three switches need particular values instead: 1 for INTERFERENCE and SAVERAYS, 5 for DEBUG.
  const std::vector<std::string> values = {"11",   "12", "13.5", "14.5", "15.5", "16.5", "1",
                                           "18.5", "1",  "5",    "21.5", "22.5", "23.5"};
  // Fills indexes 15 to 27, the last 13 of the 28 arguments: values[0] is RAY_NUM and values[12]
  // is TIMEOUT.
  for (std::size_t i = 0; i < values.size(); ++i) args[15 + i] = values[i];
  args[12] = "-1.5";
  args[13] = "2e3";
  args[14] = "0.25";
  // Indexes 7, 9 and 11 become empty and 8 and 10 become text, so reading any of them as a number
  // would not go unnoticed by accident of a valid default.
  for (int i = 7; i < 12; ++i) args[i] = i % 2 ? "" : "any text";  // not read
  RunSetup s = read(args);
  EXPECT_EQ(s.transmitter.toString(), "[-1.5, 2000, 0.25]");
  EXPECT_EQ(RAY_NUM, 11);
  EXPECT_EQ(MAX_ITERATIONS, 12);
  EXPECT_EQ(RECEIVE_THRESHOLD, 13.5);
  EXPECT_EQ(DIFFRACTION_THRESHOLD, 14.5);
  EXPECT_EQ(REFLECTION_PART, 15.5);
  EXPECT_EQ(WAVELENGTH, 16.5);
  EXPECT_TRUE(INTERFERENCE);
  EXPECT_EQ(MAX_RANGE, 18.5);
  EXPECT_TRUE(SAVERAYS);
  EXPECT_TRUE(DEBUG);
  EXPECT_EQ(DEAD_DISTANCE, 21.5);
  EXPECT_EQ(SCATTERING_PART, 22.5);
  EXPECT_EQ(TIMEOUT, 23.5);
  // no argument of their own
  EXPECT_EQ(EPSILON, 1e-06);
  EXPECT_EQ(RAY_NUM_DIFFRACTION, 100);
  // the receiver description
  EXPECT_EQ(s.type, 0);
  ASSERT_EQ(s.receivers.size(), 1u);
  EXPECT_EQ(s.receivers[0].toString(), "[1, 2, 3]");
}

TEST_F(CommandLine, NumbersAreReadByTheirPrefix) {
  struct Case {
    int position;  // 1-based, as on the command line
    const char* text;
    double expected;
    // Reads the parameter after the call, since reading the arguments changes it. Returning double
    // lets integers, switches and real numbers share one table, with true as 1 and false as 0.
    std::function<double()> value;
  } cases[] = {
      {16, "abc", 0, [] { return RAY_NUM; }},         {16, " 12.9", 12, [] { return RAY_NUM; }},
      {17, "7x", 7, [] { return MAX_ITERATIONS; }},   {18, "2.5e1m", 25, [] { return RECEIVE_THRESHOLD; }},
      {21, ".125", 0.125, [] { return WAVELENGTH; }}, {22, "2", false, [] { return INTERFERENCE; }},
      {22, "1.9", true, [] { return INTERFERENCE; }}, {22, "0", false, [] { return INTERFERENCE; }},
      {22, "-1", false, [] { return INTERFERENCE; }}, {24, "2", false, [] { return SAVERAYS; }},
      {24, "1.9", true, [] { return SAVERAYS; }},     {25, "4", false, [] { return DEBUG; }},
      {25, "5", true, [] { return DEBUG; }},          {25, "4.9", false, [] { return DEBUG; }},
      {25, "100", true, [] { return DEBUG; }},        {28, "abc", 0, [] { return TIMEOUT; }},
      {28, "1.5s", 1.5, [] { return TIMEOUT; }},      {13, "x", 0, [] { return 0.0; }},
  };
  // Text without a leading number gives 0, and integers drop the fraction: " 12.9" gives 12. The
  // switches compare that integer, so "1.9" turns INTERFERENCE on while "2" does not, and DEBUG
  // needs at least 5, so "4.9" leaves it off.
  for (const Case& c : cases) {
    std::vector<std::string> args = pointRun();
    // The table counts positions from 1 and the vector from 0: position 16 is args[15], RAY_NUM.
    args[c.position - 1] = c.text;
    read(args);
    EXPECT_EQ(c.value(), c.expected) << "argument " << c.position << " = \"" << c.text << "\"";
  }
}

TEST_F(CommandLine, FileNamesAreKeptWhole) {
  std::vector<std::string> args = pointRun();
  // 613 characters in all. None of these files is created, so the test also relies on the reader
  // not opening them.
  const std::string longPath = "tmp/run1/" + std::string(600, 'b') + ".txt";
  args[0] = longPath;
  args[1] = "t.txt";
  args[2] = "be.txt";
  args[3] = "te.txt";
  args[4] = "rays folder/";
  RunSetup s = read(args);
  EXPECT_EQ(s.buildingsPolygons, longPath);
  EXPECT_EQ(s.terrainPolygons, "t.txt");
  EXPECT_EQ(s.buildingsEdges, "be.txt");
  EXPECT_EQ(s.terrainEdges, "te.txt");
  EXPECT_EQ(s.rayfolder, "rays folder/");
  EXPECT_EQ(s.typeString, "0 1 2 3");
}

TEST(LongPaths, UsedWholeByTheRun) {
  // Longer than 500 characters, in components the file system accepts.
  const std::string folder = "tmp/run1/" + std::string(200, 'a') + "/" + std::string(200, 'b') + "/";
  // 411 characters of folders plus 154 of file name give 565, while no single component is longer
  // than 200.
  const std::string buildings = folder + std::string(150, 'c') + ".txt";
  ASSERT_GT(buildings.size(), 500u);
  TempDir dir;
  test::writeRunFolder(dir, "run1");
  dir.write(buildings, "");
  RunArgs args;
  args.debug = "5";
  std::vector<std::string> list = args.list();
  list[0] = buildings;
  test::RunResult r = test::runLauncher(dir, list);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> log = test::lines(dir.read(test::runLogOf("run1")));
  ASSERT_FALSE(log.empty());
  const std::string suffix = "DEBUG [0, 0, 10] " + buildings;
  // Compares only the end of the first log line, whatever precedes it. The min keeps the
  // subtraction from wrapping below zero when the line is shorter than the suffix; the whole line
  // is then compared and the test fails normally.
  EXPECT_EQ(log[0].substr(log[0].size() - std::min(log[0].size(), suffix.size())), suffix);
}

// ---- Exit statuses, by running the program -------------------------------------------------------

TEST(ExitStatus, WrongArgumentCountSaysSoAndWritesNothing) {
  for (int count : {0, 27, 29}) {
    TempDir dir;
    test::writeRunFolder(dir, "run1");
    std::vector<std::string> args = RunArgs().list();
    // Cuts the 28 valid arguments down to 0 or 27, or appends one "0" to make 29, so the count is
    // the only thing wrong.
    args.resize(count, "0");
    auto before = test::listTree(dir);
    test::RunResult r = test::runLauncher(dir, args);
    EXPECT_EQ(r.status, 42) << count;
    EXPECT_EQ(r.out, "wrong number of arguments, requires exactly 28\n") << count;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::listTree(dir), before) << count;
  }
}

TEST(ExitStatus, RejectedTypeCodeEndsSilently) {
  // 4294967295 has the same 32 bits as -1, and "9 1 2 3" carries a complete point, so only its
  // code can be the reason for rejection.
  for (const char* typeString : {"5", "-1", "9 1 2 3", "4294967295"}) {
    TempDir dir;
    test::writeRunFolder(dir, "run1");
    RunArgs args;
    args.typeString = typeString;
    auto before = test::listTree(dir);
    test::RunResult r = test::runLauncher(dir, args.list());
    EXPECT_EQ(r.status, 1) << typeString;
    EXPECT_EQ(r.out, "") << typeString;
    EXPECT_EQ(r.err, "") << typeString;
    EXPECT_EQ(test::listTree(dir), before) << typeString;
  }
}

TEST(ExitStatus, BuildingPathOutsideTmpIsRejected) {
  TempDir dir;
  test::writeRunFolder(dir, "run1");
  // The file exists, so the rejection comes from where it lies and not from a failure to open it.
  dir.write("scene/buildings.txt", "");
  std::vector<std::string> args = RunArgs().list();
  args[0] = "scene/buildings.txt";
  auto before = test::listTree(dir);
  test::RunResult r = test::runLauncher(dir, args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  std::string message;
  ASSERT_TRUE(test::singleEarlyWarning(r.out, message)) << r.out;
  EXPECT_NE(message.find("scene/buildings.txt"), std::string::npos) << message;
  EXPECT_NE(message.find("tmp"), std::string::npos) << message;
  EXPECT_EQ(test::listTree(dir), before);
}

TEST(ExitStatus, UnwritableRunLogIsOneMessageOnStandardError) {
  struct Case {
    const char* name;
    std::function<bool(const TempDir&)> prepare;  // false: not applicable here
  } cases[] = {
      // a path component that is a regular file: the folders cannot be created, even by root
      {"logs is a file",
       [](const TempDir& d) {
         d.write("tmp/run1/logs", "x");
         return true;
       }},
      {"tmp is a file",
       [](const TempDir& d) {
         // Possible only because this test does not set up a run folder first: the name tmp must
         // still be free for a regular file.
         d.write("tmp", "x");
         return true;
       }},
      // the log's name is taken by a folder: the file cannot be opened for appending
      {"log is a folder",
       [](const TempDir& d) {
         std::filesystem::create_directories(d.file("tmp/run1/logs/run1_launcher.log"));
         return true;
       }},
      // a read-only working folder stops everyone but root
      {"read-only folder",
       [](const TempDir& d) {
         // Root is not held back by permission bits, so the log would be created and the expected
         // failure would not occur.
         if (geteuid() == 0) return false;
         // Read and execute stay set so that the test itself can still list the folder before and
         // after the run.
         std::filesystem::permissions(d.path(),
                                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
         return true;
       }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (!c.prepare(dir)) continue;
    auto before = test::listTree(dir);
    test::RunResult r = test::runLauncher(dir, RunArgs().list());
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    std::vector<std::string> err = test::lines(r.err);
    ASSERT_EQ(err.size(), 1u) << c.name << "\n" << r.err;
    EXPECT_NE(err[0].find("tmp/run1/logs/run1_launcher.log"), std::string::npos) << c.name << ": " << err[0];
    EXPECT_EQ(test::listTree(dir), before) << c.name;
  }
}

// A rejectedStep selects the failing branch, where coverage is not looked at and may be null; an
// accepted case must give coverage, if only as an empty string.
struct StepCase {
  const char* typeString;
  const char* rejectedStep;  // nullptr: accepted
  const char* coverage;      // the coverage file of an accepted run
};

class GridStep : public testing::TestWithParam<StepCase> {};

// A step matters only if its loop is entered. In "2 10 0 0 2 1.5 0 1" x would go from 10 to 0, so
// its zero step is accepted, and y = 0, 1, 2 leaves three empty rows. In "2 1e17 0 2e17 0 1.5 1 1"
// doubles near 1e17 are 16 apart, so adding 1 gives 1e17 again and sx is rejected although
// positive.
TEST_P(GridStep, RejectedOnlyWhereItsLoopRuns) {
  const StepCase& c = GetParam();
  TempDir dir;
  test::writeRunFolder(dir, "run1");
  RunArgs args;
  args.typeString = c.typeString;
  args.rayNum = "2";
  auto before = test::listTree(dir);
  test::RunResult r = test::runLauncher(dir, args.list());
  if (c.rejectedStep) {
    EXPECT_EQ(r.status, 1);
    std::string message;
    ASSERT_TRUE(test::singleEarlyWarning(r.out, message)) << r.out;
    // The word boundaries require the step's name to stand as a word of its own, not as letters
    // inside a longer word.
    EXPECT_TRUE(std::regex_search(message, std::regex(std::string("\\b") + c.rejectedStep + "\\b"))) << message;
    EXPECT_EQ(test::listTree(dir), before);
  } else {
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dir.read("tmp/run1/coverage/[0, 0, 10].txt"), c.coverage);
  }
}

// Type 2: xmin ymin xmax ymax z sx sy; type 3: xmin ymin zmin xmax ymax zmax sx sy sz.
INSTANTIATE_TEST_SUITE_P(Steps, GridStep,
                         testing::Values(StepCase{"2 0 0 10 10 1.5 0 1", "sx", nullptr},
                                         StepCase{"2 0 0 10 10 1.5 1 0", "sy", nullptr},
                                         StepCase{"2 0 0 10 10 1.5 1 -1", "sy", nullptr},
                                         StepCase{"2 0 0 0 0 1.5 -2 1", "sx", nullptr},  // a single point still loops
                                         StepCase{"3 0 0 0 1 1 1 1 1 0", "sz", nullptr},
                                         StepCase{"3 0 0 0 1 1 1 1 0 1", "sy", nullptr},
                                         StepCase{"3 0 0 0 1 1 1 -1 1 1", "sx", nullptr},
                                         // a step below the spacing of doubles at the bounds never moves the coordinate
                                         StepCase{"2 1e17 0 2e17 0 1.5 1 1", "sx", nullptr},
                                         StepCase{"3 0 0 1e17 1 1 2e17 1 1 8", "sz", nullptr},
                                         // steps of loops that never run
                                         StepCase{"2 0 10 10 0 1.5 0 0", nullptr, ""},       // y never runs
                                         StepCase{"2 10 0 0 2 1.5 0 1", nullptr, "\n\n\n"},  // x never runs
                                         StepCase{"3 0 0 1 1 1 0 0 0 0", nullptr, ""},       // z never runs
                                         StepCase{"3 0 1 0 1 0 1 0 0 1", nullptr, ""},       // y never runs
                                         StepCase{"3 1 0 0 0 0 0 0 1 1", nullptr, "\n"}));   // x never runs

}  // namespace
}  // namespace launcher
