#include "launcher/accel/PolygonReach.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "launcher/Constants.h"
#include "launcher/Globals.h"
#include "launcher/util/Invariant.h"

namespace launcher {

namespace {

// The most ways of reaching the last projection followed one by one.
constexpr std::size_t kMaxReachPaths = 4096;

constexpr int kProjections[3][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}};

// ---- Regions as boxes with infinite bounds --------------------------------------------------------

Box everything() {
  Box b;
  for (int a = 0; a < 3; ++a) {
    b.lo[a] = -INFINITY;
    b.hi[a] = INFINITY;
  }
  return b;
}

double outwardLow(double v) { return v - kBoundRoom * std::fabs(v) - 1e-300; }
double outwardHigh(double v) { return v + kBoundRoom * std::fabs(v) + 1e-300; }

void narrow(Box& b, int a, double lo, double hi) {
  b.lo[a] = std::max(b.lo[a], outwardLow(lo));
  b.hi[a] = std::min(b.hi[a], outwardHigh(hi));
}

bool bounded(const Box& b, int a) { return std::isfinite(b.lo[a]) && std::isfinite(b.hi[a]); }

double magnitude(const Box& b) {
  double m = 0;
  for (int a = 0; a < 3; ++a) {
    if (std::isfinite(b.lo[a])) m = std::max(m, std::fabs(b.lo[a]));
    if (std::isfinite(b.hi[a])) m = std::max(m, std::fabs(b.hi[a]));
  }
  return m;
}

// Hit points lie on the plane within the rounding of their computation: each axis with a non-zero
// normal component follows from the other two.
void applyPlane(Box& b, const PolygonPlane& plane) {
  for (int a = 0; a < 3; ++a) {
    const double na = plane.normal[a];
    if (na == 0) continue;
    double lo = plane.d, hi = plane.d;  // d minus the other axes' share
    bool known = true;
    // The other two axes in increasing order
    for (int k = 0; k < 2 && known; ++k) {
      const int c = k == 0 ? (a == 0 ? 1 : 0) : (a == 2 ? 1 : 2);
      if (plane.normal[c] == 0) continue;
      known = bounded(b, c);
      if (!known) break;
      const double t0 = plane.normal[c] * b.lo[c], t1 = plane.normal[c] * b.hi[c];
      lo -= std::max(t0, t1);
      hi -= std::min(t0, t1);
    }
    if (!known) continue;
    const double tolerance =
        kPlaneRoom * (kNoEventDistance + std::max({magnitude(b), std::fabs(lo / na), std::fabs(hi / na)}));
    lo = (lo - tolerance) / na;
    hi = (hi + tolerance) / na;
    if (na < 0) std::swap(lo, hi);
    narrow(b, a, lo, hi);
  }
}

// Points where side k of a projection (I, J) can be found parallel to the segment to the far
// point f. With u = f[I] - a[I], v = f[J] - a[J], A = the side's extent along I as the count
// computes it and B its extent along J, the count's denominator A * v / u - B rounds to zero only
// where |A * v - B * u| <= eps * |u|.
struct Wedge {
  int I, J;
  double A, B, eps;
};

Wedge wedgeOf(const double* c, const double* d, int I, int J) {
  Wedge w{I, J, d[I] - c[I], d[J] - c[J], 0};
  w.eps = kParallelRoom * (std::fabs(w.B) + std::fabs(c[J]) + std::fabs(d[J])) + 1e-300;
  return w;
}

void applyWedge(Box& b, const Wedge& w, const Vector<double>& f) {
  const double fI = f[w.I], fJ = f[w.J];
  if (bounded(b, w.I)) {
    // v = (B * u +- eps * |u|) / A, extreme at the ends of the range of u and at 0
    const double u0 = fI - b.hi[w.I], u1 = fI - b.lo[w.I];
    double vlo = INFINITY, vhi = -INFINITY;
    for (double u : {u0, u1, std::clamp(0.0, u0, u1)})
      for (double s : {-1.0, 1.0}) {
        double v = (w.B * u + s * w.eps * std::fabs(u)) / w.A;
        vlo = std::min(vlo, v);
        vhi = std::max(vhi, v);
      }
    narrow(b, w.J, fJ - outwardHigh(vhi), fJ - outwardLow(vlo));
  }
  if (bounded(b, w.J) && std::fabs(w.B) > w.eps) {
    // u between A * v / (B - eps) and A * v / (B + eps), linear in v
    const double v0 = fJ - b.hi[w.J], v1 = fJ - b.lo[w.J];
    double ulo = INFINITY, uhi = -INFINITY;
    for (double v : {v0, v1})
      for (double s : {-1.0, 1.0}) {
        double u = w.A * v / (w.B + s * w.eps);
        ulo = std::min(ulo, u);
        uhi = std::max(uhi, u);
      }
    narrow(b, w.I, fI - outwardHigh(uhi), fI - outwardLow(ulo));
  }
}

// One way of reaching a later projection: a side's wedge, or the far point's first coordinate
// (where the count's segment has no extent along its first axis).
struct Failure {
  bool slab;
  Wedge wedge;  // when not a slab
  int axis;     // when a slab
};

// The failures that lead to a later projection, one for each projection before it (the last
// one alone once the paths are collapsed): at most two.
struct ReachPath {
  Failure failures[2];
  int count = 0;
  void add(const Failure& failure) {
    LAUNCHER_INVARIANT(count < 2);
    failures[count++] = failure;
  }
  const Failure* begin() const { return failures; }
  const Failure* end() const { return failures + count; }
};

enum class RegionResult { EMPTY, BOUNDED, UNBOUNDED };

void applyFailure(Box& b, const Failure& failure, const Vector<double>& f) {
  if (failure.slab)
    narrow(b, failure.axis, f[failure.axis], f[failure.axis]);
  else
    applyWedge(b, failure.wedge, f);
}

// The box of the points of `from` on the plane that satisfy every failure of `path`, into `out`
// (unless empty). A round applies the plane and then each failure in turn; `firstSteps`, where
// given, is the first round's box after its plane and the path's first `done` failures, as the
// caller made it once for the paths it tries from one box. A box found empty stays empty through
// the rest of its round (the steps only narrow it), so the region is empty at once.
RegionResult regionBox(const Box& from, const ReachPath& path, const PolygonPlane& plane, const Vector<double>& f,
                       Box* out = nullptr, const Box* firstSteps = nullptr, int done = 0) {
  Box b = from;
  for (int round = 0; round < 4; ++round) {
    const Box before = b;
    int k = 0;
    if (round == 0 && firstSteps) {
      b = *firstSteps;
      k = done;
    } else {
      applyPlane(b, plane);
    }
    if (b.empty()) return RegionResult::EMPTY;
    for (; k < path.count; ++k) {
      applyFailure(b, path.failures[k], f);
      if (b.empty()) return RegionResult::EMPTY;
    }
    // A round is a function of the box alone: one that left it as it was, to the bit, leaves the
    // rest of the rounds nothing to do.
    if (std::memcmp(&before, &b, sizeof b) == 0) break;
  }
  if (out) *out = b;
  for (int a = 0; a < 3; ++a)
    if (!bounded(b, a)) return RegionResult::UNBOUNDED;
  return RegionResult::BOUNDED;
}

bool sameFailure(const Failure& a, const Failure& b) {
  return a.slab == b.slab && a.axis == b.axis && a.wedge.I == b.wedge.I && a.wedge.J == b.wedge.J &&
         std::memcmp(&a.wedge.A, &b.wedge.A, sizeof a.wedge.A) == 0 &&
         std::memcmp(&a.wedge.B, &b.wedge.B, sizeof a.wedge.B) == 0 &&
         std::memcmp(&a.wedge.eps, &b.wedge.eps, sizeof a.wedge.eps) == 0;
}

// The first round's first steps from one box, shared by the paths tried from it: the plane, and a
// path's first failure, which the paths made one after the other from one shorter path share.
class FirstSteps {
 public:
  FirstSteps(const Box& from, const PolygonPlane& plane) {
    Box b = from;
    applyPlane(b, plane);
    planed_ = b;
  }

  // The box after the plane and the first `done` failures of `path` (its first one at most)
  const Box& of(const ReachPath& path, int done, const Vector<double>& f) {
    LAUNCHER_INVARIANT(done <= 1 && done <= path.count);
    if (done == 0) return planed_;
    if (!known_ || !sameFailure(first_, path.failures[0])) {
      first_ = path.failures[0];
      known_ = true;
      withFirst_ = planed_;
      if (!withFirst_.empty()) applyFailure(withFirst_, first_, f);
    }
    return withFirst_;
  }

 private:
  Box planed_, withFirst_;
  Failure first_{};
  bool known_ = false;
};

// The lists a classification works in, kept by each thread from polygon to polygon, so that no
// list is made and freed per polygon.
struct ClassifyScratch {
  std::vector<ReachPath> paths, prefixes, next;
  std::vector<Failure> failures;
};

}  // namespace

PolygonClass classifyPolygon(const std::vector<double>& p, const PolygonPlane& plane, const Vector<double>& f,
                             std::vector<Box>& boxes) {
  if (p.size() <= 8) return PolygonClass::FULL;  // warns on every test
  const std::size_t nv = p.size() / 3;
  double maxabs = 0;
  for (std::size_t i = 0; i < 3 * nv; ++i) {
    if (!std::isfinite(p[i])) return PolygonClass::FULL;
    maxabs = std::max(maxabs, std::fabs(p[i]));
  }
  /* degenerate first triple: the NaN normal never meets a ray, before any count */
  if (!std::isfinite(plane.normal.x) || !std::isfinite(plane.normal.y) || !std::isfinite(plane.normal.z) ||
      !std::isfinite(plane.d)) {
    return PolygonClass::NEVER_HIT;
  }
  /* an open outline can count an odd number of crossings anywhere */
  const std::size_t last = 3 * (nv - 1);
  if (!(p[0] == p[last] && p[1] == p[last + 1] && p[2] == p[last + 2])) return PolygonClass::FULL;

  // The ways in which the projections tried so far can all be unusable; one empty path at first.
  thread_local ClassifyScratch scratch;
  std::vector<ReachPath>& paths = scratch.paths;
  std::vector<ReachPath>& prefixes = scratch.prefixes;
  paths.assign(1, ReachPath());
  prefixes.clear();
  // This polygon's boxes, taken back if it turns out to need a test in full
  const std::size_t firstBox = boxes.size();
  bool anyUsable = false;
  for (int projection = 0; projection < 3; ++projection) {
    const int I = kProjections[projection][0], J = kProjections[projection][1];
    /* a side without extent in this projection makes it unusable at every point */
    bool unusable = false;
    for (std::size_t k = 1; k < nv && !unusable; ++k)
      unusable = p[3 * (k - 1) + I] == p[3 * k + I] && p[3 * (k - 1) + J] == p[3 * k + J];
    if (unusable) continue;
    anyUsable = true;

    // The outline, grown by the band within which the count's tolerance ignores corners: EPSILON
    // relative to the longest segment from the grown outline to the far point, with room for the
    // rounding of the coordinates.
    double i0 = INFINITY, i1 = -INFINITY, j0 = INFINITY, j1 = -INFINITY;
    for (std::size_t k = 0; k < nv; ++k) {
      i0 = std::min(i0, p[3 * k + I]);
      i1 = std::max(i1, p[3 * k + I]);
      j0 = std::min(j0, p[3 * k + J]);
      j1 = std::max(j1, p[3 * k + J]);
    }
    const double fI = f[I], fJ = f[J];
    double maxdist = 0;
    for (double ci : {i0, i1})
      for (double cj : {j0, j1}) maxdist = std::max(maxdist, std::hypot(fI - ci, fJ - cj));
    const double m = kBandRoom * EPSILON * (maxdist + 1) + kCoordinateRoom * (1 + maxabs);
    Box outline = everything();
    outline.lo[I] = i0 - m;
    outline.hi[I] = i1 + m;
    outline.lo[J] = j0 - m;
    outline.hi[J] = j1 + m;

    // The regions where this projection is reached and can count an odd number
    // After a collapse (below) the paths hold their last failure only; the points they lead to lie
    // in the box of what the dropped prefixes allow on this outline.
    Box start = outline;
    if (!prefixes.empty()) {
      start = Box();
      FirstSteps fromOutline(outline, plane);
      for (const ReachPath& prefix : prefixes) {
        Box region;
        const int done = std::min(prefix.count, 1);
        if (regionBox(outline, prefix, plane, f, &region, &fromOutline.of(prefix, done, f), done) !=
            RegionResult::EMPTY)
          start.grow(region);
      }
    }
    FirstSteps fromStart(start, plane);
    for (const ReachPath& path : paths) {
      Box box;
      if (start.empty()) break;
      const int done = std::min(path.count, 1);
      switch (regionBox(start, path, plane, f, &box, &fromStart.of(path, done, f), done)) {
        case RegionResult::EMPTY:
          break;
        case RegionResult::UNBOUNDED:
          /* the plane seen edge-on where the projection is reached */
          boxes.resize(firstBox);
          return PolygonClass::FULL;
        case RegionResult::BOUNDED: {
          /* the far point near or inside the outline: counts can flip anywhere */
          double gapI = std::max({outline.lo[I] - fI, 0.0, fI - outline.hi[I]});
          double gapJ = std::max({outline.lo[J] - fJ, 0.0, fJ - outline.hi[J]});
          if (std::hypot(gapI, gapJ) <= 2 * m + kFarPointRoom) {
            boxes.resize(firstBox);
            return PolygonClass::FULL;
          }
          boxes.push_back(box);
          break;
        }
      }
    }

    if (projection == 2) break;
    // Where this projection can be unusable too: the wedges of its sides (a side without extent
    // along I is never parallel to the segment: the denominator is then exactly its extent along
    // J), and the far point's coordinate along I.
    std::vector<Failure>& failures = scratch.failures;
    failures.clear();
    for (std::size_t k = 1; k < nv; ++k) {
      const double* c = &p[3 * (k - 1)];
      const double* d = &p[3 * k];
      if (c[I] == d[I]) continue;
      failures.push_back({false, wedgeOf(c, d, I, J), 0});
    }
    failures.push_back({true, Wedge{}, I});
    // Outlines of many sides would make too many paths: each then keeps only its last failure, and
    // the prefixes are kept apart to bound the next projection's regions as a whole.
    std::vector<ReachPath>& next = scratch.next;
    next.clear();
    const bool collapse = paths.size() * failures.size() > kMaxReachPaths;
    if (collapse)
      prefixes = paths;
    else
      prefixes.clear();
    const Box anywhere = everything();
    FirstSteps fromAnywhere(anywhere, plane);
    for (const ReachPath& path : paths) {
      const ReachPath shorter = collapse ? ReachPath() : path;
      const Box& steps = fromAnywhere.of(shorter, shorter.count, f);
      for (const Failure& failure : failures) {
        ReachPath longer = shorter;
        longer.add(failure);
        /* a path that meets the plane nowhere leads nowhere */
        if (regionBox(anywhere, longer, plane, f, nullptr, &steps, shorter.count) != RegionResult::EMPTY)
          next.push_back(longer);
      }
      if (collapse) break;
    }
    paths.swap(next);
  }
  if (!anyUsable) return PolygonClass::UNUSABLE;
  return PolygonClass::INDEXED;
}

}  // namespace launcher
