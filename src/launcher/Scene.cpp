#include "launcher/Scene.h"

#include "launcher/util/MemoryLimit.h"

namespace launcher {

void preparePlanes(Scene& scene) {
  const std::size_t n = scene.polygons.size();
  scene.planes.clear();
  resizeOnNewPages(scene.planes, n);  // this thread initialises them
  // A large scene's planes on all cores: each is its polygon's own
#pragma omp parallel for schedule(dynamic, 256) if (n >= 4096)
  for (std::size_t p = 0; p < n; ++p)
    if (scene.polygons[p].size() > 8) scene.planes[p] = polygonPlane(scene.polygons[p]);
}

}  // namespace launcher
