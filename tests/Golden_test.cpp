// The whole run of the shipped example city, pinned byte for byte: its coverage file and its ray
// dump are the reference every change of the simulator must keep. A change that moves the plain
// and the indexed path alike passes the equality tests between them, but not this one.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "TestSupport.h"

namespace launcher::test {
namespace {

namespace fs = std::filesystem;

const std::string kExample = SOURCE_DIR "/examples/tmp/example";
const std::string kGolden = SOURCE_DIR "/tests/golden";
const char* kCoverage = "tmp/example/coverage/[126, 126, 15].txt";
const char* kDump = "rays/[126, 126, 15].txt";

std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

// The expected dump: the line after the comment holds "size sha256".
struct DumpDigest {
  std::size_t size = 0;
  std::string sha256;
};

DumpDigest expectedDump() {
  std::istringstream in(fileContents(kGolden + "/example_rays.txt"));
  std::string line;
  std::getline(in, line);  // comment
  DumpDigest d;
  in >> d.size >> d.sha256;
  return d;
}

// The 28 arguments of the pinned run: those of scripts/run-example.sh with 10000 rays, which keep
// the pinned dump small, and the dump switch as given.
std::vector<std::string> exampleArguments(const std::string& saveRays) {
  const std::string run = "tmp/example/";
  return {run + "buildings.txt",
          run + "terrain.txt",
          run + "buildings_edges.txt",
          run + "terrain_edges.txt",
          "rays/",
          "2 2 2 297 297 1.5 5 5",
          "none",
          "",
          "",
          "",
          "",
          "",
          "126",
          "126",
          "15",
          "10000",
          "20",
          "2.5",
          "1",
          "0.5",
          "0.125",
          "0",
          "0",
          saveRays,
          "0",
          "0.5",
          "0.2",
          "60"};
}

struct GoldenCase {
  const char* name;
  bool saveRays;
  int threads;      // 0: the machine's default
  int threadLimit;  // OMP_THREAD_LIMIT, 0: none (the runtime then gives fewer threads than asked)
  int busy = 0;     // processes that keep CPUs busy beside the run, as other jobs of a shared machine
};

class ExampleRun : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(ExampleRun, GivesThePinnedCoverageAndRayDump) {
  const GoldenCase& c = GetParam();
  TempDir dir;
  fs::create_directories(fs::path(dir.path()) / "tmp");
  fs::copy(kExample, fs::path(dir.path()) / "tmp" / "example", fs::copy_options::recursive);
  fs::create_directories(fs::path(dir.path()) / "rays");

  ScopedEnvironment threads("OMP_NUM_THREADS", c.threads > 0 ? std::to_string(c.threads) : "");
  ScopedEnvironment limit("OMP_THREAD_LIMIT", c.threadLimit > 0 ? std::to_string(c.threadLimit) : "");
  // LLVM's OpenMP runtime (the clang builds) says on standard error that it forms a smaller team
  // than asked for; that is the runtime's note on the environment, not the program's output.
  ScopedEnvironment quietRuntime("KMP_WARNINGS", c.threadLimit > 0 ? "0" : "");
  RunResult r;
  {
    BusyProcesses beside(c.busy);
    r = runLauncher(dir, exampleArguments(c.saveRays ? "1" : "0"));
  }
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  // Compared whole, so that a difference shows the first line that moved.
  EXPECT_EQ(dir.read(kCoverage), fileContents(kGolden + "/example_coverage.txt"));
  if (!c.saveRays) {
    EXPECT_FALSE(dir.exists(kDump));
    return;
  }
  ASSERT_TRUE(dir.exists(kDump));
  const std::string dump = dir.read(kDump);
  const DumpDigest expected = expectedDump();
  EXPECT_EQ(dump.size(), expected.size);
  EXPECT_EQ(sha256Hex(dump), expected.sha256);
}

INSTANTIATE_TEST_SUITE_P(Golden, ExampleRun,
                         ::testing::Values(GoldenCase{"AsTheExampleScriptRunsIt", false, 0, 0},
                                           GoldenCase{"WithTheRayDump", true, 0, 0},
                                           GoldenCase{"WithTheRayDumpOnOneThread", true, 1, 0},
                                           GoldenCase{"WithTheRayDumpOnFiveThreads", true, 5, 0},
                                           GoldenCase{"WithTheRayDumpOnEightThreadsLimitedToTwo", true, 8, 2},
                                           GoldenCase{"WithTheRayDumpBesideBusyProcesses", true, 0, 0, 6},
                                           GoldenCase{"WithTheRayDumpOnTwoThreadsBesideBusyProcesses", true, 2, 0, 3}),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) { return info.param.name; });

}  // namespace
}  // namespace launcher::test
