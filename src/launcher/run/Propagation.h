#pragma once

#include <ctime>
#include <vector>

#include "launcher/Event.h"
#include "launcher/Ray.h"
#include "launcher/Scene.h"

namespace launcher {

// Traces the rays generation by generation, every active ray against every polygon and edge,
// until a generation finds no active ray, MAX_ITERATIONS generations have run or TIMEOUT is spent.
void propagate(std::vector<Ray>& rays, const Scene& scene, std::time_t starttime);

}  // namespace launcher
