/*
 * Checks the log of a run by starting the launcher in a prepared temporary folder and reading back
 * the log file and standard output. parseLog turns the log text into entries with stamp, level,
 * transmitter and message, and messages reduces these to strings that can be compared with a list.
 * The tests look at the records with and without debug output, at a second run into the same log,
 * at the place of the log file and at warnings, which have to appear both in the file and on
 * standard output.
 */
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace launcher {
namespace {

using test::RunArgs;
using test::TempDir;

struct LogLine {
  // Zeroed first, because parseLog doesn't set the weekday and the day of the year.
  std::tm stamp{};
  std::string level, transmitter, message;
};

// Splits the lines of a run log; a line without a stamp continues the message before it.
std::vector<LogLine> parseLog(const std::string& text) {
  std::vector<LogLine> out;
  const std::regex pattern(test::kLogLinePattern);
  for (const std::string& line : test::lines(text)) {
    std::smatch m;
    if (!std::regex_match(line, m, pattern)) {
      // A continuation needs an entry to belong to. The expectation only records the failure, so
      // the check below still has to keep back() away from an empty list.
      EXPECT_FALSE(out.empty()) << "log starts without a stamp: " << line;
      if (!out.empty()) out.back().message += "\n" + line;
      continue;
    }
    LogLine l;
    l.stamp.tm_mday = std::stoi(m[1]);
    // std::tm counts months from 0 and years from 1900, so a stamp with month 05 stores 4.
    l.stamp.tm_mon = std::stoi(m[2]) - 1;
    l.stamp.tm_year = std::stoi(m[3]) - 1900;
    l.stamp.tm_hour = std::stoi(m[4]);
    l.stamp.tm_min = std::stoi(m[5]);
    l.stamp.tm_sec = std::stoi(m[6]);
    // Lets mktime find out whether daylight saving time applies. With 0 the summer stamps would
    // come out an hour off.
    l.stamp.tm_isdst = -1;
    // Group 7 of the pattern is not kept, hence the jump from 6 to 8.
    l.level = m[8];
    l.transmitter = m[9];
    l.message = m[10];
    out.push_back(l);
  }
  return out;
}

// Drops stamp and transmitter, which the tests check on the entries themselves.
std::vector<std::string> messages(const std::vector<LogLine>& log) {
  std::vector<std::string> out;
  for (const LogLine& l : log) out.push_back(l.level + " " + l.message);
  return out;
}

TEST(RunLog, StartUpRecordAndLineLayoutWithDebug) {
  TempDir dir;
  test::writeRunFolder(dir, "run1");
  RunArgs args;
  args.debug = "5";
  // The three coordinates show that the log formats the parsed numbers and doesn't repeat the
  // argument: 1e6 comes out as 1e+06.
  args.tx = "1e6";
  args.ty = "0.5";
  args.tz = "-3";
  args.typeString = "2 0 0 1 2 1.5 1 2";
  args.rayNum = "2";
  // Both times are whole seconds like the stamps, so the bounds checked below can include
  // equality.
  std::time_t before = std::time(nullptr);
  test::RunResult r = test::runLauncher(dir, args.list());
  std::time_t after = std::time(nullptr);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");  // no warning, so nothing on standard output

  std::vector<LogLine> log = parseLog(dir.read(test::runLogOf("run1")));
  // Seven start-up records and the total runtime are the least there can be. The assertion also
  // keeps begin() + 7 inside the list.
  ASSERT_GE(log.size(), 8u);
  // For the type string above, the parseTypeResult record has the type 2, the lower bounds 0 0
  // 1.5, the upper bounds 1 2 1.5 and three zeros. The steps 1 2 0 follow in a record of their
  // own.
  const std::vector<std::string> startUp = {
      "DEBUG tmp/run1/buildings.txt",
      "DEBUG tmp/run1/buildings_edges.txt",
      "DEBUG tmp/run1/terrain.txt",
      "DEBUG tmp/run1/terrain_edges.txt",
      "DEBUG tmp/run1/",
      "DEBUG parseTypeResult: 2 0 0 1.5 1 2 1.5 0 0 0",
      "DEBUG Setpsizes: 1 2 0",
  };
  std::vector<std::string> all = messages(log);
  // Only the first seven records have a fixed position; the coverage name is searched for in the
  // whole log.
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 7), startUp);
  // The message of the coverage file name spans two lines, the second the transmitter alone.
  EXPECT_NE(
      std::find(all.begin(), all.end(), "DEBUG coveragenametmp/run1/coverage/[1e+06, 0.5, -3].txt\n[1e+06, 0.5, -3]"),
      all.end());
  EXPECT_TRUE(std::regex_match(all.back(), std::regex("INFO total runtime: \\d+"))) << all.back();
  for (const LogLine& l : log) {
    EXPECT_EQ(l.transmitter, "[1e+06, 0.5, -3]");
    // local day/month/year hour:minute:second of the moment of writing
    std::tm stamp = l.stamp;
    std::time_t t = std::mktime(&stamp);
    EXPECT_LE(before, t) << l.message;
    EXPECT_LE(t, after) << l.message;
  }
}

TEST(RunLog, WithoutDebugOnlyTheTotalRuntime) {
  // Debug output shows up with 5 in the test above; 4 is just below and still has to log nothing
  // more than 0 does.
  for (const char* debug : {"0", "4"}) {
    TempDir dir;
    test::writeRunFolder(dir, "run1");
    RunArgs args;
    args.debug = debug;
    test::RunResult r = test::runLauncher(dir, args.list());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    std::vector<std::string> log = test::lines(dir.read(test::runLogOf("run1")));
    ASSERT_EQ(log.size(), 1u) << debug;
    std::string rest;
    EXPECT_TRUE(test::afterStamp(log[0], rest) &&
                std::regex_match(rest, std::regex(R"(INFO \[0, 0, 10\] total runtime: \d+)")))
        << log[0];
  }
}

TEST(RunLog, SecondRunAppends) {
  TempDir dir;
  test::writeRunFolder(dir, "run1");
  RunArgs args;
  ASSERT_EQ(test::runLauncher(dir, args.list()).status, 0);
  args.tx = "5";
  ASSERT_EQ(test::runLauncher(dir, args.list()).status, 0);
  std::vector<LogLine> log = parseLog(dir.read(test::runLogOf("run1")));
  // One runtime record per run. If the second run truncated the file, only its own record would be
  // left.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].transmitter, "[0, 0, 10]");
  EXPECT_EQ(log[1].transmitter, "[5, 0, 10]");
}

TEST(RunLog, NamedAfterTheIdentifierBelowTheWorkingFolder) {
  // The building file lies below data/tmp/run7/; the log goes to tmp/run7/ of the working folder,
  // the coverage file to the work folder data/tmp/run7/.
  TempDir dir;
  std::vector<std::string> args = RunArgs().list();
  for (int i = 0; i < 4; ++i) {
    // Replaces the prefix tmp/run1/ by data/tmp/run7/ and keeps the file name. Empty files are
    // enough for a run to succeed.
    args[i] = "data/tmp/run7/" + args[i].substr(std::string("tmp/run1/").size());
    dir.write(args[i], "");
  }
  // Only the coverage folder is made here. The logs folder doesn't exist before the run, so
  // finding the log below shows that the run creates it.
  std::filesystem::create_directories(dir.file("data/tmp/run7/coverage"));
  test::RunResult r = test::runLauncher(dir, args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(dir.exists("tmp/run7/logs/run7_launcher.log"));
  EXPECT_FALSE(dir.exists("data/tmp/run7/logs"));
  EXPECT_TRUE(dir.exists("data/tmp/run7/coverage/[0, 0, 10].txt"));
}

TEST(RunLog, WarningsGoToTheFileAndToStandardOutputWithTheirEmitter) {
  struct Case {
    const char* name;
    const char* buildings;
    bool terrainMissing;
    int status;
    // The square brackets at the end hold the signature of the function that warned, so a change
    // to its return type or parameters changes the expected text.
    std::string warning;  // the expected line after the stamp
    std::size_t count;
  } cases[] = {
      {"missing terrain file", "", true, 1,
       "WARN [0, 0, 10] Can't open tmp/run1/terrain.txt "
       "[std::vector<std::vector<double> > launcher::parseFile(const char*)]",
       1},
      // a polygon of two vertices warns for every ray tested against it: the 21 rays of a fan of 30
      {"short polygon", "0 0 0 1 1 1\n", false, 0,
       "WARN [0, 0, 10] Zu wenig Polygone f\xC3\xBCr Normalenberechnung "
       "[launcher::Vector<double> launcher::getNormal(std::vector<double>)]",
       21},
  };
  for (const Case& c : cases) {
    TempDir dir;
    test::writeRunFolder(dir, "run1", c.buildings);
    if (c.terrainMissing) std::filesystem::remove(dir.file("tmp/run1/terrain.txt"));
    RunArgs args;
    args.rayNum = "30";
    args.maxIterations = "1";
    test::RunResult r = test::runLauncher(dir, args.list());
    // A missing file ends the run with 1, while a short polygon only warns and the run still ends
    // with 0.
    EXPECT_EQ(r.status, c.status) << c.name;
    std::vector<std::string> file, out;
    // The file also holds records of other levels, such as the runtime, which are passed over. On
    // standard output any line that isn't a warning fails the test.
    auto isWarning = [](const std::string& rest) { return rest.compare(0, 5, "WARN ") == 0; };
    for (const std::string& line : test::lines(dir.read(test::runLogOf("run1")))) {
      std::string rest;
      if (test::afterStamp(line, rest) && isWarning(rest)) file.push_back(rest);
    }
    for (const std::string& line : test::lines(r.out)) {
      std::string rest;
      ASSERT_TRUE(test::afterStamp(line, rest) && isWarning(rest)) << c.name << ": " << line;
      out.push_back(rest);
    }
    // The same warning repeated count times, which checks number and wording together.
    EXPECT_EQ(file, std::vector<std::string>(c.count, c.warning)) << c.name;
    EXPECT_EQ(out, file) << c.name;
  }
}

}  // namespace
}  // namespace launcher
