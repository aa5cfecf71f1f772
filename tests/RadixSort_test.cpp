#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/accel/RadixSort.h"
#include "launcher/util/Threads.h"

#include "TestSupport.h"

namespace launcher {
namespace {

using Items = std::vector<std::pair<double, std::uint32_t>>;

// Lists of every kind the sort meets: directions in a narrow range (most bytes shared), values of
// both signs and all magnitudes, many ties, both zeros, a single value repeated, a short list.
std::vector<Items> cases() {
  std::mt19937_64 g(11);
  std::vector<Items> lists;
  for (int kind = 0; kind < 6; ++kind) {
    Items items;
    const std::size_t n = kind == 5 ? 3 : 40000;
    for (std::uint32_t i = 0; i < n; ++i) {
      double v = 0;
      switch (kind) {
        case 0:  // seen from far away: a narrow range near -2.33
          v = std::atan2(-1e6 + static_cast<double>(g() % 4000), -0.7e6 + static_cast<double>(g() % 4000));
          break;
        case 1:  // both signs, any magnitude
          v = std::ldexp(static_cast<double>(g() % 1000) - 500, static_cast<int>(g() % 200) - 100);
          break;
        case 2:  // few distinct values
          v = static_cast<double>(g() % 7) - 3;
          break;
        case 3:  // both zeros and their neighbours
          v = g() % 3 == 0 ? -0.0 : g() % 2 ? 0.0 : (g() % 2 ? 5e-324 : -5e-324);
          break;
        case 4:  // one value
          v = 1.5;
          break;
        default:
          v = static_cast<double>(g() % 3);
      }
      items.push_back({v, static_cast<std::uint32_t>(g() % 50)});
    }
    lists.push_back(items);
  }
  return lists;
}

// On one thread, and in pieces on a team (the lists are long enough for several)
class RadixSortOn : public ::testing::TestWithParam<bool> {};

TEST_P(RadixSortOn, OrdersAsAStableSortByTheValue) {
  for (const Items& list : cases()) {
    Items expected = list;
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Items sorted = list;
    if (GetParam()) {
      test::ThreadCountGuard threads(4);
      radixSortByValue(sorted);
    } else {
      runAlone([&] { radixSortByValue(sorted); });
    }
    ASSERT_EQ(sorted.size(), expected.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      // Equal values keep their order, so the ids match; a zero may come out as either zero.
      ASSERT_EQ(sorted[i].first, expected[i].first) << i;
      ASSERT_EQ(sorted[i].second, expected[i].second) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, RadixSortOn, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Team" : "OneThread"; });

}  // namespace
}  // namespace launcher
