/*
 * Checks the text dump of a ray list at three levels: the lines themselves, the file as a whole
 * and a complete launcher run. Literal lines first pin the format that save_rays and print2file
 * share. The output of save_rays then serves as the reference for writeRayDumpFile, which must
 * give the same bytes at 1, 2 and 8 threads. Files go into a temporary folder per test.
 */
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "launcher/Ray.h"
#include "launcher/util/Threads.h"
#include "launcher/run/RayDump.h"

using launcher::Ray;
namespace fs = std::filesystem;

namespace {

// Gives bare names in the order the file system lists them, which is unspecified, so callers
// compare lists of at most one name. A missing folder throws.
std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename());
  return out;
}

}  // namespace

TEST(RayDump, OneLinePerRayInListOrder) {
  struct Case {
    Ray ray;
    // Eight fields reach the line; the constructor's last three arguments do not. Numbers carry
    // six significant digits, so 1.0 / 3 gives 0.333333 and 1234567 gives 1.23457e+06, and a
    // negative zero keeps its sign.
    const char* line;
  } cases[] = {
      {Ray(0, 0, 10, 0, 0, -7.5, 0.001, 2, 7.5, 1, 0), "0 0 10 0 0 -7.5 0.001 2"},
      {Ray(0, 0, 10, 0, 0, 1, 0.001, 1, 0, 0, -1), "0 0 10 0 0 1 0.001 1"},
      {Ray(12.5, 7, 0.00001, 0.6, 0.8, 0, 1.0 / 3, 0, 0, 0, -1), "12.5 7 1e-05 0.6 0.8 0 0.333333 0"},
      {Ray(123456.78, 1234567, -0.0001, 1e-320, -0.0, 2, 1e-12, 2, 0, 0, -1),
       "123457 1.23457e+06 -0.0001 9.99989e-321 -0 2 1e-12 2"},
  };
  std::vector<Ray> rays;
  std::string expected;
  for (const Case& c : cases) {
    rays.push_back(c.ray);
    expected += std::string(c.line) + "\n";
  }
  launcher::test::TempDir dir;
  ASSERT_TRUE(launcher::save_rays(rays, (dir.path() + "/").c_str(), launcher::Vector<double>(100, 200, 30.5)));
  EXPECT_EQ(dir.read("[100, 200, 30.5].txt"), expected);
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"[100, 200, 30.5].txt"});  // no temporary left

  // print2file writes the same line.
  for (const Case& c : cases) {
    {
      // The inner block closes the stream, which flushes the line before it is read back. Opening
      // again truncates the previous case's line.
      std::ofstream out(dir.file("line.txt"));
      Ray copy = c.ray;
      copy.print2file(out);
    }
    EXPECT_EQ(dir.read("line.txt"), std::string(c.line) + "\n");
  }
}

TEST(RayDump, FolderIsAPlainPrefixAndAnEmptyListEmptiesTheFile) {
  launcher::test::TempDir dir;
  launcher::Vector<double> tr(1, 2, 3);
  // No slash follows the prefix, so its last part becomes the start of the file name.
  std::string prefix = dir.path() + "/rays_";
  ASSERT_TRUE(launcher::save_rays({Ray(0, 0, 10, 0, 0, 1, 0.001, 1, 0, 0, -1)}, prefix.c_str(), tr));
  EXPECT_EQ(dir.read("rays_[1, 2, 3].txt"), "0 0 10 0 0 1 0.001 1\n");
  // The same vector names the same file, so the line written above must disappear while the file
  // stays.
  ASSERT_TRUE(launcher::save_rays({}, prefix.c_str(), tr));
  EXPECT_TRUE(dir.exists("rays_[1, 2, 3].txt"));
  EXPECT_EQ(dir.read("rays_[1, 2, 3].txt"), "");
}

TEST(RayDump, MissingFolderIsReportedAndLeavesNothing) {
  launcher::test::TempDir dir;
  std::string folder = dir.path() + "/missing/";
  EXPECT_FALSE(launcher::save_rays({Ray(0, 0, 10, 0, 0, 1, 0.001, 1, 0, 0, -1)}, folder.c_str(),
                                   launcher::Vector<double>(0, 0, 10)));
  // Lists the parent folder: the missing folder must not have been created, nor a temporary left
  // beside it.
  EXPECT_TRUE(filesIn(dir.path()).empty());
  EXPECT_EQ(launcher::rayDumpPath("rays/", launcher::Vector<double>(0, 0, 10)), "rays/[0, 0, 10].txt");
}

// The dump of the run, formatted on all cores, against save_rays's stream lines: generated lists
// of several pieces whose fields take values of every kind (run-like values, any bit pattern,
// signed zeros, NaNs, infinities, every status), at several thread counts.
TEST(RayDump, DumpFileIsTheStreamDumpByteForByte) {
  const unsigned seed = 12;
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> coordinate(-2000, 2000);
  // The last three sit on edges of six-digit formatting: 999999.5 rounds up to 1e+06, 0.99999996
  // to 1, and 1e-5 takes an exponent.
  const double special[] = {0.0,
                            -0.0,
                            std::numeric_limits<double>::quiet_NaN(),
                            -std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::denorm_min(),
                            999999.5,
                            0.99999996,
                            1e-5};
  // A quarter of the values are raw bit patterns, a quarter special values and half uniform:
  // within 2000 of zero for the first three fields, within 1 for the others.
  auto field = [&](int k) {
    switch (random() % 4) {
      case 0: {
        std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
      }
      case 1:
        return special[random() % (sizeof special / sizeof special[0])];
      default:
        return coordinate(random) / (k < 3 ? 1 : 2000);
    }
  };
  launcher::test::TempDir dir;
  for (std::size_t count : {0, 1, 2047, 2048, 2049, 40000}) {
    std::vector<Ray> rays;
    for (std::size_t i = 0; i < count; ++i)
      rays.emplace_back(field(0), field(1), field(2), field(3), field(4), field(5), field(6) * 1e-6,
                        static_cast<int>(random() % 3), 0, 0, static_cast<int>(i) - 1);
    // The longest text an int can have, 11 characters, where the other statuses take one digit.
    if (count == 40000) rays[17].status = std::numeric_limits<int>::min();
    ASSERT_TRUE(launcher::save_rays(rays, (dir.path() + "/").c_str(), launcher::Vector<double>(1, 2, 3)));
    std::string expected = dir.read("[1, 2, 3].txt");
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(count) + " rays, " + std::to_string(threads) +
                   " threads");
      launcher::setThreadCount(threads);
      ASSERT_TRUE(launcher::writeRayDumpFile(dir.file("dump.txt"), rays));
      EXPECT_TRUE(dir.read("dump.txt") == expected);  // not printed: megabytes
    }
  }
  // Later tests in this process must not inherit the 8 threads.
  launcher::setThreadCount(0);
  EXPECT_FALSE(launcher::writeRayDumpFile(dir.file("missing/dump.txt"), {Ray(0, 0, 10, 0, 0, 1, 0.001, 1, 0, 0, -1)}));
}

TEST(RayConsole, PrintAndPrintRays) {
  testing::internal::CaptureStdout();
  Ray ray(0, 0, 10, 0, 0, 1, 0.001, 2, 0, 0, -1);
  ray.print();
  launcher::print_rays({ray, Ray(1.5, -2, 0, 0.6, 0.8, 0, 0.25, 1, 3, 1, 0)});
  // The first line comes from print, the other two from print_rays; the status is not shown.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "0 0 10 -> 0 0 1 energy: 0.001\n"
            "0 0 10 -> 0 0 1 energy: 0.001\n"
            "1.5 -2 0 -> 0.6 0.8 0 energy: 0.25\n");
}

// The dump as the run writes it (a missing ray folder: Coverage_test, MissingOutputFolder).
TEST(RayDumpFile, WrittenByARunWithSaveRays) {
  launcher::test::TempDir dir;
  launcher::test::writeRunFolder(dir, "run1");
  launcher::test::RunArgs args;
  args.saveRays = "1";
  launcher::test::RunResult r = launcher::test::runLauncher(dir, args.list());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> dump = launcher::test::lines(dir.read("rays/[0, 0, 10].txt"));
  ASSERT_EQ(dump.size(), 98u);  // the fan of 100 requested rays, all escaped in the empty scene
  // The energy 0.01 is 1/100, by the rays requested; 1/98 would print as 0.0102041.
  EXPECT_EQ(dump[0], "0 0 10 0 0 1 0.01 1");

  args.saveRays = "2";  // only 1 asks for the dump
  // The first run's dump would otherwise still be there and fail the check for an empty folder.
  fs::remove(dir.file("rays/[0, 0, 10].txt"));
  r = launcher::test::runLauncher(dir, args.list());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(filesIn(dir.file("rays")).empty());
}
