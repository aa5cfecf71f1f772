#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "launcher/MemoryLimit.h"

namespace launcher {

// A finite double's bits as an unsigned key in the same order (both zeros as +0).
inline std::uint64_t orderKey(double value) {
  value += 0.0;
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits >> 63 ? ~bits : bits | std::uint64_t(1) << 63;
}

// Sorts pairs of finite doubles and ids by the double, keeping the list's order among equal
// doubles (what std::stable_sort by the double does): a radix sort byte by byte from the lowest,
// through one list of the same size, which skips the bytes that all keys share, so values in a
// narrow range sort in a few passes.
inline void radixSortByValue(std::vector<std::pair<double, std::uint32_t>>& items) {
  const std::size_t n = items.size();
  if (n < 2) return;
  const std::uint64_t first = orderKey(items[0].first);
  std::uint64_t differ = 0;  // the bits in which some key differs from the first
  for (const auto& item : items) differ |= orderKey(item.first) ^ first;
  std::vector<std::pair<double, std::uint32_t>> to;
  for (int shift = 0; shift < 64; shift += 8) {
    if ((differ >> shift & 0xff) == 0) continue;
    if (to.empty()) resizeOnNewPages(to, n);  // this thread fills it
    std::size_t count[257] = {};
    for (const auto& item : items) ++count[(orderKey(item.first) >> shift & 0xff) + 1];
    for (int d = 0; d < 256; ++d) count[d + 1] += count[d];
    for (const auto& item : items) to[count[orderKey(item.first) >> shift & 0xff]++] = item;
    items.swap(to);
  }
}

}  // namespace launcher
