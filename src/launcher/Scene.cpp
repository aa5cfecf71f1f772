#include "launcher/Scene.h"

#include <oneapi/tbb/blocked_range.h>

#include "launcher/util/Threads.h"

namespace launcher {

void preparePlanes(Scene& scene) {
  const std::size_t n = scene.polygons.size();
  scene.planes.clear();
  scene.planes.resize(n);
  // A large scene's planes on all threads: each is its polygon's own
  threadCount();
  runAloneIf(n < 4096, [&] {
    parallelFor(tbb::blocked_range<std::size_t>(0, n, 256), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t p = r.begin(); p < r.end(); ++p)
        if (scene.polygons[p].size() > 8) scene.planes[p] = polygonPlane(scene.polygons[p]);
    });
  });
}

}  // namespace launcher
