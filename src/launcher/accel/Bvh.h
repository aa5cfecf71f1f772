#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "launcher/Vector.h"

namespace launcher {

// Axis-aligned box in double precision.
struct Box {
  double lo[3] = {INFINITY, INFINITY, INFINITY};
  double hi[3] = {-INFINITY, -INFINITY, -INFINITY};

  void grow(const double p[3]) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
  }
  void grow(const Box& b) {
    grow(b.lo);
    grow(b.hi);
  }
  void widen(double r) {
    for (int a = 0; a < 3; ++a) {
      lo[a] -= r;
      hi[a] += r;
    }
  }
  bool empty() const { return !(lo[0] <= hi[0] && lo[1] <= hi[1] && lo[2] <= hi[2]); }
  double centre(int a) const { return 0.5 * lo[a] + 0.5 * hi[a]; }  // no overflow near the largest doubles
  double area() const {
    double e0 = hi[0] - lo[0], e1 = hi[1] - lo[1], e2 = hi[2] - lo[2];
    return e0 * e1 + e1 * e2 + e2 * e0;
  }
};

// A ray prepared for box tests: origin and reciprocal direction. A direction component of zero
// (or too small to invert) gets a huge finite reciprocal, so the slab products never become NaN.
struct BoxRay {
  double o[3];
  double inv[3];
  explicit BoxRay(const Vector<double>& origin, const Vector<double>& direction) {
    const double d[3] = {direction.x, direction.y, direction.z};
    o[0] = origin.x;
    o[1] = origin.y;
    o[2] = origin.z;
    for (int a = 0; a < 3; ++a) inv[a] = std::fabs(d[a]) > 1e-300 ? 1 / d[a] : std::copysign(1e300, d[a]);
  }
};

// A box in single precision, rounded outwards, so that it holds the double box it stands for;
// half the size keeps more of a hierarchy in cache.
struct NodeBox {
  float lo[3], hi[3];
  NodeBox() = default;
  explicit NodeBox(const Box& b) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = static_cast<float>(b.lo[a]);
      if (static_cast<double>(lo[a]) > b.lo[a]) lo[a] = std::nextafter(lo[a], -INFINITY);
      hi[a] = static_cast<float>(b.hi[a]);
      if (static_cast<double>(hi[a]) < b.hi[a]) hi[a] = std::nextafter(hi[a], INFINITY);
    }
  }
};

// Flattened bounding-volume hierarchy: node 0 is the root, an inner node's first child follows it
// directly and `index` names its second child; a leaf holds `count` entries of `order` from `index`.
struct BvhNode {
  NodeBox box;
  std::uint32_t index = 0;
  std::uint32_t count = 0;
};

class Bvh {
 public:
  // The builder makes leaves at this depth at the latest; a traversal holds at most one deferred
  // child per level on its stack.
  static constexpr int kMaxDepth = 60;
  static constexpr int kStackSize = 64;
  static_assert(kMaxDepth <= kStackSize, "the traversal stack holds a deferred child per level");

  // Builds over the boxes of the items (binned surface-area heuristic); `order` then lists the items
  // in leaf order.
  void build(const std::vector<Box>& boxes, int leafSize = 4);

  bool empty() const { return nodes_.empty(); }
  const std::vector<std::uint32_t>& order() const { return order_; }

  // Visits the leaves whose boxes the ray meets at a parameter from 0 to `limit()`, nearer nodes
  // first; `limit` is asked again before every node so that a shrinking bound prunes the rest.
  // `leaf(first, count)` receives a range of `order()`.
  template <class Limit, class Leaf>
  void traverse(const BoxRay& ray, Limit limit, Leaf leaf) const {
    if (nodes_.empty()) return;
    std::uint32_t stack[kStackSize];
    double stackNear[kStackSize];
    int top = 0;
    std::uint32_t node = 0;
    double tnear;
    if (!hit(nodes_[0].box, ray, limit(), tnear)) return;
    for (;;) {
      const BvhNode& n = nodes_[node];
      if (n.count > 0) {
        leaf(n.index, n.count);
      } else {
        std::uint32_t a = node + 1, b = n.index;
        double ta, tb;
        double lim = limit();
        bool ha = hit(nodes_[a].box, ray, lim, ta);
        bool hb = hit(nodes_[b].box, ray, lim, tb);
        if (ha && hb) {
          if (tb < ta) {
            std::swap(a, b);
            std::swap(ta, tb);
          }
          stack[top] = b;
          stackNear[top] = tb;
          ++top;
          node = a;
          continue;
        }
        if (ha || hb) {
          node = ha ? a : b;
          continue;
        }
      }
      // Next node from the stack that still lies within the bound
      for (;;) {
        if (top == 0) return;
        --top;
        if (stackNear[top] <= limit()) break;
      }
      node = stack[top];
    }
  }

  static bool hit(const NodeBox& b, const BoxRay& r, double tmax, double& tnear) {
    double t0 = 0, t1 = tmax;
    for (int a = 0; a < 3; ++a) {
      double ta = (static_cast<double>(b.lo[a]) - r.o[a]) * r.inv[a];
      double tb = (static_cast<double>(b.hi[a]) - r.o[a]) * r.inv[a];
      if (ta > tb) std::swap(ta, tb);
      t0 = ta > t0 ? ta : t0;
      t1 = tb < t1 ? tb : t1;
    }
    tnear = t0;
    return t0 <= t1;
  }

 private:
  std::vector<BvhNode> nodes_;
  std::vector<std::uint32_t> order_;
};

}  // namespace launcher
