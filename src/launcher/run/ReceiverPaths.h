#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "launcher/Event.h"
#include "launcher/Ray.h"
#include "launcher/Vector.h"
#include "launcher/accel/ReceptionIndex.h"

namespace launcher {

// Speed of light in m/s: the delay of a path whose length is in metres.
constexpr double kSpeedOfLight = 299792458.0;

// Where a path changed direction: the origin of a ray of its lineage and the kind of event that
// made that ray.
struct PathInteraction {
  Vector<double> point;
  InteractionKind kind;
  int ray;  // the ray that starts there
};

// One ray that a receiver's value counts, seen as a propagation path from the transmitter.
struct ReceiverPath {
  int ray;        // index of the counted ray in the ray list
  double length;  // travelled distance up to the foot point of the receiver on the ray
  double energy;
  double phase;                  // field angle at `length`, as the interference sum takes it
  Vector<double> arrival;        // unit direction of travel of the counted ray
  Vector<double> departure;      // unit launch direction of its first ancestor
  std::size_t firstInteraction;  // into the interaction list beside the paths
  int interactionCount;
};

// The paths of some receivers and, in one list, their interactions in propagation order
// (transmitter side first).
struct PathList {
  std::vector<ReceiverPath> paths;
  std::vector<PathInteraction> interactions;
  void clear() {
    paths.clear();
    interactions.clear();
  }
};

// Appends the paths of `receiver`: exactly the rays that its received value counts (the range
// cut, the capture test, no received ancestor), in increasing ray index, the order in which the
// value sums them. `kinds` is the interaction-kind list kept beside `rays` by the propagation.
void appendReceiverPaths(const ReceptionIndex& index, const std::vector<Ray>& rays,
                         const std::vector<InteractionKind>& kinds, const Vector<double>& receiver,
                         const Vector<double>& transmitter, ReceptionScratch& scratch, PathList& out);

// The received value from a receiver's paths, summed in their order: equal bit for bit to the
// value that the coverage evaluation gives it.
double valueOfPaths(const ReceiverPath* first, const ReceiverPath* last);

// The paths of consecutive receivers: receiver firstReceiver + r has the paths
// list.paths[pathStart[r]] up to list.paths[pathStart[r + 1]] and the value values[r].
// Interaction offsets count from the start of this block's interaction list.
struct PathBlock {
  std::size_t firstReceiver = 0;
  std::vector<double> values;
  std::vector<std::size_t> pathStart;
  PathList list;
};

// Evaluates the paths of all points in blocks of `blockSize` consecutive receivers on all threads
// (OpenMP) and hands the blocks to `sink` one at a time, in receiver order, from the calling
// thread. Two blocks per thread are held at a time, so memory follows the paths of those blocks,
// not of the run.
void evaluatePaths(const std::vector<Vector<double>>& points, const std::vector<Ray>& rays,
                   const std::vector<InteractionKind>& kinds, const Vector<double>& transmitter,
                   const std::function<void(const PathBlock&)>& sink, std::size_t blockSize = 16);

}  // namespace launcher
