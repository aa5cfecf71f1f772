#include "launcher/accel/Bvh.h"

#include <algorithm>
#include <memory>
#include <new>
#include <numeric>

#include <oneapi/tbb/blocked_range.h>

#include "launcher/util/Invariant.h"
#include "launcher/util/Threads.h"

namespace launcher {

namespace {

// The binary tree before its collapse: an inner node's first child follows it directly and `index`
// names its second child; a leaf holds `count` items from `index`. The subtree over m items owns
// the 2m - 1 slots from its root on (as many as it can have nodes): its first subtree's from the
// slot after the root, and where both are built at once its second's from the slot after those,
// so that every subtree, on whatever thread, knows where it goes. Slots that a subtree of fewer
// nodes leaves over are never read; no member has a default, so that the slots are not written
// before the build.
struct BinaryNode {
  NodeBox box;
  double area;
  std::uint32_t index;
  std::uint32_t count;
};

double areaOf(const NodeBox& b) {
  double e[3];
  for (int a = 0; a < 3; ++a) e[a] = static_cast<double>(b.hi[a]) - static_cast<double>(b.lo[a]);
  return e[0] * e[1] + e[1] * e[2] + e[2] * e[0];
}

constexpr int kBins = 32;

// The box of a range of items and the box of their centres
struct Bounds {
  Box box, centres;
  void grow(const Bounds& b) {
    box.grow(b.box);
    centres.grow(b.centres);
  }
};

// The children of the wide node over binary node b, as binary nodes; returns how many. A wide
// node takes the children of a binary inner node and splits the largest inner one among them (by
// surface area) until it has four.
int wideChildren(const BinaryNode* binary, std::uint32_t b, std::uint32_t kids[4]) {
  int n = 0;
  if (binary[b].count > 0) {
    kids[n++] = b;  // the whole tree is one leaf
    return n;
  }
  kids[n++] = b + 1;
  kids[n++] = binary[b].index;
  while (n < 4) {
    int widest = -1;
    for (int c = 0; c < n; ++c)
      if (binary[kids[c]].count == 0 && (widest < 0 || binary[kids[c]].area > binary[kids[widest]].area))
        widest = c;
    if (widest < 0) break;
    const std::uint32_t k = kids[widest];
    kids[widest] = k + 1;
    kids[n++] = binary[k].index;
  }
  return n;
}

// One piece's bins in a split made in pieces (bounds and count valid where `filled` has the bin)
struct PieceBins {
  Bounds bin[kBins];
  std::size_t count[kBins];
  std::uint32_t filled = 0;
};

// Moves the items for which `left` holds before the others and returns where the others begin:
// the first item from the front for which it fails is swapped with the first from the back for
// which it holds, until they meet (the order std::partition leaves, made explicit here, since a
// split in pieces makes the same swaps).
template <class Left>
Bvh::Item* partition(Bvh::Item* first, Bvh::Item* last, const Left& left) {
  for (;;) {
    for (;; ++first) {
      if (first == last) return first;
      if (!left(*first)) break;
    }
    --last;
    for (;; --last) {
      if (first == last) return first;
      if (left(*last)) break;
    }
    std::swap(*first, *last);
    ++first;
  }
}

struct Builder {
  Bvh::Item* items;
  BinaryNode* nodes;
  std::uint32_t* wide;  // per inner node: the wide nodes its subtree collapses into
  int leafSize;

  Bounds boundsOf(std::size_t begin, std::size_t end) const {
    Bounds b;
    for (std::size_t i = begin; i < end; ++i) {
      b.box.grow(items[i].box);
      b.centres.grow(items[i].centre);
    }
    return b;
  }

  // The subtree over [begin, end), whose bounds are `bounds`, from slot `at` on; subtrees of many
  // items as tasks when `tasks`. Returns the slot after the subtree's. The tree is the same either way.
  std::size_t build(std::size_t at, std::size_t begin, std::size_t end, int depth, bool tasks, const Bounds& bounds) {
    BinaryNode& out = nodes[at];
    Bounds left, right;
    const std::size_t mid = node(out, begin, end, depth, tasks, bounds, left, right);
    if (mid == begin) return at + 1;
    std::size_t after = at + 2 * (end - begin) - 1;
    if (tasks && end - begin > kTaskItems) {
      // The second subtree from the first slot that the first cannot take, so that both are built
      // at once
      const std::size_t second = at + 2 * (mid - begin);
      out.index = static_cast<std::uint32_t>(second);
      TaskGroup both;
      both.run([&] { build(at + 1, begin, mid, depth + 1, true, left); });
      build(second, mid, end, depth + 1, true, right);
      both.wait();
    } else {
      // One after the other, the second subtree right after the first's nodes: the nodes lie
      // together, on fewer of the pages that the slots span (each page new to the process)
      const std::size_t second = build(at + 1, begin, mid, depth + 1, false, left);
      out.index = static_cast<std::uint32_t>(second);
      after = build(second, mid, end, depth + 1, false, right);
    }
    // Its wide children lie in its two subtrees, now built
    std::uint32_t kids[4];
    const int n = wideChildren(nodes, static_cast<std::uint32_t>(at), kids);
    std::uint32_t made = 1;
    for (int c = 0; c < n; ++c)
      if (nodes[kids[c]].count == 0) made += wide[kids[c]];
    wide[at] = made;
    return after;
  }

  // The node over [begin, end): its box, and either its items as a leaf (returns `begin`) or the
  // partition point of its two children (the items partitioned there), with their bounds.
  std::size_t node(BinaryNode& out, std::size_t begin, std::size_t end, int depth, bool tasks, const Bounds& bounds,
                   Bounds& left, Bounds& right) {
    out.box = NodeBox(bounds.box);
    out.area = areaOf(out.box);
    out.index = 0;
    out.count = 0;
    const std::size_t count = end - begin;
    const std::size_t mid = count > static_cast<std::size_t>(leafSize) && depth < Bvh::kMaxDepth
                                ? split(begin, end, tasks && count >= kTeamSplitItems, bounds.centres, left, right)
                                : begin;
    if (mid == begin || mid == end) {
      out.index = static_cast<std::uint32_t>(begin);
      out.count = static_cast<std::uint32_t>(count);
      return begin;
    }
    return mid;
  }

  static constexpr std::size_t kTaskItems = 2048;
  // Nodes of this many items and more are binned and partitioned in pieces as tasks (the first
  // levels, where few subtrees are built at once); pieces of at least kPieceItems
  static constexpr std::size_t kTeamSplitItems = 16384, kPieceItems = 2048, kMostPieces = 64;

  // Partition point by the binned surface-area heuristic over the widest centre axis, with the
  // bounds of the two sides (a side's from the bins it takes: the same minima and maxima as from
  // its items).
  std::size_t split(std::size_t begin, std::size_t end, bool team, const Box& centres, Bounds& left, Bounds& right) {
    int axis = 0;
    double extent = -1;
    for (int a = 0; a < 3; ++a) {
      double e = centres.hi[a] - centres.lo[a];
      if (e > extent) {
        extent = e;
        axis = a;
      }
    }
    if (!(extent > 0)) {
      // All centres coincide: halve by position in the list.
      return halve(begin, end, left, right);
    }
    // A bin's bounds and count made when its first item comes: most nodes are small and fill few
    // of their bins, and the sweeps below visit the filled bins alone
    alignas(Bounds) unsigned char binRoom[kBins * sizeof(Bounds)];
    Bounds* const bin = reinterpret_cast<Bounds*>(binRoom);
    std::size_t binCount[kBins];
    std::uint32_t filled = 0;
    double scale = kBins / extent;
    // Clamped before the conversion: near the largest doubles the offset or the scale overflows,
    // and an infinity times zero is NaN, which has no int.
    auto binOf = [&](const Bvh::Item& it) {
      double t = (it.centre[axis] - centres.lo[axis]) * scale;
      if (!(t > 0)) return 0;
      return t < kBins ? static_cast<int>(t) : kBins - 1;
    };
    auto binRange = [&](std::size_t from, std::size_t to, Bounds* into, std::size_t* counts, std::uint32_t& mask) {
      for (std::size_t i = from; i < to; ++i) {
        int b = binOf(items[i]);
        if (!(mask >> b & 1)) {
          mask |= 1u << b;
          new (&into[b]) Bounds();
          counts[b] = 0;
        }
        into[b].box.grow(items[i].box);
        into[b].centres.grow(items[i].centre);
        ++counts[b];
      }
    };
    const std::size_t pieces = team ? std::min(kMostPieces, (end - begin) / kPieceItems) : 1;
    auto pieceBegin = [&](std::size_t c) { return begin + (end - begin) * c / pieces; };
    if (pieces <= 1) {
      binRange(begin, end, bin, binCount, filled);
    } else {
      // Each piece's bins, then merged in piece order, least with least and greatest with
      // greatest: the bounds that the items give one after another
      std::vector<PieceBins> pieceBins(pieces);
      parallelFor(std::size_t(0), pieces, [&](std::size_t c) {
        binRange(pieceBegin(c), pieceBegin(c + 1), pieceBins[c].bin, pieceBins[c].count, pieceBins[c].filled);
      });
      for (const PieceBins& piece : pieceBins)
        for (std::uint32_t rest = piece.filled; rest; rest &= rest - 1) {
          const int b = __builtin_ctz(rest);
          if (!(filled >> b & 1)) {
            filled |= 1u << b;
            bin[b] = piece.bin[b];
            binCount[b] = piece.count[b];
            continue;
          }
          bin[b].box.grow(piece.bin[b].box.lo, piece.bin[b].box.hi);
          bin[b].centres.grow(piece.bin[b].centres.lo, piece.bin[b].centres.hi);
          binCount[b] += piece.count[b];
        }
    }
    // The filled bins in order. A split after filled bin k costs the same after every empty bin
    // up to the next filled one (the running areas and counts change only at filled bins), and the
    // first of equal costs is taken: the split after the filled bin itself.
    int used[kBins];
    int n = 0;
    for (std::uint32_t rest = filled; rest; rest &= rest - 1) used[n++] = __builtin_ctz(rest);
    double leftArea[kBins], rightArea[kBins];
    std::size_t leftCount[kBins], rightCount[kBins];
    Box acc;
    std::size_t sum = 0;
    for (int k = 0; k < n; ++k) {
      acc.grow(bin[used[k]].box);
      sum += binCount[used[k]];
      leftArea[k] = acc.empty() ? 0 : acc.area();
      leftCount[k] = sum;
    }
    acc = Box();
    sum = 0;
    for (int k = n - 1; k >= 0; --k) {
      acc.grow(bin[used[k]].box);
      sum += binCount[used[k]];
      rightArea[k] = acc.empty() ? 0 : acc.area();
      rightCount[k] = sum;
    }
    double best = INFINITY;
    int bestBin = -1;
    for (int k = 0; k + 1 < n; ++k) {
      double cost = leftArea[k] * leftCount[k] + rightArea[k + 1] * rightCount[k + 1];
      if (cost < best) {
        best = cost;
        bestBin = used[k];
      }
    }
    if (bestBin < 0) return halve(begin, end, left, right);
    for (int k = 0; k < n; ++k) (used[k] <= bestBin ? left : right).grow(bin[used[k]]);
    auto takesLeft = [&](const Bvh::Item& item) { return binOf(item) <= bestBin; };
    if (pieces <= 1) {
      Bvh::Item* it = partition(items + begin, items + end, takesLeft);
      return static_cast<std::size_t>(it - items);
    }
    // The swaps that partition() makes, found in pieces: its k-th swap exchanges the k-th item
    // from the front that belongs to the right with the k-th item from the back that belongs to
    // the left, and the split falls after the left's items, whose count the bins give.
    std::size_t leftItems = 0;
    for (int k = 0; k < n && used[k] <= bestBin; ++k) leftItems += binCount[used[k]];
    const std::size_t mid = begin + leftItems;
    std::vector<std::size_t> frontFirst(pieces + 1, 0), backFirst(pieces + 1, 0);
    parallelFor(std::size_t(0), pieces, [&](std::size_t c) {
      std::size_t front = 0, back = 0;
      for (std::size_t i = pieceBegin(c); i < pieceBegin(c + 1); ++i) {
        const bool left = takesLeft(items[i]);
        front += i < mid && !left;
        back += i >= mid && left;
      }
      frontFirst[c + 1] = front;
      backFirst[c] = back;
    });
    // Front items counted from the first piece, back items from the last
    for (std::size_t c = 0; c < pieces; ++c) frontFirst[c + 1] += frontFirst[c];
    for (std::size_t c = pieces; c-- > 0;) backFirst[c] += backFirst[c + 1];
    LAUNCHER_INVARIANT(frontFirst[pieces] == backFirst[0]);
    const std::size_t swaps = frontFirst[pieces];
    std::vector<std::size_t> front(swaps), back(swaps);
    parallelFor(std::size_t(0), pieces, [&](std::size_t c) {
      std::size_t f = frontFirst[c], b = backFirst[c + 1];
      for (std::size_t i = pieceBegin(c); i < pieceBegin(c + 1); ++i)
        if (i < mid && !takesLeft(items[i])) front[f++] = i;
      for (std::size_t i = pieceBegin(c + 1); i-- > pieceBegin(c);)
        if (i >= mid && takesLeft(items[i])) back[b++] = i;
    });
    parallelFor(tbb::blocked_range<std::size_t>(0, swaps, 1024), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t k = r.begin(); k < r.end(); ++k) std::swap(items[front[k]], items[back[k]]);
    });
    return mid;
  }

  std::size_t halve(std::size_t begin, std::size_t end, Bounds& left, Bounds& right) const {
    const std::size_t mid = begin + (end - begin) / 2;
    left = boundsOf(begin, mid);
    right = boundsOf(mid, end);
    return mid;
  }
};

// The wide nodes in the order of a depth-first walk from the root, each node's subtrees after it
// in child order. Each subtree's place follows from the counts of the subtrees before it, so the
// large ones are filled as tasks, into the same places.
struct Collapser {
  const BinaryNode* binary;
  const std::uint32_t* wide;
  WideNode* nodes;

  static constexpr std::uint32_t kTaskNodes = 256;

  static void setEmpty(WideNode& w, int c) {
    for (int a = 0; a < 3; ++a) {
      w.lo[a][c] = INFINITY;
      w.hi[a][c] = -INFINITY;
    }
    w.child[c] = 0;
    w.count[c] = 0;
  }

  // The wide node over binary node b at `index`, and its subtrees from index + 1 on.
  void collapse(std::uint32_t b, std::uint32_t index, bool tasks) {
    std::uint32_t kids[4];
    const int n = wideChildren(binary, b, kids);
    WideNode& w = nodes[index];
    std::uint32_t next = index + 1;
    for (int c = 0; c < 4; ++c) {
      if (c >= n) {
        setEmpty(w, c);
        continue;
      }
      const BinaryNode& k = binary[kids[c]];
      std::uint32_t child = k.index;
      if (k.count == 0) {
        child = next;
        next += wide[kids[c]];
      }
      for (int a = 0; a < 3; ++a) {
        w.lo[a][c] = k.box.lo[a];
        w.hi[a][c] = k.box.hi[a];
      }
      w.child[c] = child;
      w.count[c] = k.count;
    }
    // (a tree of one leaf has no count of wide nodes)
    if (tasks && binary[b].count == 0 && wide[b] > kTaskNodes) {
      TaskGroup group;
      for (int c = 0; c < n; ++c) {
        if (binary[kids[c]].count != 0) continue;
        const std::uint32_t kid = kids[c], at = w.child[c];
        if (wide[kid] > kTaskNodes)
          group.run([this, kid, at] { collapse(kid, at, true); });
        else
          collapse(kid, at, true);
      }
      group.wait();
    } else {
      for (int c = 0; c < n; ++c)
        if (binary[kids[c]].count == 0) collapse(kids[c], w.child[c], false);
    }
  }
};

}  // namespace

void Bvh::buildOver(Item* items, std::size_t count, int leafSize, const Box& box, const Box& centres) {
  // Slots for every node the tree can have, left unwritten until the build writes them, on all
  // threads
  std::unique_ptr<BinaryNode[]> binary(new BinaryNode[2 * count - 1]);
  std::unique_ptr<std::uint32_t[]> wide(new std::uint32_t[2 * count - 1]);
  const bool tasks = true;
  Builder builder{items, binary.get(), wide.get(), leafSize};
  builder.build(0, 0, count, 0, tasks, Bounds{box, centres});
  // One wide node for a tree of one leaf
  nodes_.resize( binary[0].count > 0 ? 1 : wide[0]);
  Collapser collapser{binary.get(), wide.get(), nodes_.data()};
  collapser.collapse(0, 0, tasks);
  order_.resize(count);
  parallelFor(tbb::blocked_range<std::size_t>(0, count, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) order_[i] = items[i].id;
  });
}

}  // namespace launcher
