#include "launcher/Scene.h"

namespace launcher {

void preparePlanes(Scene& scene) {
  scene.planes.assign(scene.polygons.size(), PolygonPlane());
  for (std::size_t p = 0; p < scene.polygons.size(); ++p)
    if (scene.polygons[p].size() > 8) scene.planes[p] = polygonPlane(scene.polygons[p]);
}

}  // namespace launcher
