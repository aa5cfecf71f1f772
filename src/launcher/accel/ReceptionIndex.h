#pragma once

#include <cstddef>
#include <vector>

#include "launcher/Ray.h"
#include "launcher/Vector.h"

namespace launcher {

// A uniform grid of cells over a box: cell (x, y, z) is number (z * dims[1] + y) * dims[0] + x.
struct ReceiverGrid {
  double lo[3] = {0, 0, 0};
  double inv[3] = {0, 0, 0};  // cells per unit length; 0 on an axis of zero extent
  int dims[3] = {1, 1, 1};
  double cellSize[3] = {0, 0, 0};

  std::size_t cellCount() const { return static_cast<std::size_t>(dims[0]) * dims[1] * dims[2]; }
  // The cell of a coordinate on one axis, clamped to the grid; monotone in v.
  int axisCell(double v, int axis) const;
  int cellOf(const Vector<double>& p) const;
};

// Below this much work (rays to enter, candidate tests to run) one thread is faster than waking
// the others.
constexpr double kParallelWork = 10000;

// The rays a receiver has to test, found through a uniform grid over the receivers' bounds. A
// traced ray enters every cell that its segment (origin to origin + direction) passes within
// RECEIVE_THRESHOLD of, an escaped ray likewise with its half-line clipped to the receivers'
// bounds; both are widened by a margin far above rounding, so a ray that the exact test receives
// is always among the candidates of the receiver's cell. Rays whose numbers are too large or not
// finite for the bounds to be trusted are tested by every receiver. Every list is in increasing
// ray index.
class ReceptionIndex {
 public:
  // `receivers`: the points that will be queried; those cut by MAX_RANGE around `transmitter` or
  // not finite are left out of the bounds (the evaluation never asks the index for them). The
  // rays are entered on all threads when there are at least `parallelWork` of them.
  ReceptionIndex(const std::vector<Ray>& rays, const std::vector<Vector<double>>& receivers,
                 const Vector<double>& transmitter, double parallelWork = kParallelWork);

  // False when the capture distance is not a usable finite number: every receiver then tests
  // every ray.
  bool usable() const { return usable_; }

  // Calls f(rayIndex) for every candidate of `receiver` in increasing ray index.
  template <typename F>
  void forEachCandidate(const Vector<double>& receiver, F f) const;

  std::size_t cellCount() const { return cellStart_.empty() ? 0 : cellStart_.size() - 1; }
  std::size_t entryCount() const { return cellRays_.size(); }
  std::size_t alwaysTestedCount() const { return alwaysTested_.size(); }

 private:
  bool usable_ = true;
  bool empty_ = true;  // no receiver to index
  ReceiverGrid grid_;
  std::vector<std::size_t> cellStart_;  // offsets into cellRays_, one per cell plus one
  std::vector<int> cellRays_;
  std::vector<int> alwaysTested_;
};

// Per-thread working lists of one receiver's evaluation, reused from receiver to receiver.
struct ReceptionScratch {
  std::vector<int> received;      // ray indices, increasing
  std::vector<double> distances;  // path length to the foot point, per received ray
};

// The rays that pass within RECEIVE_THRESHOLD of `receiver` (the exact test on the candidates),
// in increasing ray index, with their path lengths to the foot point; no range cut.
void findReceivedRays(const ReceptionIndex& index, const std::vector<Ray>& rays, const Vector<double>& receiver,
                      ReceptionScratch& scratch);

// The value at one receiver: the range cut, the exact test on the candidates, then the counted
// rays (received, with no received ancestor) summed in increasing ray index. Equal to getEnergy
// bit for bit.
double receivedValue(const ReceptionIndex& index, const std::vector<Ray>& rays, const Vector<double>& receiver,
                     const Vector<double>& transmitter, ReceptionScratch& scratch);

// The values at all points, in their order, evaluated on up to threadCount() threads when the candidate tests come to at least `parallelWork`. The result does not
// depend on the number of threads.
std::vector<double> evaluateReceiversIndexed(const std::vector<Vector<double>>& points, const std::vector<Ray>& rays,
                                             const Vector<double>& transmitter, double parallelWork = kParallelWork);

// ---- inline ------------------------------------------------------------------------------------

template <typename F>
void ReceptionIndex::forEachCandidate(const Vector<double>& receiver, F f) const {
  const int* a = alwaysTested_.data();
  const int* aEnd = a + alwaysTested_.size();
  const int* c = nullptr;
  const int* cEnd = nullptr;
  if (!empty_) {
    int cell = grid_.cellOf(receiver);
    c = cellRays_.data() + cellStart_[cell];
    cEnd = cellRays_.data() + cellStart_[cell + 1];
  }
  // Merge of two increasing lists that share no ray.
  while (c != cEnd && a != aEnd) f(*c < *a ? *c++ : *a++);
  while (c != cEnd) f(*c++);
  while (a != aEnd) f(*a++);
}

}  // namespace launcher
