#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "launcher/accel/ChunkedWrite.h"
#include "launcher/util/Threads.h"

using launcher::writeChunksAtomically;
namespace fs = std::filesystem;

namespace {

// Piece c: its number, repeated a number of times that varies from piece to piece (some empty).
std::string piece(std::size_t chunk) {
  std::string text;
  for (std::size_t k = 0; k < (chunk * 7919) % 23; ++k) text += std::to_string(chunk) + (k % 5 ? " " : "\n");
  return text;
}

// Entries of a folder: the target alone once a write is over, never a temporary file left beside it.
long entries(const std::string& folder) {
  return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
}

}  // namespace

TEST(ChunkedWrite, PiecesInOrderAtEveryThreadCount) {
  launcher::test::TempDir dir;
  for (int threads : {1, 2, 3, 8}) {
    launcher::setThreadCount(threads);
    for (std::size_t chunks : {0, 1, 2, 5, 97, 3000}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(chunks) + " pieces");
      std::string expected;
      for (std::size_t c = 0; c < chunks; ++c) expected += piece(c);
      ASSERT_TRUE(writeChunksAtomically(dir.file("out.txt"), chunks,
                                        [](std::size_t chunk, std::string& text) { text += piece(chunk); }));
      EXPECT_EQ(dir.read("out.txt"), expected);
    }
  }
  launcher::setThreadCount(0);
  EXPECT_EQ(entries(dir.path()), 1);
}

// A write that fails part way (a full device) or a piece that cannot be made ends the writing at
// every thread count, with the target left as it was.
TEST(ChunkedWrite, FailuresEndTheWriteAndLeaveTheTarget) {
  launcher::test::TempDir dir;
  dir.write("out.txt", "old\n");
  const std::string big(100000, 'x');  // more than a buffer per piece
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    launcher::setThreadCount(threads);
    EXPECT_FALSE(writeChunksAtomically("/dev/full", 200, [&](std::size_t, std::string& text) { text += big; }));
    EXPECT_FALSE(
        writeChunksAtomically(dir.file("missing/out.txt"), 200, [&](std::size_t, std::string& text) { text += big; }));
    EXPECT_THROW(writeChunksAtomically(dir.file("out.txt"), 200,
                                       [&](std::size_t chunk, std::string& text) {
                                         if (chunk == 150) throw std::bad_alloc();
                                         text += big;
                                       }),
                 std::bad_alloc);
    EXPECT_EQ(dir.read("out.txt"), "old\n");
    EXPECT_EQ(entries(dir.path()), 1);
  }
  launcher::setThreadCount(0);
}
