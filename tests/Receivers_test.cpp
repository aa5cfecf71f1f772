/*
 * Checks how a receiver type string is parsed, how points are read from a receiver line file and a
 * receiver list file, and what a whole run does with a receiver file it can't use. The parsing
 * groups call the functions in this process on literal text or on files in a temporary folder. The
 * last groups start the launcher program itself, because what counts there is its exit status, its
 * output and the files it leaves behind. Tests that touch files make a new temporary folder per
 * case, so no case sees the files of another.
 */
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "launcher/Launcher.h"

namespace launcher {
namespace {

using test::TempDir;
using V = Vector<double>;

// ---- Type string ---------------------------------------------------------------------------------

struct TypeCase {
  const char* text;
  // Expected return value: 0 for the codes 0 to 4 and for an empty string, -1 for a code outside
  // that range. The code is stored in both cases, so "5" gives result -1 and type 5.
  int result;
  int type;
  // Bounds first and step sizes last, in the order of parseType's parameters. Values that a code
  // doesn't read are expected to stay 0.
  double xmin, ymin, zmin, xmax, ymax, zmax, sx, sy, sz;
};

class TypeString : public testing::TestWithParam<TypeCase> {};

TEST_P(TypeString, FillsTheReceiverDescription) {
  const TypeCase& c = GetParam();
  // All zero before the call, as at start-up.
  double xmin = 0, ymin = 0, zmin = 0, xmax = 0, ymax = 0, zmax = 0, sx = 0, sy = 0, sz = 0;
  // The empty string is expected to give type 0 with result 0, which agrees with this start value
  // whether or not the parser writes it.
  int t = 0;
  EXPECT_EQ(parseType(c.text, xmin, ymin, zmin, xmax, ymax, zmax, sx, sy, sz, t), c.result);
  EXPECT_EQ(t, c.type);
  // One comparison covers all nine values and prints both lists when they differ. Exact equality
  // is sound, as the text and the expected literals convert to the same doubles.
  EXPECT_EQ(std::vector<double>({xmin, ymin, zmin, xmax, ymax, zmax, sx, sy, sz}),
            std::vector<double>({c.xmin, c.ymin, c.zmin, c.xmax, c.ymax, c.zmax, c.sx, c.sy, c.sz}));
}

// Code 0 takes one point, so "0 10 20 1.5" fills only the lower bounds with 10, 20 and 1.5. Codes
// 1 and 4 read nothing after the code, which is why "4 5 6" leaves all values 0; their points come
// from the receiver file.
INSTANTIATE_TEST_SUITE_P(
    Codes, TypeString,
    testing::Values(TypeCase{"0 10 20 1.5", 0, 0, 10, 20, 1.5, 0, 0, 0, 0, 0, 0},
                    // the height goes to both z bounds, sz is not read
                    TypeCase{"2 0 0 100 50 1.5 10 5", 0, 2, 0, 0, 1.5, 100, 50, 1.5, 10, 5, 0},
                    TypeCase{"3 0 0 0 10 10 10 1 1 1", 0, 3, 0, 0, 0, 10, 10, 10, 1, 1, 1},
                    TypeCase{"3 -1 -2 -3 1e1 2.5 .5 1 2 3", 0, 3, -1, -2, -3, 10, 2.5, 0.5, 1, 2, 3},
                    TypeCase{"1", 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, TypeCase{"4 5 6", 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                    TypeCase{"5", -1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, TypeCase{"-1", -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                    TypeCase{"", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                    // any white space separates; a missing value and all after it stay 0
                    TypeCase{" 0\t7 \t 8", 0, 0, 7, 8, 0, 0, 0, 0, 0, 0, 0},
                    TypeCase{"0 7 x 9", 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0},
                    // the code is an integer: 1.9 reads as 1 and nothing more is read
                    TypeCase{"1.9 2 3", 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

// ---- Receiver line file --------------------------------------------------------------------------

struct LineCase {
  const char* line;
  // Number of points with the start included.
  std::size_t count;
  // Compared exactly, so it has to contain the rounding error that the repeated steps build up.
  V last;
};

class ReceiverLine : public testing::TestWithParam<LineCase> {};

TEST_P(ReceiverLine, PointsAlongTheFirstLine) {
  const LineCase& c = GetParam();
  TempDir dir;
  dir.write("line.txt", std::string(c.line) + "\n");
  std::vector<V> points = parseReceiverLineFile(dir.file("line.txt").c_str());
  // Has to stop the test on a mismatch, because front() and back() on an empty vector are
  // undefined.
  ASSERT_EQ(points.size(), c.count);
  V start;
  std::string first = c.line;
  // The expected start comes from the same text; %lf skips tabs and repeated blanks, which the
  // case with the leading tab relies on.
  sscanf(first.c_str(), "%lf %lf %lf", &start.x, &start.y, &start.z);
  EXPECT_EQ(points.front().toString(), start.toString());
  EXPECT_EQ(points.back().x, c.last.x);
  EXPECT_EQ(points.back().y, c.last.y);
  EXPECT_EQ(points.back().z, c.last.z);
}

// With "0 0 0 10 0 0 3" the points lie at x = 0, 3, 6 and 9; the next would be 12, past the end,
// so the count is 4. The step is a length along the line: from (0, 0, 0) to (3, 4, 0) is 5 units,
// which gives 6 points at step 1.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReceiverLine,
    testing::Values(LineCase{"0 0 0 2 0 0 0.5", 5,
                             V(2, 0, 0)},  // the end point is reached exactly
                                           // ten additions of 0.1 end just below 1, the point is still in
                    LineCase{"0 0 0 1 0 0 0.1", 11, V(0.9999999999999999, 0, 0)},
                    LineCase{"0 0 0 10 0 0 3", 4, V(9, 0, 0)}, LineCase{"0 0 0 3 4 0 1", 6, V(3, 4, 0)},
                    LineCase{"1 1 1 1 1 1 0.5", 1, V(1, 1, 1)},  // no direction: the start alone
                    LineCase{"\t0  0 0 2 0 0 1 extra", 3, V(2, 0, 0)}));

// The first line gives x = 0, 1 and 2. Reading on would add the 101 points of the second line or
// stumble over the third.
TEST(ReceiverLine, OnlyTheFirstLineCounts) {
  TempDir dir;
  dir.write("line.txt", "0 0 0 2 0 0 1\n0 0 0 100 0 0 1\nnot numbers\n");
  EXPECT_EQ(parseReceiverLineFile(dir.file("line.txt").c_str()).size(), 3u);
}

// ---- Receiver list file --------------------------------------------------------------------------

TEST(ReceiverList, OnePointPerNonBlankLineInFileOrder) {
  struct Case {
    const char* content;
    std::vector<V> points;
  } cases[] = {
      {"", {}},
      {"1 2 3", {V(1, 2, 3)}},
      {"1 2 3\n4 5 6 7\n\t8\t\t9   10\n", {V(1, 2, 3), V(4, 5, 6), V(8, 9, 10)}},
      // blank lines give no point
      {"\n1 2 3\n   \n\t\n\r\n-4 5e1 .5\n\n", {V(1, 2, 3), V(-4, 50, 0.5)}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("list.txt", c.content);
    std::vector<V> points = parseReceiverListFile(dir.file("list.txt").c_str());
    // Ends the test on a wrong count, since the loop below indexes both lists with the same i.
    ASSERT_EQ(points.size(), c.points.size()) << c.content;
    for (std::size_t i = 0; i < points.size(); ++i) EXPECT_EQ(points[i].toString(), c.points[i].toString());
  }
}

// ---- Unusable receiver files, by running the program ---------------------------------------------

struct BadFileCase {
  // Becomes part of the test name, where only letters and digits are suitable.
  const char* name;
  const char* typeString;
  const char* content;  // nullptr: the file does not exist
  const char* message;  // regular expression for the message of the one warning
  // Needs content to be nullptr, as a file and a folder can't share the name.
  bool folder = false;  // rec.txt is a folder
};

class BadReceiverFile : public testing::TestWithParam<BadFileCase> {};

TEST_P(BadReceiverFile, WarnsOnStandardOutputAndWritesNothing) {
  const BadFileCase& c = GetParam();
  TempDir dir;
  test::writeRunFolder(dir, "run1");
  if (c.content) dir.write("rec.txt", c.content);
  if (c.folder) std::filesystem::create_directory(dir.file("rec.txt"));
  test::RunArgs args;
  args.typeString = c.typeString;
  args.receiverFile = "rec.txt";
  // Taken after all input is in place and just before the run, so the comparison at the end shows
  // whatever the run itself adds or removes.
  auto before = test::listTree(dir);
  test::RunResult r = test::runLauncher(dir, args.list());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  // The run log is not configured yet: the library's own layout, no transmitter text.
  std::string message;
  ASSERT_TRUE(test::singleEarlyWarning(r.out, message)) << r.out;
  EXPECT_TRUE(std::regex_match(message, std::regex(c.message))) << message;
  EXPECT_EQ(test::listTree(dir), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadReceiverFile,
    testing::Values(BadFileCase{"MissingList", "4", nullptr, "Can't open rec\\.txt"},
                    BadFileCase{"MissingLine", "1", nullptr, "Can't open rec\\.txt"},
                    BadFileCase{"FolderList", "4", nullptr, "Can't open rec\\.txt", true},
                    BadFileCase{"FolderLine", "1", nullptr, "Can't open rec\\.txt", true},
                    BadFileCase{"ListShortLine", "4", "1 2 3\n4 5\n", ".*rec\\.txt.*line 2\\b.*"},
                    // blank lines count for the line number
                    BadFileCase{"ListUnreadableAfterBlank", "4", "1 2 3\n\n  x y z\n", ".*rec\\.txt.*line 3\\b.*"},
                    BadFileCase{"LineEmptyFile", "1", "", ".*rec\\.txt.*"},
                    BadFileCase{"LineSixNumbers", "1", "0 0 0 1 0 0\n", ".*rec\\.txt.*"},
                    BadFileCase{"LineBlankFirstLine", "1", "\n0 0 0 1 0 0 1\n", ".*rec\\.txt.*"},
                    BadFileCase{"LineStepZero", "1", "0 0 0 1 0 0 0\n", ".*rec\\.txt.*"},
                    BadFileCase{"LineStepNegative", "1", "0 0 0 1 0 0 -0.5\n", ".*rec\\.txt.*"},
                    // a step below the spacing of doubles there never moves the point
                    BadFileCase{"LineStepTooSmall", "1", "1e17 0 0 2e17 0 0 1\n", ".*rec\\.txt.*"}),
    [](const testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.name); });

// Types 2, 3 and 0 take their positions from the type string. The path given here doesn't exist,
// so an attempt to open it would show up as status 1, as in the cases above.
TEST(ReceiverFile, GridRunsNeverOpenIt) {
  for (const char* typeString : {"2 0 0 1 1 1.5 1 1", "3 0 0 0 1 1 1 1 1 1", "0 1 2 3"}) {
    TempDir dir;
    test::writeRunFolder(dir, "run1");
    test::RunArgs args;
    args.typeString = typeString;
    args.receiverFile = "does/not/exist.txt";
    test::RunResult r = test::runLauncher(dir, args.list());
    EXPECT_EQ(r.status, 0) << typeString << "\n" << r.out;
    EXPECT_TRUE(dir.exists("tmp/run1/coverage/[0, 0, 10].txt")) << typeString;
  }
}

}  // namespace
}  // namespace launcher
