#pragma once

#include <ctime>
#include <vector>

#include "launcher/Event.h"
#include "launcher/Ray.h"
#include "launcher/Scene.h"

namespace launcher {

// Traces the rays generation by generation, every active ray against every polygon and edge,
// until a generation finds no active ray, MAX_ITERATIONS generations have run or TIMEOUT is spent.
// With `kinds`, the kind of every ray is kept beside the list: rays already in it without an
// entry count as launched, every successor gets the kind of the event that made it.
void propagate(std::vector<Ray>& rays, const Scene& scene, std::time_t starttime, std::vector<InteractionKind>* kinds);
inline void propagate(std::vector<Ray>& rays, const Scene& scene, std::time_t starttime) {
  propagate(rays, scene, starttime, nullptr);
}

}  // namespace launcher
