#include "launcher/Scene.h"

#include <cstdlib>

#include "launcher/Launcher.h"
#include "launcher/RunLog.h"

namespace launcher {

namespace {

void appendEdges(std::vector<std::vector<double>>& edges, const std::string& filename) {
  std::vector<std::vector<double>> entries = parseFile(filename.c_str());
  for (std::size_t line = 0; line < entries.size(); ++line) {
    std::vector<double>& entry = entries[line];
    if (entry.empty()) continue;
    if (entry.size() < 12) {
      RUNLOG(WARNING) << "Edge file " << filename << ": line " << line + 1 << " holds " << entry.size()
                      << " values; an edge needs 12";
      exit(1);
    }
    edges.push_back(std::move(entry));
  }
}

}  // namespace

Scene readScene(const std::string& buildingsPolygons, const std::string& terrainPolygons,
                const std::string& buildingsEdges, const std::string& terrainEdges) {
  Scene scene;
  scene.polygons = parseFile(buildingsPolygons.c_str());
  std::vector<std::vector<double>> polygons2 = parseFile(terrainPolygons.c_str());
  for (std::vector<double>& polygon : polygons2) scene.polygons.push_back(std::move(polygon));
  appendEdges(scene.edges, buildingsEdges);
  appendEdges(scene.edges, terrainEdges);
  preparePlanes(scene);
  return scene;
}

void preparePlanes(Scene& scene) {
  scene.planes.assign(scene.polygons.size(), PolygonPlane());
  for (std::size_t p = 0; p < scene.polygons.size(); ++p)
    if (scene.polygons[p].size() > 8) scene.planes[p] = polygonPlane(scene.polygons[p]);
}

}  // namespace launcher
