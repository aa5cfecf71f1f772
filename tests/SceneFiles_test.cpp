#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "launcher/Launcher.h"
#include "launcher/run/SceneText.h"
#include "launcher/Scene.h"
#include "launcher/run/SceneReader.h"

namespace launcher {
namespace {

using test::RunArgs;
using test::TempDir;
using Lines = std::vector<std::vector<double>>;

TEST(SceneFile, SplitsAtEverySingleBlank) {
  struct Case {
    const char* content;
    Lines expected;
  } cases[] = {
      {"1 2 3", {{1, 2, 3}}},         // the last line needs no line feed
      {"1 2 3 \n", {{1, 2, 3}}},      // one blank at the end adds nothing
      {"1 2 3  \n", {{1, 2, 3, 0}}},  // two add an empty piece
      {"1  2\n", {{1, 0, 2}}},
      {" 1\n", {{0, 1}}},
      {"1\t2\n", {{1}}},                  // a tab does not separate
      {"1 2 3\r\n", {{1, 2, 3}}},         // the carriage return stays in the last piece
      {"1 2 3 \r\n", {{1, 2, 3, 0}}},     // or forms a piece of its own
      {"1 2\n\n3\n", {{1, 2}, {}, {3}}},  // an empty line is an empty entry
      {"1\n\n", {{1}, {}}},
      {"\n", {{}}},
      {"", {}},
      {"1e3 -2.5x abc .5 +7\n", {{1000, -2.5, 0, 0.5, 7}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("scene.txt", c.content);
    EXPECT_EQ(parseFile(dir.file("scene.txt").c_str()), c.expected) << '"' << c.content << '"';
    EXPECT_EQ(readSceneFile(dir.file("scene.txt")), c.expected) << '"' << c.content << '"';
  }
}

// The lines of a text as a reader of one line at a time splits them: getline's lines, every blank
// ending a piece, atof's values.
Lines readLineByLine(const std::string& content) {
  Lines lines;
  std::istringstream in(content);
  for (std::string text; std::getline(in, text);) {
    std::vector<double> values;
    std::size_t start = 0;
    for (std::size_t blank; (blank = text.find(' ', start)) != std::string::npos; start = blank + 1)
      values.push_back(atof(text.substr(start, blank - start).c_str()));
    if (start < text.size()) values.push_back(atof(text.substr(start).c_str()));
    lines.push_back(values);
  }
  return lines;
}

// Reads `content` from a file with the run's reader and with parseFile: every value as
// readLineByLine gives it, bit for bit.
void expectReadAsLineByLine(const std::string& content) {
  TempDir dir;
  dir.write("scene.txt", content);
  const Lines expected = readLineByLine(content);
  for (const Lines& read : {readSceneFile(dir.file("scene.txt")), parseFile(dir.file("scene.txt").c_str())}) {
    ASSERT_EQ(read.size(), expected.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
      ASSERT_EQ(read[i].size(), expected[i].size()) << "line " << i + 1;
      for (std::size_t k = 0; k < read[i].size(); ++k)
        ASSERT_TRUE(test::sameBits(read[i][k], expected[i][k])) << "line " << i + 1 << ", value " << k;
    }
  }
}

// A large file is read on all cores, line by line as a single reader splits and converts it.
TEST(SceneFile, LargeFileReadsAsItsLinesOneByOne) {
  const char* odd[] = {"1 2 3 ", "1  2", " 1", "1\t2", "1 2 3\r", "", "1e3 -2.5x abc .5 +7", "  ", "0x1p3 inf -0"};
  std::mt19937 random(7);
  std::string content;
  for (int line = 0; line < 40000; ++line) {
    std::string text;
    if (random() % 4 == 0) {
      text = odd[random() % (sizeof odd / sizeof odd[0])];
    } else {
      for (unsigned k = 0, n = 3 * (1 + random() % 6); k < n; ++k)
        text += (k ? " " : "") + std::to_string(static_cast<int>(random() % 200000) - 100000) + "." +
                std::to_string(random() % 1000000);
    }
    content += text;
    if (line + 1 < 40000) content += '\n';  // the last line without a line feed
  }
  ASSERT_GT(content.size(), 2u << 20);  // large enough to be converted on all cores
  expectReadAsLineByLine(content);
}

// Large files whose lines start exactly at every power of two from 64 bytes on, or run on over
// hundreds of kilobytes between runs of empty lines, with and without a last line feed.
TEST(SceneFile, LargeFilesOfEvenAndOfVeryLongLines) {
  std::string even;  // lines of 64 bytes with their line feed, a blank one now and then
  for (int line = 0; even.size() < (3u << 20); ++line)
    even += line % 97 == 0 ? std::string(63, ' ') + "\n" : "12345.678 -0.5 3e2 " + std::string(43, '7') + " 1\n";
  std::string longLines;
  std::mt19937 random(11);
  for (int k = 0; k < 8; ++k) {
    longLines += std::string(k, '\n');
    for (unsigned v = 0, n = 20000 + random() % 20000; v < n; ++v)
      longLines += std::to_string(random() % 100000) + "." + std::to_string(random() % 1000) + ' ';
    longLines += "4.5\n7 8 9\n";
  }
  for (const std::string& content : {even, longLines, longLines + "\n\n", longLines.substr(0, longLines.size() - 1)}) {
    ASSERT_GT(content.size(), 1u << 20);  // large enough to be read on all cores
    ASSERT_NO_FATAL_FAILURE(expectReadAsLineByLine(content));
  }
}

// A file without a size (a named pipe) is read from its stream, with the same lines.
TEST(SceneFile, NamedPipeReadsAsAFile) {
  TempDir dir;
  const std::string path = dir.file("scene.fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::thread writer([&] {
    std::ofstream out(path);
    out << "1 2 3\n\n4.5 -6 7e1";
  });
  const Lines read = readSceneFile(path);
  writer.join();
  EXPECT_EQ(read, (Lines{{1, 2, 3}, {}, {4.5, -6, 70}}));
}

TEST(SceneFile, TerrainFollowsBuildingsAndBlankEdgeLinesAreSkipped) {
  TempDir dir;
  const std::string edge = "1 2 3 4 5 6 7 8 9 10 11 12";
  dir.write("b.txt", "0 0 0 1 0 0 0 1 0\n\n");
  dir.write("t.txt", "5 5 5\n");
  dir.write("be.txt", "\n" + edge + "\n  \n\r\n\t\n");  // empty and blank lines
  dir.write("te.txt", edge + " 13 14\n");               // values after the twelfth stay in the entry, unread
  // The order is buildings, terrain, building edges, terrain edges.
  Scene scene = readScene(dir.file("b.txt"), dir.file("t.txt"), dir.file("be.txt"), dir.file("te.txt"));
  // The empty line of b.txt stays as an empty polygon between the building and the terrain, while
  // the four blank lines of be.txt leave no trace among the edges.
  EXPECT_EQ(scene.polygons, Lines({{0, 0, 0, 1, 0, 0, 0, 1, 0}, {}, {5, 5, 5}}));
  EXPECT_EQ(scene.edges,
            Lines({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}}));
}

// The warning line after its stamp, in the run log and on standard output alike.
std::vector<std::string> warnings(const std::string& text) {
  std::vector<std::string> out;
  // Contains the default transmitter of RunArgs, so this helper finds nothing in runs with other
  // coordinates.
  const std::string warning = "WARN [0, 0, 10] ";
  for (const std::string& line : test::lines(text)) {
    std::string rest;
    if (test::afterStamp(line, rest) && rest.compare(0, warning.size(), warning) == 0)
      out.push_back(rest.substr(warning.size()));
  }
  return out;
}

// A missing file, and a folder in a file's place (which opens as a stream that reads nothing).
TEST(SceneFile, MissingFileEndsTheRun) {
  for (bool folder : {false, true})
    for (const char* name : {"buildings.txt", "terrain.txt", "buildings_edges.txt", "terrain_edges.txt"}) {
      SCOPED_TRACE(folder ? "folder" : "missing");
      TempDir dir;
      test::writeRunFolder(dir, "run1");
      const std::string path = std::string("tmp/run1/") + name;
      // The prepared file has to go first, also in the folder case, because a folder can't be
      // created where a file of that name exists.
      std::filesystem::remove(dir.file(path));
      if (folder) std::filesystem::create_directory(dir.file(path));
      test::RunResult r = test::runLauncher(dir, RunArgs().list());
      EXPECT_EQ(r.status, 1) << name;
      // Exactly one warning, since the run ends at the first file it can't read.
      const std::vector<std::string> expected = {
          "Can't open " + path + " [std::vector<std::vector<double> > launcher::parseFile(const char*)]"};
      EXPECT_EQ(warnings(r.out), expected) << name;
      EXPECT_EQ(warnings(dir.read(test::runLogOf("run1"))), expected) << name;
      EXPECT_FALSE(dir.exists("tmp/run1/coverage/[0, 0, 10].txt")) << name;
    }
}

// An edge needs at least twelve values. Eleven followed by a blank are still eleven, because one
// trailing blank adds no piece.
TEST(SceneFile, EdgeLineTooShortEndsTheRunBeforePropagation) {
  const std::string edge = "1 2 3 4 5 6 7 8 9 10 11 12\n";
  struct Case {
    bool terrain;  // which edge file holds the content
    std::string content;
    int line;
  } cases[] = {
      {false, edge + "1\n", 2},
      {false, "\n1 2 3 4 5 6 7 8 9 10 11\n", 2},
      {true, "1 2 3 4 5 6 7 8 9 10 11 \n", 1},
      {true, edge + edge + "\n" + edge + "0 0 0 0 0 0\n", 5},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The other edge file gets a valid edge, so only the file under test can cause the warning.
    test::writeRunFolder(dir, "run1", "", "", c.terrain ? edge : c.content, c.terrain ? c.content : edge);
    RunArgs args;
    // Debug output is needed for the check below that no iteration was logged; without it the text
    // would be missing in any case.
    args.debug = "5";
    test::RunResult r = test::runLauncher(dir, args.list());
    EXPECT_EQ(r.status, 1) << c.content;
    const std::string file = c.terrain ? "tmp/run1/terrain_edges.txt" : "tmp/run1/buildings_edges.txt";
    std::vector<std::string> out = warnings(r.out);
    // The checks below use out[0], so the test has to stop here if there is no warning.
    ASSERT_EQ(out.size(), 1u) << r.out;
    EXPECT_NE(out[0].find(file), std::string::npos) << out[0];
    EXPECT_TRUE(std::regex_search(out[0], std::regex("line " + std::to_string(c.line) + "\\b"))) << out[0];
    EXPECT_EQ(warnings(dir.read(test::runLogOf("run1"))), out);
    // the propagation never started
    EXPECT_EQ(dir.read(test::runLogOf("run1")).find("iteration:"), std::string::npos);
    EXPECT_FALSE(dir.exists("tmp/run1/coverage/[0, 0, 10].txt"));
  }
}

TEST(SceneFile, EmptyEdgeLinesAndLongEdgesAreAccepted) {
  TempDir dir;
  // A vertical edge from (100, 100, 0) to (100, 100, 1), followed by the two normals (1, 0, 0) and
  // (0, 1, 0).
  const std::string edge = "100 100 0 100 100 1 1 0 0 0 1 0";
  test::writeRunFolder(dir, "run1", "", "", "\n" + edge + "\n\n", edge + " 99 98\n\n");
  test::RunResult r = test::runLauncher(dir, RunArgs().list());
  EXPECT_EQ(r.status, 0) << r.out;
  // Warnings would be copied to standard output, so empty output means that the blank lines and
  // the two extra values passed without one.
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(dir.exists("tmp/run1/coverage/[0, 0, 10].txt"));
}

}  // namespace
}  // namespace launcher

namespace launcher {
namespace {

// The fast conversion of a piece must give exactly what atof gives, whatever the text.
TEST(SceneFile, PieceConversionEqualsAtof) {
  // Picked where a quick number parser and atof may part: leading signs and white space,
  // incomplete exponents, hexadecimal, infinity and NaN, overflow, underflow and trailing text.
  // 9007199254740993 is 2^53 + 1, which lies halfway between two doubles and tests the rounding.
  std::vector<std::string> pieces = {"0",
                                     "-0",
                                     "1",
                                     "-1.5",
                                     "12.5",
                                     "1e5",
                                     "1E-5",
                                     "1e+05",
                                     "0.1",
                                     ".5",
                                     "5.",
                                     "-.5",
                                     "+1",
                                     " 1",
                                     "\t2",
                                     "1\r",
                                     "\r",
                                     "",
                                     "-",
                                     ".",
                                     "e5",
                                     "1e",
                                     "1e+",
                                     "1.5abc",
                                     "0x1A",
                                     "0X1p3",
                                     "inf",
                                     "-inf",
                                     "nan",
                                     "infinity",
                                     "1e400",
                                     "-1e400",
                                     "1e-400",
                                     "4.9e-324",
                                     "2.2250738585072014e-308",
                                     "1.7976931348623157e308",
                                     "1-2",
                                     "1e5e3",
                                     "--1",
                                     "00012",
                                     "1.000000000000000000000000001",
                                     "9007199254740993",
                                     "0.30000000000000004",
                                     "123456789012345678901234567890"};
  std::mt19937_64 g(7);
  for (int i = 0; i < 20000; ++i) {
    double v;
    // Random bits reach all magnitudes down to the subnormal numbers, which a uniform draw would
    // hardly ever do. memcpy moves them without breaking the aliasing rules.
    std::uint64_t bits = g();
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    char buf[64];
    // Odd rounds print 17 significant digits, enough to give back the same double; even rounds
    // print seven, as in shorter files.
    std::snprintf(buf, sizeof buf, i % 2 ? "%.17g" : "%.6e", v);
    pieces.push_back(buf);
    // Everyday numbers in fixed notation: an integer below 100000 divided by a power of two up to
    // 2^19, printed with 0 to 7 decimals.
    std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(g() % 8),
                  std::ldexp(static_cast<double>(g() % 100000), -int(g() % 20)));
    pieces.push_back(buf);
  }
  // Shared by all calls, so what one piece leaves in it must not affect the next.
  std::string scratch;
  for (const std::string& p : pieces) {
    double fast = atofPiece(p.data(), p.data() + p.size(), scratch);
    double slow = atof(p.c_str());
    // Compares the bytes, so that NaN equals NaN and -0 differs from 0.
    EXPECT_EQ(std::memcmp(&fast, &slow, sizeof fast), 0) << '"' << p << '"';
  }
}

}  // namespace
}  // namespace launcher
