#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/util/RandomSequence.h"

namespace launcher {
namespace {

struct SequenceCase {
  unsigned seed;
  int drawnBefore;  // values taken from rand() before the sequence is borrowed
  int draws;        // values drawn while it is borrowed
};

class BorrowedRandSequence : public testing::TestWithParam<SequenceCase> {};

// The borrowed sequence gives rand()'s values, and rand() goes on after the last one, as if
// every value had come from rand().
TEST_P(BorrowedRandSequence, GivesRandsValuesAndHandsTheSequenceBack) {
  const SequenceCase& c = GetParam();
  srand(c.seed);
  std::vector<int> expected;
  for (int i = 0; i < c.drawnBefore + c.draws + 3; ++i) expected.push_back(rand());

  srand(c.seed);
  std::vector<int> seen;
  for (int i = 0; i < c.drawnBefore; ++i) seen.push_back(rand());
  {
    BorrowedRand borrowed;
    ASSERT_TRUE(borrowed.borrowed());
    for (int i = 0; i < c.draws; ++i) seen.push_back(borrowed.next());
  }
  for (int i = 0; i < 3; ++i) seen.push_back(rand());
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], expected[i]) << "value " << i << ", seed " << c.seed;
}

INSTANTIATE_TEST_SUITE_P(Seeds, BorrowedRandSequence,
                         testing::Values(SequenceCase{42, 0, 3000000}, SequenceCase{1, 5, 2000000},
                                         SequenceCase{0, 1, 1000000}, SequenceCase{4294967295u, 30, 1000000},
                                         SequenceCase{12345, 31, 0}, SequenceCase{42, 1000, 1}));

TEST(BorrowedRand, DrawsAreRandsValuesDividedAsTheRunDividesThem) {
  srand(7);
  double expected = rand() / 2147483647.0;
  srand(7);
  BorrowedRand borrowed;
  EXPECT_EQ(borrowed.draw(), expected);
}

TEST(BorrowedRand, AnotherGeneratorTypeIsServedByRandItself) {
  // A state array of 256 bytes makes the library use a longer generator.
  static char state[256];
  char* previous = initstate(9, state, sizeof state);
  std::vector<int> expected;
  for (int i = 0; i < 100; ++i) expected.push_back(rand());
  initstate(9, state, sizeof state);
  std::vector<int> seen;
  {
    BorrowedRand borrowed;
    EXPECT_FALSE(borrowed.borrowed());
    for (int i = 0; i < 50; ++i) seen.push_back(borrowed.next());
  }
  for (int i = 0; i < 50; ++i) seen.push_back(rand());
  EXPECT_EQ(seen, expected);
  setstate(previous);
}

}  // namespace
}  // namespace launcher
