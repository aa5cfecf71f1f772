#include "launcher/accel/ReceptionIndex.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <thread>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>

#include "launcher/Globals.h"
#include "launcher/util/Invariant.h"
#include "launcher/Launcher.h"
#include "launcher/util/Progress.h"
#include "launcher/RayReception.h"
#include "launcher/util/Threads.h"
#include "launcher/accel/Bvh.h"

namespace launcher {

namespace {

// The widening beyond RECEIVE_THRESHOLD: relative to the magnitude of the coordinates involved
// plus an absolute part. The reception test rounds by a few units of 1e-16 of that magnitude, so
// the margin is far above rounding and far below any capture distance worth simulating.
constexpr double kRelativeMargin = 1e-9;
constexpr double kAbsoluteMargin = 1e-9;
// Coordinates or capture distances beyond this could overflow the bounds arithmetic; such rays are
// tested by every receiver instead.
constexpr double kLargestValue = 1e100;
// A direction shorter than this has lost precision in its squared length (subnormal range), so its
// unit direction is no trustworthy basis for bounds.
constexpr double kShortestDirection = 1e-100;
// The grid aims at about four receivers per cell (fewer entries per ray, hardly more candidates
// per receiver than with one), with cells no smaller than the capture distance (smaller cells
// multiply the entries of every ray without thinning the candidates much).
constexpr double kReceiversPerCell = 4;
constexpr int kMaxCellsPerAxis = 4096;
constexpr double kMaxCells = 1 << 22;

double maxAbs(const Vector<double>& v) { return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}); }

bool inRange(const Vector<double>& receiver, const Vector<double>& transmitter) {
  return withinRange(receiver, transmitter);
}

// Clips the line a + t d to the box, narrowing [t0, t1]; false when nothing of it is left.
bool clipToBox(const double a[3], const double d[3], const Box& box, double& t0, double& t1) {
  for (int k = 0; k < 3; ++k) {
    if (d[k] == 0) {
      if (a[k] < box.lo[k] || a[k] > box.hi[k]) return false;
      continue;
    }
    double ta = (box.lo[k] - a[k]) / d[k];
    double tb = (box.hi[k] - a[k]) / d[k];
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
    if (t0 > t1) return false;
  }
  return true;
}

// What of a ray can come near the receivers.
enum class Reach { NEVER, ALWAYS, SEGMENT };

// For a SEGMENT: the stretch [a, b] of the ray that can reach a receiver of `box`, and the radius
// `reach` around it within which a receiver can receive it.
Reach reachOf(const Ray& ray, const Box& box, double boxScale, double a[3], double b[3], double& reach) {
  if (ray.status == RAY_ACTIVE) return Reach::NEVER;
  const Vector<double>& o = ray.origin;
  const Vector<double>& d = ray.direction;
  /* zero direction: the unit direction is 0/0, every comparison of the test fails */
  if (d.x == 0 && d.y == 0 && d.z == 0) return Reach::NEVER;
  if (!isFinite(o) || !isFinite(d) || maxAbs(o) > kLargestValue || maxAbs(d) > kLargestValue) return Reach::ALWAYS;
  Vector<double> unit = d;
  double length = unit.length();
  if (!(length >= kShortestDirection)) return Reach::ALWAYS;

  reach = RECEIVE_THRESHOLD + (kRelativeMargin * (maxAbs(o) + maxAbs(d) + boxScale) + kAbsoluteMargin);
  a[0] = o.x, a[1] = o.y, a[2] = o.z;
  if (ray.status != RAY_ESCAPED) {
    /* traced: the segment to the event point */
    b[0] = o.x + d.x, b[1] = o.y + d.y, b[2] = o.z + d.z;
    return Reach::SEGMENT;
  }
  /* escaped: the half-line, clipped to the receivers' bounds grown by the reach */
  unit = unit / length;
  double u[3] = {unit.x, unit.y, unit.z};
  Box grown = box;
  grown.widen(reach);
  double t0 = 0, t1 = std::numeric_limits<double>::infinity();
  if (!clipToBox(a, u, grown, t0, t1)) return Reach::NEVER;
  for (int k = 0; k < 3; ++k) {
    double start = a[k];
    a[k] = start + u[k] * t0;
    b[k] = start + u[k] * t1;
  }
  return Reach::SEGMENT;
}

// The receivers the index will be asked for: finite and within range of the transmitter.
struct ReceiverBounds {
  Box box;  // their bounds
  std::size_t count = 0;
  double scale = 0;  // the largest magnitude of the bounds' coordinates
};

ReceiverBounds receiverBounds(const std::vector<Vector<double>>& receivers, const Vector<double>& transmitter) {
  ReceiverBounds bounds;
  for (const Vector<double>& p : receivers) {
    if (!isFinite(p) || !inRange(p, transmitter)) continue;
    const double c[3] = {p.x, p.y, p.z};
    bounds.box.grow(c);
    ++bounds.count;
  }
  for (int k = 0; k < 3; ++k)
    bounds.scale = std::max({bounds.scale, std::fabs(bounds.box.lo[k]), std::fabs(bounds.box.hi[k])});
  return bounds;
}

// The grid over the bounds of `count` receivers: the smallest cell size that keeps the cell count
// at the target, and no smaller than the capture distance.
ReceiverGrid gridOver(const Box& box, std::size_t count) {
  double extent[3];
  double largest = 0;
  for (int k = 0; k < 3; ++k) largest = std::max(largest, extent[k] = box.hi[k] - box.lo[k]);
  double target = std::min(kMaxCells, std::max(1.0, count / kReceiversPerCell));
  auto cellsFor = [&extent](double size) {
    double cells = 1;
    for (int k = 0; k < 3; ++k) cells *= std::max(1.0, std::min<double>(kMaxCellsPerAxis, std::ceil(extent[k] / size)));
    return cells;
  };
  double size = largest;
  if (largest > 0) {
    double small = largest / kMaxCellsPerAxis, big = largest;
    for (int i = 0; i < 64; ++i) {
      double mid = std::sqrt(small * big);
      if (cellsFor(mid) > target)
        small = mid;
      else
        big = mid;
    }
    size = std::max(big, RECEIVE_THRESHOLD);
  }
  ReceiverGrid grid;
  for (int k = 0; k < 3; ++k) {
    grid.lo[k] = box.lo[k];
    grid.dims[k] =
        extent[k] > 0 ? static_cast<int>(std::max(1.0, std::min<double>(kMaxCellsPerAxis, std::ceil(extent[k] / size))))
                      : 1;
    grid.inv[k] = extent[k] > 0 ? grid.dims[k] / extent[k] : 0;
    /* an extent too small for its inverse: one cell on that axis */
    if (!std::isfinite(grid.inv[k])) grid.dims[k] = 1, grid.inv[k] = 0;
    grid.cellSize[k] = extent[k] / grid.dims[k];
  }
  return grid;
}

// The cells of the grid that a ray can reach.
class CellVisitor {
 public:
  CellVisitor(const std::vector<Ray>& rays, const ReceiverGrid& grid, const ReceiverBounds& bounds)
      : rays_(rays),
        grid_(grid),
        bounds_(bounds),
        // The cell boundaries as the point lookup draws them, up to rounding
        cellSlack_(kRelativeMargin * bounds.scale + kAbsoluteMargin) {}

  // Calls f(cell) for every cell that ray `rayi` can reach; ALWAYS for a ray that no cell bounds
  // (every receiver tests it). The same ray gives the same cells every time.
  template <typename F>
  Reach visit(int rayi, F f) const {
    const Box& box = bounds_.box;
    double a[3], b[3], reach;
    const Reach kind = reachOf(rays_[rayi], box, bounds_.scale, a, b, reach);
    if (kind != Reach::SEGMENT) return kind;
    int first[3], last[3];
    for (int k = 0; k < 3; ++k) {
      double segLo = std::min(a[k], b[k]) - reach, segHi = std::max(a[k], b[k]) + reach;
      if (segHi < box.lo[k] || segLo > box.hi[k]) return Reach::NEVER;
      first[k] = grid_.axisCell(segLo, k);
      last[k] = grid_.axisCell(segHi, k);
    }
    const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double widen = reach + cellSlack_;
    // The segment's clip to a cell box widened by `widen`, as clipToBox makes it: the parameter
    // range that each axis's slab leaves, intersected over the axes. Intersecting is exact, so
    // each row's and layer's slab is clipped once for all the cells in it.
    auto slab = [&](int k, int at, double& t0, double& t1) {
      const double lo = grid_.lo[k] + at * grid_.cellSize[k] - widen;
      const double hi = grid_.lo[k] + (at + 1) * grid_.cellSize[k] + widen;
      if (d[k] == 0) return !(a[k] < lo || a[k] > hi);
      double ta = (lo - a[k]) / d[k];
      double tb = (hi - a[k]) / d[k];
      if (ta > tb) std::swap(ta, tb);
      t0 = std::max(t0, ta);
      t1 = std::min(t1, tb);
      return !(t0 > t1);
    };
    for (int z = first[2]; z <= last[2]; ++z) {
      double z0 = 0, z1 = 1;
      if (!slab(2, z, z0, z1)) continue;
      for (int y = first[1]; y <= last[1]; ++y) {
        double y0 = z0, y1 = z1;
        if (!slab(1, y, y0, y1)) continue;
        for (int x = first[0]; x <= last[0]; ++x) {
          double x0 = y0, x1 = y1;
          if (slab(0, x, x0, x1)) f(static_cast<std::uint32_t>((z * grid_.dims[1] + y) * grid_.dims[0] + x));
        }
      }
    }
    return Reach::SEGMENT;
  }

 private:
  const std::vector<Ray>& rays_;
  const ReceiverGrid& grid_;
  const ReceiverBounds& bounds_;
  const double cellSlack_;
};

// Rays per piece of work of the passes over the rays.
constexpr long kRaysPerTask = 2048;

// A thread's entries of recent cells, held back so that the shared per-cell counters (which
// threads meet most in the few cells near the transmitter) are updated once per batch, and a
// cell's entries go into its range in runs rather than one by one. Direct-mapped by cell.
class CellBatches {
 public:
  static constexpr std::size_t kSlots = 256;
  static constexpr std::uint32_t kBatch = 32;

  // `cellRays` null: counts only
  CellBatches(std::atomic<std::uint32_t>* filled, const std::size_t* cellStart, int* cellRays)
      : filled_(filled), cellStart_(cellStart), cellRays_(cellRays), slots_(kSlots) {}
  ~CellBatches() {
    for (Slot& s : slots_) flush(s);
  }
  CellBatches(const CellBatches&) = delete;
  CellBatches& operator=(const CellBatches&) = delete;

  void add(std::uint32_t cell, int rayi) {
    Slot& s = slots_[cell % kSlots];
    if (s.cell != cell) {
      flush(s);
      s.cell = cell;
    }
    s.rays[s.count++] = rayi;
    if (s.count == kBatch) flush(s);
  }

 private:
  struct Slot {
    std::uint32_t cell = 0;
    std::uint32_t count = 0;
    int rays[kBatch];
  };
  void flush(Slot& s) {
    if (s.count == 0) return;
    const std::uint32_t before = filled_[s.cell].fetch_add(s.count, std::memory_order_relaxed);
    if (cellRays_) std::copy(s.rays, s.rays + s.count, cellRays_ + cellStart_[s.cell] + before);
    s.count = 0;
  }
  std::atomic<std::uint32_t>* filled_;
  const std::size_t* cellStart_;
  int* cellRays_;
  std::vector<Slot> slots_;
};

// The entries sorted by cell, built without a list of entries (which would hold two numbers per
// entry on top of the result, and grow by doubling on every thread): a first pass over the rays
// counts each cell's entries, a second one visits the rays again and puts each entry straight
// into its cell's range of `cellRays`. On several threads the entries of a cell arrive in any
// order, so each cell's range is then sorted: within a cell the rays come in increasing index,
// whatever the number of threads. The rays of no cell go to `always`, in increasing index.
void fillCells(const CellVisitor& visitor, std::size_t rayCount, std::size_t cells, std::vector<std::size_t>& cellStart,
               std::vector<int>& cellRays, std::vector<int>& always) {
  const int count = static_cast<int>(rayCount);
  const tbb::blocked_range<int> rays(0, count, kRaysPerTask);
  // A cell holds each ray at most once, and ray indices fit an int
  std::unique_ptr<std::atomic<std::uint32_t>[]> filled(new std::atomic<std::uint32_t>[cells]());
  tbb::enumerable_thread_specific<std::vector<int>> alwaysOf;
  {
    // Each thread's batches, flushed when they go
    tbb::enumerable_thread_specific<CellBatches> counts(filled.get(), nullptr, nullptr);
    parallelFor(rays, [&](const tbb::blocked_range<int>& r) {
      CellBatches& mine = counts.local();
      std::vector<int>& alwaysMine = alwaysOf.local();
      for (int rayi = r.begin(); rayi < r.end(); ++rayi) {
        Reach kind = visitor.visit(rayi, [&mine, rayi](std::uint32_t c) { mine.add(c, rayi); });
        if (kind == Reach::ALWAYS) alwaysMine.push_back(rayi);
      }
    });
  }
  cellStart.assign(cells + 1, 0);
  std::size_t at = 0;
  for (std::size_t c = 0; c < cells; ++c) {
    cellStart[c] = at;
    at += filled[c].load(std::memory_order_relaxed);
    filled[c].store(0, std::memory_order_relaxed);
  }
  cellStart[cells] = at;
  cellRays.resize(at);
  {
    tbb::enumerable_thread_specific<CellBatches> batches(filled.get(), cellStart.data(), cellRays.data());
    parallelFor(rays, [&](const tbb::blocked_range<int>& r) {
      CellBatches& mine = batches.local();
      for (int rayi = r.begin(); rayi < r.end(); ++rayi)
        visitor.visit(rayi, [&mine, rayi](std::uint32_t c) { mine.add(c, rayi); });
    });
  }
  // The same cells as in the counting pass, so every range is filled exactly
  parallelFor(tbb::blocked_range<std::size_t>(0, cells, 256), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t c = r.begin(); c < r.end(); ++c) {
      LAUNCHER_INVARIANT(cellStart[c] + filled[c].load(std::memory_order_relaxed) == cellStart[c + 1]);
      int* first = cellRays.data() + cellStart[c];
      int* last = cellRays.data() + cellStart[c + 1];
      if (!std::is_sorted(first, last)) std::sort(first, last);
    }
  });
  for (const std::vector<int>& a : alwaysOf) always.insert(always.end(), a.begin(), a.end());
  std::sort(always.begin(), always.end());
}

}  // namespace

int ReceiverGrid::axisCell(double v, int axis) const {
  // Monotone in v, so a point inside a ray's bounds maps into the cell range of those bounds.
  double c = std::floor((v - lo[axis]) * inv[axis]);
  c = std::min(std::max(c, 0.0), static_cast<double>(dims[axis] - 1));
  return static_cast<int>(c);
}

int ReceiverGrid::cellOf(const Vector<double>& p) const {
  return (axisCell(p.z, 2) * dims[1] + axisCell(p.y, 1)) * dims[0] + axisCell(p.x, 0);
}

ReceptionIndex::ReceptionIndex(const std::vector<Ray>& rays, const std::vector<Vector<double>>& receivers,
                               const Vector<double>& transmitter, double parallelWork) {
  /* the distance from the line is at least 0 (or NaN): nothing can be received */
  if (!(RECEIVE_THRESHOLD > 0)) return;
  if (!(RECEIVE_THRESHOLD < kLargestValue)) {
    usable_ = false;
    return;
  }
  const ReceiverBounds bounds = receiverBounds(receivers, transmitter);
  if (bounds.count == 0) return;
  if (bounds.scale > kLargestValue) {
    usable_ = false;
    return;
  }
  grid_ = gridOver(bounds.box, bounds.count);
  empty_ = false;

  threadCount();
  runAloneIf(rays.size() < parallelWork, [&] {
    fillCells(CellVisitor(rays, grid_, bounds), rays.size(), grid_.cellCount(), cellStart_, cellRays_, alwaysTested_);
  });
}

void findReceivedRays(const ReceptionIndex& index, const std::vector<Ray>& rays, const Vector<double>& receiver,
                      ReceptionScratch& scratch) {
  scratch.received.clear();
  scratch.distances.clear();
  auto test = [&](int rayi) {
    double td = 0;
    if (receivesRay(rays[rayi], receiver, td)) {
      scratch.received.push_back(rayi);
      scratch.distances.push_back(td);
    }
  };
  if (index.usable() && isFinite(receiver)) {
    index.forEachCandidate(receiver, test);
  } else {
    for (int rayi = 0; rayi < static_cast<int>(rays.size()); ++rayi) test(rayi);
  }
}

double receivedValue(const ReceptionIndex& index, const std::vector<Ray>& rays, const Vector<double>& receiver,
                     const Vector<double>& transmitter, ReceptionScratch& scratch) {
  /* out of range */
  if (!inRange(receiver, transmitter)) return 0;
  findReceivedRays(index, rays, receiver, scratch);

  // Count those without a received ancestor
  ReceivedSum sum;
  forEachCounted(rays, scratch.received,
                 [&](std::size_t k) { sum.add(rays[scratch.received[k]], scratch.distances[k]); });
  return sum.value();
}

std::vector<double> evaluateReceiversIndexed(const std::vector<Vector<double>>& points, const std::vector<Ray>& rays,
                                             const Vector<double>& transmitter, double parallelWork) {
  // The ray-index guard of the plain evaluation, met at the first receiver within range
  for (const Vector<double>& p : points) {
    if (inRange(p, transmitter)) {
      if (!rays.empty()) guardRayIndex(rays.size() - 1);
      break;
    }
  }

  ReceptionIndex index(rays, points, transmitter, parallelWork);
  std::vector<double> values(points.size());
  long count = static_cast<long>(points.size());
  double work = static_cast<double>(index.entryCount()) + count * (1.0 + index.alwaysTestedCount());
  const bool progress = progressShown();
  std::atomic<std::size_t> evaluated{0};
  // The progress line is drawn by the calling thread alone
  const std::thread::id caller = std::this_thread::get_id();
  tbb::enumerable_thread_specific<ReceptionScratch> scratches;
  runAloneIf(work < parallelWork && index.usable(), [&] {
    parallelFor(tbb::blocked_range<long>(0, count, 16), [&](const tbb::blocked_range<long>& r) {
      ReceptionScratch& scratch = scratches.local();
      for (long i = r.begin(); i < r.end(); ++i) {
        values[i] = receivedValue(index, rays, points[i], transmitter, scratch);
        if (progress) {
          std::size_t done = evaluated.fetch_add(1, std::memory_order_relaxed) + 1;
          if (std::this_thread::get_id() == caller) showReceptionProgress(done, points.size());
        }
      }
    });
  });
  if (progress) {
    showReceptionProgress(points.size(), points.size(), true);
    endProgress();
  }
  return values;
}

}  // namespace launcher
