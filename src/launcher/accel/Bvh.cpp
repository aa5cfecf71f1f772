#include "launcher/accel/Bvh.h"

#include <numeric>

namespace launcher {

namespace {

// The binary tree before its collapse: an inner node's first child follows it directly and `index`
// names its second child; a leaf holds `count` items from `index`.
struct BinaryNode {
  NodeBox box;
  double area;
  std::uint32_t index = 0;
  std::uint32_t count = 0;
};

double areaOf(const NodeBox& b) {
  double e[3];
  for (int a = 0; a < 3; ++a) e[a] = static_cast<double>(b.hi[a]) - static_cast<double>(b.lo[a]);
  return e[0] * e[1] + e[1] * e[2] + e[2] * e[0];
}

struct BuildItem {
  Box box;
  double centre[3];
  std::uint32_t id;
};

constexpr int kBins = 32;

struct Builder {
  std::vector<BuildItem>& items;
  std::vector<BinaryNode>& nodes;
  int leafSize;

  std::uint32_t build(std::size_t begin, std::size_t end, int depth) {
    std::uint32_t nodeIndex = static_cast<std::uint32_t>(nodes.size());
    nodes.emplace_back();
    const std::size_t mid = node(nodes[nodeIndex], begin, end, depth);
    if (mid == begin) return nodeIndex;
    build(begin, mid, depth + 1);
    std::uint32_t second = build(mid, end, depth + 1);
    nodes[nodeIndex].index = second;
    return nodeIndex;
  }

  // The node over [begin, end): its box, and either its items as a leaf (returns `begin`) or the
  // partition point of its two children (the items partitioned there).
  std::size_t node(BinaryNode& out, std::size_t begin, std::size_t end, int depth) {
    Box box, centres;
    for (std::size_t i = begin; i < end; ++i) {
      box.grow(items[i].box);
      centres.grow(items[i].centre);
    }
    out.box = NodeBox(box);
    out.area = areaOf(out.box);
    const std::size_t count = end - begin;
    const std::size_t mid =
        count > static_cast<std::size_t>(leafSize) && depth < Bvh::kMaxDepth ? split(begin, end, centres) : begin;
    if (mid == begin || mid == end) {
      out.index = static_cast<std::uint32_t>(begin);
      out.count = static_cast<std::uint32_t>(count);
      return begin;
    }
    return mid;
  }

  // The tree over [begin, end) as `build` lays it out (a node, its first subtree, its second), its
  // inner nodes' second-child indices counted from its own root. Subtrees of many items are built
  // as OpenMP tasks when a team runs the caller, each into a list of its own, and then joined: the
  // same nodes in the same order as one thread makes them.
  std::vector<BinaryNode> buildTasks(std::size_t begin, std::size_t end, int depth) {
    std::vector<BinaryNode> tree;
    if (end - begin <= kTaskItems) {
      tree.reserve(2 * (end - begin));
      Builder serial{items, tree, leafSize};
      serial.build(begin, end, depth);
      return tree;
    }
    BinaryNode root;
    const std::size_t mid = node(root, begin, end, depth);
    tree.push_back(root);
    if (mid == begin) return tree;
    std::vector<BinaryNode> first, second;
#pragma omp task shared(first) firstprivate(begin, mid, depth)
    first = buildTasks(begin, mid, depth + 1);
    second = buildTasks(mid, end, depth + 1);
#pragma omp taskwait
    tree.reserve(1 + first.size() + second.size());
    append(tree, first);
    tree[0].index = static_cast<std::uint32_t>(tree.size());
    append(tree, second);
    return tree;
  }

  // Appends a subtree, its second-child indices moved by where it now starts (a leaf's index names
  // items, which stay where they are).
  static void append(std::vector<BinaryNode>& tree, const std::vector<BinaryNode>& subtree) {
    const std::uint32_t offset = static_cast<std::uint32_t>(tree.size());
    for (BinaryNode n : subtree) {
      if (n.count == 0) n.index += offset;
      tree.push_back(n);
    }
  }

  static constexpr std::size_t kTaskItems = 2048;

  // Partition point by the binned surface-area heuristic over the widest centre axis; `begin`
  // when a leaf is cheaper.
  std::size_t split(std::size_t begin, std::size_t end, const Box& centres) {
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
      return begin + (end - begin) / 2;
    }
    Box binBox[kBins];
    std::size_t binCount[kBins] = {};
    double scale = kBins / extent;
    // Clamped before the conversion: near the largest doubles the offset or the scale overflows,
    // and an infinity times zero is NaN, which has no int.
    auto binOf = [&](const BuildItem& it) {
      double t = (it.centre[axis] - centres.lo[axis]) * scale;
      if (!(t > 0)) return 0;
      return t < kBins ? static_cast<int>(t) : kBins - 1;
    };
    for (std::size_t i = begin; i < end; ++i) {
      int b = binOf(items[i]);
      binBox[b].grow(items[i].box);
      ++binCount[b];
    }
    double leftArea[kBins], rightArea[kBins];
    std::size_t leftCount[kBins], rightCount[kBins];
    Box acc;
    std::size_t n = 0;
    for (int b = 0; b < kBins; ++b) {
      if (binCount[b]) acc.grow(binBox[b]);
      n += binCount[b];
      leftArea[b] = acc.empty() ? 0 : acc.area();
      leftCount[b] = n;
    }
    acc = Box();
    n = 0;
    for (int b = kBins - 1; b >= 0; --b) {
      if (binCount[b]) acc.grow(binBox[b]);
      n += binCount[b];
      rightArea[b] = acc.empty() ? 0 : acc.area();
      rightCount[b] = n;
    }
    double best = INFINITY;
    int bestBin = -1;
    for (int b = 0; b + 1 < kBins; ++b) {
      if (leftCount[b] == 0 || rightCount[b + 1] == 0) continue;
      double cost = leftArea[b] * leftCount[b] + rightArea[b + 1] * rightCount[b + 1];
      if (cost < best) {
        best = cost;
        bestBin = b;
      }
    }
    if (bestBin < 0) return begin + (end - begin) / 2;
    auto it = std::partition(items.begin() + begin, items.begin() + end,
                             [&](const BuildItem& item) { return binOf(item) <= bestBin; });
    return static_cast<std::size_t>(it - items.begin());
  }
};

// Each wide node takes the children of a binary inner node and splits the largest inner one among
// them (by surface area) until it has four.
struct Collapser {
  const std::vector<BinaryNode>& binary;
  std::vector<WideNode>& nodes;

  void setEmpty(WideNode& w, int c) {
    for (int a = 0; a < 3; ++a) {
      w.lo[a][c] = INFINITY;
      w.hi[a][c] = -INFINITY;
    }
    w.child[c] = 0;
    w.count[c] = 0;
  }

  std::uint32_t collapse(std::uint32_t b) {
    std::uint32_t kids[4];
    int n = 0;
    if (binary[b].count > 0) {
      kids[n++] = b;  // the whole tree is one leaf
    } else {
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
    }
    const std::uint32_t index = static_cast<std::uint32_t>(nodes.size());
    nodes.emplace_back();
    for (int c = 0; c < 4; ++c) {
      if (c >= n) {
        setEmpty(nodes[index], c);
        continue;
      }
      const BinaryNode& k = binary[kids[c]];
      std::uint32_t child = k.index, count = k.count;
      if (count == 0) child = collapse(kids[c]);
      WideNode& w = nodes[index];  // after the recursion, which may move the list
      for (int a = 0; a < 3; ++a) {
        w.lo[a][c] = k.box.lo[a];
        w.hi[a][c] = k.box.hi[a];
      }
      w.child[c] = child;
      w.count[c] = count;
    }
    return index;
  }
};

}  // namespace

void Bvh::build(const std::vector<Box>& boxes, int leafSize) {
  nodes_.clear();
  order_.clear();
  if (boxes.empty()) return;
  // Made on all cores when a team runs the caller
  std::vector<BuildItem> items(boxes.size());
#pragma omp taskloop grainsize(1024) shared(items, boxes)
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    BuildItem& it = items[i];
    it.box = boxes[i];
    for (int a = 0; a < 3; ++a) it.centre[a] = boxes[i].centre(a);
    it.id = static_cast<std::uint32_t>(i);
  }
  std::vector<BinaryNode> binary;
  Builder builder{items, binary, leafSize};
  binary = builder.buildTasks(0, items.size(), 0);
  Collapser collapser{binary, nodes_};
  collapser.collapse(0);
  order_.resize(items.size());
#pragma omp taskloop grainsize(4096) shared(items)
  for (std::size_t i = 0; i < items.size(); ++i) order_[i] = items[i].id;
}

}  // namespace launcher
