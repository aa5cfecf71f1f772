#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>


#include <emmintrin.h>
#include <xmmintrin.h>

#include "launcher/util/Threads.h"
#include "launcher/Vector.h"

namespace launcher {

// Axis-aligned box in double precision.
struct Box {
  double lo[3] = {INFINITY, INFINITY, INFINITY};
  double hi[3] = {-INFINITY, -INFINITY, -INFINITY};

  void grow(const double p[3]) {
    lo[0] = std::min(lo[0], p[0]);
    lo[1] = std::min(lo[1], p[1]);
    lo[2] = std::min(lo[2], p[2]);
    hi[0] = std::max(hi[0], p[0]);
    hi[1] = std::max(hi[1], p[1]);
    hi[2] = std::max(hi[2], p[2]);
  }
  void grow(const Box& b) {
    grow(b.lo);
    grow(b.hi);
  }
  // The least of `least` into the low corner and the greatest of `greatest` into the high one
  void grow(const double least[3], const double greatest[3]) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], least[a]);
      hi[a] = std::max(hi[a], greatest[a]);
    }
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

// The floats next to a finite float, without the library call.
inline float nextFloatUp(float f) {
  if (f == 0) return FLT_TRUE_MIN;
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  bits = f > 0 ? bits + 1 : bits - 1;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
inline float nextFloatDown(float f) { return -nextFloatUp(-f); }

// A ray prepared for box tests: origin and reciprocal direction in double precision, and their
// single-precision form for testing four boxes at once (`wide`). A direction component too small
// to invert gets a huge finite double reciprocal, so the double slab products never become NaN;
// one of zero gets the reciprocal 0, and the double test asks whether the origin lies in the slab.
//
// The single-precision test must never reject a box that the ray meets: each origin coordinate is
// rounded towards the side that makes the near slab bound smaller and, apart, towards the side
// that makes the far one larger; the rounding of the subtraction, of the reciprocal and of the
// product (three relative errors of 2^-24 each, four with the scaling below) is covered by a
// reciprocal 2^-20 smaller in magnitude for the near bounds and one 2^-20 larger for the far
// bounds (only positive bounds need it: the signs come out exact, and negative near bounds give
// way to 0, negative far bounds reject the box), and where a product underflows (2^-150 absolute)
// by room of 2^-100 in the comparison and in the parameter of entry. It holds
// where every origin coordinate is at most 1e30 in magnitude and every direction component is
// zero or between 1e-30 and 1e30 in magnitude, so that nothing but a product can overflow; other
// rays take the double test, widened in the same way for its own rounding.
struct BoxRay {
  double o[3];
  double inv[3];
  bool negative[3];  // the direction's sign bit: the near slab bound is the box's upper one
  bool wide;
  alignas(16) float oNear[3][4];  // each broadcast to four lanes
  alignas(16) float oFar[3][4];
  alignas(16) float invNear[3][4];
  alignas(16) float invFar[3][4];

  explicit BoxRay(const Vector<double>& origin, const Vector<double>& direction) {
    const double d[3] = {direction.x, direction.y, direction.z};
    o[0] = origin.x;
    o[1] = origin.y;
    o[2] = origin.z;
    wide = true;
    for (int a = 0; a < 3; ++a) {
      inv[a] = d[a] == 0 ? 0 : std::fabs(d[a]) > 1e-300 ? 1 / d[a] : std::copysign(1e300, d[a]);
      negative[a] = std::signbit(d[a]);
      const double m = std::fabs(d[a]);
      wide = wide && std::fabs(o[a]) <= 1e30 && (m == 0 || (m >= 1e-30 && m <= 1e30));
    }
    if (!wide) return;
    for (int a = 0; a < 3; ++a) {
      float down = static_cast<float>(o[a]), up = down;
      if (static_cast<double>(down) > o[a]) down = nextFloatDown(down);
      if (static_cast<double>(up) < o[a]) up = nextFloatUp(up);
      const float r = d[a] == 0 ? std::copysign(INFINITY, static_cast<float>(d[a])) : static_cast<float>(1 / d[a]);
      for (int lane = 0; lane < 4; ++lane) {
        // (lo - up) * inv is at most the true near bound for inv > 0, (hi - down) * inv for inv < 0
        oNear[a][lane] = negative[a] ? down : up;
        oFar[a][lane] = negative[a] ? up : down;
        invNear[a][lane] = r * (1 - 0x1p-20f);
        invFar[a][lane] = r * (1 + 0x1p-20f);
      }
    }
  }
};

// A box in single precision, rounded outwards, so that it holds the double box it stands for;
// half the size keeps more of a hierarchy in cache. Bounds beyond the floats become the largest
// float on their inner side and an infinity on their outer side.
struct NodeBox {
  float lo[3], hi[3];
  NodeBox() = default;
  explicit NodeBox(const Box& b) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = roundDown(b.lo[a]);
      hi[a] = roundUp(b.hi[a]);
    }
  }
  static float roundDown(double v) {
    if (v > FLT_MAX) return FLT_MAX;
    if (v < -FLT_MAX) return -INFINITY;
    float f = static_cast<float>(v);
    return static_cast<double>(f) > v ? nextFloatDown(f) : f;
  }
  static float roundUp(double v) {
    if (v > FLT_MAX) return INFINITY;
    if (v < -FLT_MAX) return -FLT_MAX;
    float f = static_cast<float>(v);
    return static_cast<double>(f) < v ? nextFloatUp(f) : f;
  }
};

// A node of four children, their boxes side by side per axis so that one ray is tested against all
// four at once. A child is an inner node (`count` 0: `child` is its index), a leaf (`count`
// entries of `order` from `child`) or an empty slot (an empty box, never met).
struct alignas(64) WideNode {
  float lo[3][4];
  float hi[3][4];
  std::uint32_t child[4];
  std::uint32_t count[4];
};

// Bounding-volume hierarchy of four-wide nodes, node 0 the root: a binary tree built by the
// surface-area heuristic, collapsed so that each node takes the four largest of its descendants.
class Bvh {
 public:
  // The binary builder makes leaves at this depth at the latest, so no path has more nodes; a
  // traversal holds at most three deferred children per node on its path, and the four of the
  // node it tests.
  static constexpr int kMaxDepth = 60;
  static constexpr int kStackSize = 3 * kMaxDepth + 4;

  // Builds over the boxes of the items; `order` then lists the items in leaf order. The build spreads over the
  // threads as tasks; the hierarchy is the same on any number of threads.
  void build(const std::vector<Box>& boxes, int leafSize = 4) {
    build(boxes.size(), [&boxes](std::size_t i) { return boxes[i]; }, leafSize);
  }
  // The same over `count` items whose boxes `boxOf(i)` gives, without a list of them.
  template <class BoxOf>
  void build(std::size_t count, const BoxOf& boxOf, int leafSize = 4);

  bool empty() const { return nodes_.empty(); }
  const std::vector<std::uint32_t>& order() const { return order_; }
  const std::vector<WideNode>& nodes() const { return nodes_; }
  // The heap that the hierarchy holds
  std::size_t heldBytes() const {
    return nodes_.capacity() * sizeof(WideNode) + order_.capacity() * sizeof(std::uint32_t);
  }

  // Visits the leaves whose boxes the ray meets at a parameter from 0 to `limit()`, nearer boxes
  // first; `limit` is asked again before every node and leaf so that a shrinking bound prunes the
  // rest. `leaf(first, count)` receives a range of `order()`.
  template <class Limit, class Leaf>
  void traverse(const BoxRay& ray, Limit limit, Leaf leaf) const {
    if (nodes_.empty()) return;
    // Deferred children, and at most the parameter at which the ray enters each
    std::uint32_t stackChild[kStackSize], stackCount[kStackSize];
    float stackNear[kStackSize];
    int top = 0;
    std::uint32_t node = 0;
    double lastLimit = NAN;  // and its float, rounded up: recomputed when the bound shrinks
    float limitf = INFINITY;
    for (;;) {
      const WideNode& n = nodes_[node];
      float tnear[4];
      const double lim = limit();
      int mask;
      if (ray.wide) {
        if (!(lim == lastLimit)) {
          lastLimit = lim;
          limitf = lim <= 1e30 ? NodeBox::roundUp(lim) : INFINITY;
        }
        mask = hitWide(n, ray, limitf, tnear);
      } else {
        mask = hitDouble(n, ray, lim, tnear);
      }
      // The children met, farthest first, so that the nearest comes off the stack next
      const int first = top;
      for (int c = 0; c < 4; ++c) {
        if (!(mask >> c & 1)) continue;
        int k = top++;
        for (; k > first && stackNear[k - 1] < tnear[c]; --k) {
          stackChild[k] = stackChild[k - 1];
          stackCount[k] = stackCount[k - 1];
          stackNear[k] = stackNear[k - 1];
        }
        stackChild[k] = n.child[c];
        stackCount[k] = n.count[c];
        stackNear[k] = tnear[c];
      }
      // Leaves come off in place; the next inner node is tested in the outer loop
      for (;;) {
        if (top == 0) return;
        --top;
        if (!(static_cast<double>(stackNear[top]) <= limit())) continue;
        if (stackCount[top] == 0) {
          node = stackChild[top];
          break;
        }
        leaf(stackChild[top], stackCount[top]);
      }
    }
  }

  // The children whose boxes the ray meets from 0 to `tmax`, as a mask, with a lower bound of the
  // parameter at which it enters each. Empty slots are never met: their near bound is +inf.
  // `tmax` is a float at least the bound.
  static int hitWide(const WideNode& n, const BoxRay& r, float tmax, float tnear[4]) {
    const float* lo = &n.lo[0][0];
    const float* hi = &n.hi[0][0];
    __m128 t0 = _mm_setzero_ps();
    __m128 t1 = _mm_set1_ps(tmax);
    for (int a = 0; a < 3; ++a) {
      const __m128 nearBound = _mm_load_ps((r.negative[a] ? hi : lo) + 4 * a);
      const __m128 farBound = _mm_load_ps((r.negative[a] ? lo : hi) + 4 * a);
      const __m128 tn = _mm_mul_ps(_mm_sub_ps(nearBound, _mm_load_ps(r.oNear[a])), _mm_load_ps(r.invNear[a]));
      const __m128 tf = _mm_mul_ps(_mm_sub_ps(farBound, _mm_load_ps(r.oFar[a])), _mm_load_ps(r.invFar[a]));
      // A NaN (zero times an infinite reciprocal: a ray in the slab's bounding plane) takes the
      // second operand, the bound so far
      t0 = _mm_max_ps(tn, t0);
      t1 = _mm_min_ps(tf, t1);
    }
    const __m128 room = _mm_set1_ps(0x1p-100f);
    t0 = _mm_sub_ps(t0, room);
    _mm_storeu_ps(tnear, t0);
    return _mm_movemask_ps(_mm_cmple_ps(t0, t1));
  }

  static int hitDouble(const WideNode& n, const BoxRay& r, double tmax, float tnear[4]) {
    int mask = 0;
    for (int c = 0; c < 4; ++c) {
      double t0 = 0, t1 = tmax;
      for (int a = 0; a < 3; ++a) {
        const double lo = n.lo[a][c], hi = n.hi[a][c];
        if (r.inv[a] == 0) {  // parallel to the slab: in it at every parameter or at none
          if (!(lo <= r.o[a] && r.o[a] <= hi)) t1 = -INFINITY;
          continue;
        }
        const double tn = ((r.negative[a] ? hi : lo) - r.o[a]) * r.inv[a];
        const double tf = ((r.negative[a] ? lo : hi) - r.o[a]) * r.inv[a];
        t0 = tn > t0 ? tn : t0;
        t1 = tf < t1 ? tf : t1;
      }
      // The subtraction, the reciprocal and the product round by 2^-53 each
      t0 = t0 * (1 - 0x1p-50) - 1e-300;
      t1 = t1 + std::fabs(t1) * 0x1p-50 + 1e-300;
      tnear[c] = NodeBox::roundDown(t0);
      if (t0 <= t1) mask |= 1 << c;
    }
    return mask;
  }

  // An item as the build holds it: its box, the box's centre and its index
  struct Item {
    Box box;
    double centre[3];
    std::uint32_t id;
  };

 private:
  void buildOver(Item* items, std::size_t count, int leafSize, const Box& box, const Box& centres);

  std::vector<WideNode> nodes_;
  std::vector<std::uint32_t> order_;
};

template <class BoxOf>
void Bvh::build(std::size_t count, const BoxOf& boxOf, int leafSize) {
  nodes_.clear();
  order_.clear();
  if (count == 0) return;
  // Made as tasks, in place (no list made first and then overwritten); the boxes of all items and
  // of their centres from those of pieces of the list, grown in list order: the same bounds as
  // grown item by item
  struct Free {
    void operator()(Item* p) const { ::operator delete(p, std::align_val_t(alignof(Item))); }
  };
  std::unique_ptr<Item, Free> room(
      static_cast<Item*>(::operator new(count * sizeof(Item), std::align_val_t(alignof(Item)))));
  Item* const items = room.get();
  constexpr std::size_t kPiece = 1024;
  const std::size_t pieces = (count + kPiece - 1) / kPiece;
  std::vector<Box> pieceBoxes(2 * pieces);
  parallelFor(std::size_t(0), pieces, [&](std::size_t c) {
    Box box, centres;
    for (std::size_t i = c * kPiece; i < std::min(count, (c + 1) * kPiece); ++i) {
      Item* it = new (&items[i]) Item{boxOf(i), {}, static_cast<std::uint32_t>(i)};
      for (int a = 0; a < 3; ++a) it->centre[a] = it->box.centre(a);
      box.grow(it->box);
      centres.grow(it->centre);
    }
    pieceBoxes[2 * c] = box;
    pieceBoxes[2 * c + 1] = centres;
  });
  // Least with least and greatest with greatest: a piece's box may be empty (of NaN items alone)
  Box box, centres;
  for (std::size_t c = 0; c < pieces; ++c) {
    box.grow(pieceBoxes[2 * c].lo, pieceBoxes[2 * c].hi);
    centres.grow(pieceBoxes[2 * c + 1].lo, pieceBoxes[2 * c + 1].hi);
  }
  buildOver(items, count, leafSize, box, centres);
}

}  // namespace launcher
