#pragma once

#include <ctime>
#include <vector>

#include "launcher/Event.h"
#include "launcher/Ray.h"
#include "launcher/Scene.h"

namespace launcher {

// The propagation loop of `propagate` with indexed event searches on up to threadCount() threads.
// The searches, the successors and the closing of the rays run in parallel; every random draw,
// every append to the ray list, every log message and every clock reading for the time budget
// happens one at a time in ray-index order, so the ray list, the random
// sequence and the log come out exactly as the plain loop makes them, for every thread count.
// `kinds`, when given, is kept beside the ray list as `propagate` keeps it.
// The scene index is built before the first search and freed before the call returns.
void propagateIndexed(std::vector<Ray>& rays, const Scene& scene, std::time_t starttime,
                      std::vector<InteractionKind>* kinds);
inline void propagateIndexed(std::vector<Ray>& rays, const Scene& scene, std::time_t starttime) {
  propagateIndexed(rays, scene, starttime, nullptr);
}

// Counts of the last propagateIndexed call in this process, for benchmarks.
struct PropagationStats {
  long surfaceSearches = 0;  // one per active ray traced
  int threads = 0;
  double orderedSeconds = 0;  // spent on the turns in ray order (draws, clock readings, messages)
  double appendSeconds = 0;   // spent appending the successors in order, beside the turns
  bool indexBuilt = false;    // false when the time budget was spent before the first ray's turn
};
const PropagationStats& lastPropagationStats();

}  // namespace launcher
