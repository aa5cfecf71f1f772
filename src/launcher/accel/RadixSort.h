#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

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
// which skips the bytes that all keys share, so values in a narrow range sort in a few passes.
inline void radixSortByValue(std::vector<std::pair<double, std::uint32_t>>& items) {
  const std::size_t n = items.size();
  if (n < 2) return;
  std::vector<std::uint64_t> keys(n), keysTo(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = orderKey(items[i].first);
  std::vector<std::pair<double, std::uint32_t>> to(n);
  for (int shift = 0; shift < 64; shift += 8) {
    std::size_t count[257] = {};
    for (std::uint64_t key : keys) ++count[(key >> shift & 0xff) + 1];
    if (count[(keys[0] >> shift & 0xff) + 1] == n) continue;
    for (int d = 0; d < 256; ++d) count[d + 1] += count[d];
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t at = count[keys[i] >> shift & 0xff]++;
      keysTo[at] = keys[i];
      to[at] = items[i];
    }
    keys.swap(keysTo);
    items.swap(to);
  }
}

}  // namespace launcher
