#include "launcher/util/MemoryLimit.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "RunChecks.h"
#include "TestSupport.h"
#include "launcher/util/FileOutput.h"

namespace launcher {
namespace {

using test::RunArgs;
using test::TempDir;

// The address sanitizer reserves terabytes of address space for itself and reports running out
// of memory on its own, so limits on the address space and failing allocations are not for it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(MemoryLimit, SizesInMessages) {
  struct Case {
    double bytes;
    const char* text;
  } cases[] = {
      {512, "512 bytes"},
      {1536, "1.5 KiB"},
      {20 * 1048576.0, "20 MiB"},
      {1.5 * 1073741824.0, "1.5 GiB"},
      {160.4 * 1073741824.0, "160 GiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(memoryText(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(countText(2147385345), "2147385345");
  EXPECT_EQ(countText(1e24), "1e+24");
}

// 0 when, under an address-space limit of 8 GiB (above the test program's own address space), that
// limit is the whole and what is left is less.
int availableUnderALimit() {
  const double limit = 8.0 * 1073741824;
  struct rlimit r = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
  setrlimit(RLIMIT_AS, &r);
  double available = availableMemory();
  std::cerr << "available " << available << " limit " << memoryLimit() << "\n";
  return memoryLimit() == limit && available > 0 && available < limit ? 0 : 1;
}

TEST(MemoryLimit, AnAddressSpaceLimitBoundsWhatIsAvailable) {
  if (kAddressSanitizer) GTEST_SKIP() << "no address-space limit under the address sanitizer";
  EXPECT_GT(availableMemory(), 0);
  EXPECT_LE(availableMemory(), memoryLimit());
  EXPECT_EXIT(std::exit(availableUnderALimit()), testing::ExitedWithCode(0), "");
}

// Control groups as /proc/self/cgroup lists them, in a tree laid out like /sys/fs/cgroup: the
// least room over the group and the groups above it, and the least limit.
TEST(MemoryLimit, ControlGroupLimitsFromTheGroupUpToTheRoot) {
  struct Case {
    const char* name;
    const char* groups;
    std::vector<std::pair<const char*, const char*>> files;
    double room, whole;
  } cases[] = {
      {"v2, the tighter limit above the group",
       "0::/a/b\n",
       {{"a/b/memory.max", "max\n"},
        {"a/b/memory.current", "100\n"},
        {"a/memory.max", "1000\n"},
        {"a/memory.current", "400\n"}},
       600,
       1000},
      {"v2, the group's own limit",
       "0::/a/b\n",
       {{"a/b/memory.max", "300\n"},
        {"a/b/memory.current", "100\n"},
        {"a/memory.max", "1000\n"},
        {"a/memory.current", "400\n"}},
       200,
       300},
      {"v1 memory controller beside others, the root without a limit",
       "4:memory:/x\n3:cpu,cpuacct:/\n0::/\n",
       {{"memory/x/memory.limit_in_bytes", "5000\n"},
        {"memory/x/memory.usage_in_bytes", "4500\n"},
        {"memory/memory.limit_in_bytes", "9223372036854771712\n"},
        {"memory/memory.usage_in_bytes", "1000\n"}},
       500,
       5000},
      {"use above the limit", "0::/\n", {{"memory.max", "1000\n"}, {"memory.current", "1200\n"}}, 0, 1000},
      {"no limit anywhere", "0::/a\n", {{"a/memory.max", "max\n"}, {"a/memory.current", "5\n"}}, INFINITY, INFINITY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("cgroup", c.groups);
    for (const auto& f : c.files) dir.write(std::string("mount/") + f.first, f.second);
    EXPECT_EQ(controlGroupRoom(dir.file("cgroup"), dir.file("mount"), false), c.room);
    EXPECT_EQ(controlGroupRoom(dir.file("cgroup"), dir.file("mount"), true), c.whole);
  }
  TempDir dir;
  EXPECT_EQ(controlGroupRoom(dir.file("missing"), dir.file("mount"), false), INFINITY);
}

// ---- Running out of memory inside the guard ----------------------------------------------------

void reportToStandardError(const std::string& message) { std::cerr << message << std::endl; }

TEST(MemoryLimitDeathTest, RunningOutOfMemoryEndsWithOneMessageNamingThePhase) {
  struct Case {
    const char* name;
    int (*body)();
    const char* message;
  } cases[] = {
      {"bad_alloc", []() -> int { throw std::bad_alloc(); }, "Out of memory in the test: it needs more than the "},
      {"a list too long", []() -> int { throw std::length_error("vector::reserve"); }, "Out of memory in the test: "},
      {"in an inner phase",
       []() -> int {
         MemoryPhase phase("the inner phase");
         throw std::bad_alloc();
       },
       "Out of memory in the inner phase: it needs more than the .* of memory the run may take\n"},
      // An exception that leaves a worker thread ends the process through std::terminate
      {"on a worker thread",
       []() -> int {
         std::thread([] { throw std::bad_alloc(); }).join();
         return 0;
       },
       "Out of memory in the test: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(runGuardingMemory("the test", reportToStandardError, c.body), testing::ExitedWithCode(1), c.message);
  }
  // The phase is back when an inner one ends
  EXPECT_EXIT(runGuardingMemory("the test", reportToStandardError,
                                []() -> int {
                                  { MemoryPhase phase("the inner phase"); }
                                  throw std::bad_alloc();
                                }),
              testing::ExitedWithCode(1), "Out of memory in the test: ");
}

// An allocation that fails while a file is being written: the temporary file goes too.
TEST(MemoryLimitDeathTest, FailingAllocationRemovesTheTemporaryFile) {
  if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer reports failing allocations itself";
  TempDir dir;
  EXPECT_EXIT(runGuardingMemory("the test", reportToStandardError,
                                [&]() -> int {
                                  writeFileAtomically(dir.file("out.txt"), [](std::ostream& out) {
                                    out << "partial";
                                    out.flush();
                                    volatile std::size_t huge = std::size_t(1) << 60;
                                    char* never = new char[huge];
                                    out << never[0];
                                  });
                                  return 0;
                                }),
              testing::ExitedWithCode(1), "Out of memory in the test: ");
  EXPECT_EQ(test::listTree(dir), std::set<std::string>{});
}

// ---- Runs too large for the memory -----------------------------------------------------------

// Runs the simulator under an address-space limit (in KiB, 0 for none).
test::RunResult runLimited(const TempDir& dir, const std::vector<std::string>& args, long limitKiB,
                           const std::string& environment = "") {
  if (limitKiB == 0) return test::runLauncher(dir, args);
  std::vector<std::string> shell = {
      "-c", "ulimit -v " + std::to_string(limitKiB) + "; " + environment + " exec \"$0\" \"$@\"", LAUNCHER_BINARY};
  shell.insert(shell.end(), args.begin(), args.end());
  return test::runProgram("/bin/sh", shell, dir.path());
}

struct TooLargeCase {
  const char* name;
  std::string rayNum, typeString, lineFile;
  long limitKiB;        // address-space limit, 0 for none
  std::string message;  // regular expression for the one warning
};

void PrintTo(const TooLargeCase& c, std::ostream* out) { *out << c.name; }

class TooLargeRun : public testing::TestWithParam<TooLargeCase> {};

// Rejected before the run log, the fan or any output exists, with what and how much.
TEST_P(TooLargeRun, IsRejectedBeforeAnythingIsWritten) {
  const TooLargeCase& c = GetParam();
  if (c.limitKiB > 0 && kAddressSanitizer) GTEST_SKIP() << "no address-space limit under the address sanitizer";
  TempDir dir;
  test::writeRunFolder(dir, "run1");
  dir.write("line.txt", c.lineFile);
  RunArgs args;
  args.rayNum = c.rayNum;
  args.typeString = c.typeString;
  args.receiverFile = "line.txt";
  std::set<std::string> before = test::listTree(dir);
  test::RunResult r = runLimited(dir, args.list(), c.limitKiB);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  std::string message;
  ASSERT_TRUE(test::singleEarlyWarning(r.out, message)) << r.out;
  EXPECT_TRUE(std::regex_match(message, std::regex(c.message))) << message;
  EXPECT_EQ(test::listTree(dir), before);
}

const char* kMore = " of memory, more than the [0-9.]+ [KMGTPE]iB available to the run";

INSTANTIATE_TEST_SUITE_P(
    Memory, TooLargeRun,
    testing::Values(TooLargeCase{"Fan", "2147483647", "0 1 1 1", "", 0,
                                 "The initial fan of 2147385345 rays \\(RAY_NUM 2147483647\\) needs about 160 GiB" +
                                     std::string(kMore)},
                    TooLargeCase{"Grid2D", "100", "2 0 0 1e9 1e9 1.5 0.001 0.001", "", 0,
                                 "The receiver grid of 1e\\+24 points needs about .*" + std::string(kMore)},
                    TooLargeCase{"Grid3D", "100", "3 0 0 0 1e6 1e6 1e6 0.01 0.01 0.01", "", 0,
                                 "The receiver grid of 1e\\+24 points needs about .*" + std::string(kMore)},
                    TooLargeCase{
                        "Line", "100", "1", "0 0 0 1e12 0 0 0.001\n", 0,
                        "Receiver line file line.txt: its line of 1e\\+15 points needs about .*" + std::string(kMore)},
                    // Under a batch system's limit (ulimit -v) what would fit the machine does not
                    TooLargeCase{"FanUnderALimit", "200000000", "0 1 1 1", "", 2097152,
                                 "The initial fan of 200000000 rays \\(RAY_NUM 200000000\\) needs about 14.9 GiB" +
                                     std::string(kMore)},
                    TooLargeCase{"GridUnderALimit", "100", "2 0 0 2999 2999 1.5 1 1", "", 400000,
                                 "The receiver grid of 9000000 points needs about 549 MiB" + std::string(kMore)},
                    TooLargeCase{"LineUnderALimit", "100", "1", "0 0 0 1e7 0 0 1\n", 400000,
                                 "Receiver line file line.txt: its line of 10000001 points needs about 610 MiB" +
                                     std::string(kMore)}),
    [](const testing::TestParamInfo<TooLargeCase>& info) { return std::string(info.param.name); });

TEST(RunMemory, RunWithinALimitRuns) {
  if (kAddressSanitizer) GTEST_SKIP() << "no address-space limit under the address sanitizer";
  TempDir dir;
  test::writeRunFolder(dir, "run1");
  test::RunResult r = runLimited(dir, RunArgs().list(), 1000000);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(dir.exists("tmp/run1/coverage/[0, 0, 10].txt"));
}

// Rays caught in a closed box make a ray list that grows without end (as a generation limit
// meant as "let the time budget decide" asks): the run ends with one message, nothing written.
TEST(RunMemory, RayListOutgrowingTheMemoryEndsWithOneMessage) {
  if (kAddressSanitizer) GTEST_SKIP() << "no address-space limit under the address sanitizer";
  TempDir dir;
  const std::vector<std::vector<double>> box = {
      {0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 0, 0, 0, 0}, {0, 0, 10, 0, 10, 10, 10, 10, 10, 10, 0, 10, 0, 0, 10},
      {0, 0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 0, 0, 0}, {10, 0, 0, 10, 0, 10, 10, 10, 10, 10, 10, 0, 10, 0, 0},
      {0, 0, 0, 0, 0, 10, 10, 0, 10, 10, 0, 0, 0, 0, 0}, {0, 10, 0, 10, 10, 0, 10, 10, 10, 0, 10, 10, 0, 10, 0},
  };
  test::writeRunFolder(dir, "run1", test::polygonLines(box));
  RunArgs args;
  args.typeString = "0 5 5 5";
  args.tx = args.ty = args.tz = "5";
  args.rayNum = "10000";
  args.maxIterations = "2147483647";
  args.timeout = "100000";
  args.saveRays = "1";
  // On one thread the ray list runs out; on several a searching thread may run out first.
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    test::RunResult r = runLimited(dir, args.list(), 600000, std::string("OMP_NUM_THREADS=") + threads);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("WARN \\[5, 5, 5\\] Out of memory in the propagation \\(the ray list and the scene "
                          "index\\): it needs more than the [0-9.]+ MiB of memory the run may take")))
        << r.out;
    EXPECT_EQ(test::lines(r.out).size(), 1u) << r.out;
    EXPECT_FALSE(dir.exists("tmp/run1/coverage/[5, 5, 5].txt"));
    EXPECT_FALSE(dir.exists("rays/[5, 5, 5].txt"));
  }
  // The list doubles when it grows, or the run ends: the same generation runs out of memory on
  // every thread count (a list grown to fit exactly would be copied at every generation after).
  args.debug = "5";
  std::string lastGeneration;
  for (const std::string& threads : {std::string("1"), std::string("2"), std::string("4"),
                                     std::to_string(std::thread::hardware_concurrency())}) {
    SCOPED_TRACE("threads " + threads);
    test::RunResult r = runLimited(dir, args.list(), 600000, std::string("OMP_NUM_THREADS=") + threads);
    EXPECT_EQ(r.status, 1) << r.err;
    std::string last;
    for (const std::string& line : test::lines(dir.read(test::runLogOf("run1")))) {
      const std::size_t at = line.find("iteration:");
      if (at != std::string::npos) last = line.substr(at);
    }
    EXPECT_NE(last, "");
    if (lastGeneration.empty()) lastGeneration = last;
    EXPECT_EQ(last, lastGeneration);
  }
}

// The tools end so too: a city too large for the address space, nothing written.
TEST(ToolMemory, GenerateSceneOutOfMemoryEndsWithOneMessage) {
  if (kAddressSanitizer) GTEST_SKIP() << "no address-space limit under the address sanitizer";
  TempDir dir;
  test::RunResult r = test::runProgram(
      "/bin/sh",
      {"-c", "ulimit -v 100000; exec \"$0\" \"$@\"", BUILD_DIR "/generate_scene", "--polygons", "1000000", "out"},
      dir.path());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(std::regex_match(r.out, std::regex("Out of memory in the city and its edges: it needs more than the "
                                                 "[0-9.]+ MiB of memory the run may take\n")))
      << r.out;
  EXPECT_FALSE(dir.exists("out"));
}

}  // namespace
}  // namespace launcher
