#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "launcher/util/Threads.h"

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
// narrow range sort in a few passes. A long list's passes count and move pieces of it as tasks,
// each piece's items of a byte value after those of the pieces before it:
// the order of one pass over the whole list.
inline void radixSortByValue(std::vector<std::pair<double, std::uint32_t>>& items) {
  using Item = std::pair<double, std::uint32_t>;
  constexpr std::size_t kPieceItems = 8192, kMostPieces = 64;
  const std::size_t n = items.size();
  if (n < 2) return;
  const std::uint64_t first = orderKey(items[0].first);
  std::uint64_t differ = 0;  // the bits in which some key differs from the first
  for (const auto& item : items) differ |= orderKey(item.first) ^ first;
  const std::size_t pieces = std::min(kMostPieces, (n + kPieceItems - 1) / kPieceItems);
  std::vector<Item> to;
  std::vector<std::array<std::size_t, 256>> at(pieces);
  for (int shift = 0; shift < 64; shift += 8) {
    if ((differ >> shift & 0xff) == 0) continue;
    if (to.empty()) to.resize(n);
    auto digit = [shift](const Item& item) { return orderKey(item.first) >> shift & 0xff; };
    if (pieces == 1) {
      std::size_t count[257] = {};
      for (const auto& item : items) ++count[digit(item) + 1];
      for (int d = 0; d < 256; ++d) count[d + 1] += count[d];
      for (const auto& item : items) to[count[digit(item)]++] = item;
    } else {
      parallelFor(std::size_t(0), pieces, [&](std::size_t c) {
        at[c].fill(0);
        for (std::size_t i = n * c / pieces; i < n * (c + 1) / pieces; ++i) ++at[c][digit(items[i])];
      });
      std::size_t next = 0;
      for (int d = 0; d < 256; ++d)
        for (std::size_t c = 0; c < pieces; ++c) {
          const std::size_t k = at[c][d];
          at[c][d] = next;
          next += k;
        }
      parallelFor(std::size_t(0), pieces, [&](std::size_t c) {
        for (std::size_t i = n * c / pieces; i < n * (c + 1) / pieces; ++i) to[at[c][digit(items[i])]++] = items[i];
      });
    }
    items.swap(to);
  }
}

}  // namespace launcher
