#include "launcher/accel/ReceptionIndex.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include <omp.h>

#include "launcher/Globals.h"
#include "launcher/Launcher.h"
#include "launcher/Progress.h"
#include "launcher/RayReception.h"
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
// The grid aims at about four receivers per cell (measured: fewer entries per ray, hardly more
// candidates per receiver than with one), with cells no smaller than the capture distance
// (smaller cells multiply the entries of every ray without thinning the candidates much).
constexpr double kReceiversPerCell = 4;
constexpr int kMaxCellsPerAxis = 4096;
constexpr double kMaxCells = 1 << 22;
// Per-thread cell counts for the parallel sorting of the entries, at most this many (16 MiB);
// beyond, one thread sorts them.
constexpr std::size_t kMaxCountSlots = 1 << 21;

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

  // Calls f(cell) for every cell that ray `rayi` can reach; the rays of no cell go to `always`,
  // the list that every receiver tests.
  template <typename F>
  void visit(int rayi, std::vector<int>& always, F f) const {
    const Box& box = bounds_.box;
    double a[3], b[3], reach;
    switch (reachOf(rays_[rayi], box, bounds_.scale, a, b, reach)) {
      case Reach::NEVER:
        return;
      case Reach::ALWAYS:
        always.push_back(rayi);
        return;
      case Reach::SEGMENT:
        break;
    }
    int first[3], last[3];
    for (int k = 0; k < 3; ++k) {
      double segLo = std::min(a[k], b[k]) - reach, segHi = std::max(a[k], b[k]) + reach;
      if (segHi < box.lo[k] || segLo > box.hi[k]) return;
      first[k] = grid_.axisCell(segLo, k);
      last[k] = grid_.axisCell(segHi, k);
    }
    double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    double widen = reach + cellSlack_;
    for (int z = first[2]; z <= last[2]; ++z) {
      for (int y = first[1]; y <= last[1]; ++y) {
        for (int x = first[0]; x <= last[0]; ++x) {
          int at[3] = {x, y, z};
          Box cell;
          for (int k = 0; k < 3; ++k) {
            cell.lo[k] = grid_.lo[k] + at[k] * grid_.cellSize[k] - widen;
            cell.hi[k] = grid_.lo[k] + (at[k] + 1) * grid_.cellSize[k] + widen;
          }
          double t0 = 0, t1 = 1;
          if (clipToBox(a, d, cell, t0, t1)) f(static_cast<std::uint32_t>((z * grid_.dims[1] + y) * grid_.dims[0] + x));
        }
      }
    }
  }

 private:
  const std::vector<Ray>& rays_;
  const ReceiverGrid& grid_;
  const ReceiverBounds& bounds_;
  const double cellSlack_;
};

// A ray entered into a cell.
struct Entry {
  std::uint32_t cell;
  int ray;
};

// The entries of consecutive ray ranges, one range a thread, in `entries` and `always` (one list
// each a thread), every list in increasing ray index.
void enterRays(const CellVisitor& visitor, std::size_t rayCount, std::vector<std::vector<Entry>>& entries,
               std::vector<std::vector<int>>& always) {
  const int threads = static_cast<int>(entries.size());
  const long count = static_cast<long>(rayCount);
#pragma omp parallel num_threads(threads)
  {
    int t = omp_get_thread_num(), team = omp_get_num_threads();
    long begin = count * t / team, end = count * (t + 1) / team;
    for (long i = begin; i < end; ++i) {
      int rayi = static_cast<int>(i);
      visitor.visit(rayi, always[t], [&entries, t, rayi](std::uint32_t c) { entries[t].push_back({c, rayi}); });
    }
  }
}

// A counting sort of the entries by cell into `cellStart` (offsets, one per cell plus one) and
// `cellRays`, stable: within a cell the entries of the lists follow in list order, which keeps
// every cell's rays in increasing index. The lists are split into `groups` runs of consecutive
// lists, each counted and placed by a thread of its own with a count per cell (one group: one
// thread, one count per cell). The lists are emptied.
void sortByCell(std::vector<std::vector<Entry>>& lists, std::size_t cells, int groups,
                std::vector<std::size_t>& cellStart, std::vector<int>& cellRays) {
  const int listCount = static_cast<int>(lists.size());
  auto firstList = [listCount, groups](int g) { return listCount * g / groups; };
  std::vector<std::size_t> offsets(static_cast<std::size_t>(groups) * cells, 0);
#pragma omp parallel for num_threads(groups)
  for (int g = 0; g < groups; ++g)
    for (int t = firstList(g); t < firstList(g + 1); ++t)
      for (const Entry& e : lists[t]) ++offsets[g * cells + e.cell];
  // Each group's entries of a cell follow those of the groups before it
  cellStart.assign(cells + 1, 0);
  std::size_t at = 0;
  for (std::size_t c = 0; c < cells; ++c) {
    cellStart[c] = at;
    for (int g = 0; g < groups; ++g) {
      std::size_t n = offsets[g * cells + c];
      offsets[g * cells + c] = at;
      at += n;
    }
  }
  cellStart[cells] = at;
  cellRays.resize(at);
#pragma omp parallel for num_threads(groups)
  for (int g = 0; g < groups; ++g) {
    std::size_t* next = offsets.data() + g * cells;
    for (int t = firstList(g); t < firstList(g + 1); ++t) {
      for (const Entry& e : lists[t]) cellRays[next[e.cell]++] = e.ray;
      std::vector<Entry>().swap(lists[t]);
    }
  }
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

  // The rays entered on all threads, then sorted by cell in thread order
  const int threads = rays.size() < parallelWork ? 1 : std::max(1, omp_get_max_threads());
  std::vector<std::vector<Entry>> entries(threads);
  std::vector<std::vector<int>> always(threads);
  enterRays(CellVisitor(rays, grid_, bounds), rays.size(), entries, always);
  const std::size_t cells = grid_.cellCount();
  const int groups = threads > 1 && static_cast<std::size_t>(threads) * cells <= kMaxCountSlots ? threads : 1;
  sortByCell(entries, cells, groups, cellStart_, cellRays_);
  for (int t = 0; t < threads; ++t) alwaysTested_.insert(alwaysTested_.end(), always[t].begin(), always[t].end());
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
#pragma omp parallel if (work >= parallelWork || !index.usable())
  {
    ReceptionScratch scratch;
    const bool drawing = progress && omp_get_thread_num() == 0;
#pragma omp for schedule(dynamic, 16)
    for (long i = 0; i < count; ++i) {
      values[i] = receivedValue(index, rays, points[i], transmitter, scratch);
      if (progress) {
        std::size_t done = evaluated.fetch_add(1, std::memory_order_relaxed) + 1;
        if (drawing) showReceptionProgress(done, points.size());
      }
    }
  }
  if (progress) {
    showReceptionProgress(points.size(), points.size(), true);
    endProgress();
  }
  return values;
}

}  // namespace launcher
