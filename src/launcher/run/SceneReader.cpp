#include "launcher/run/SceneReader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "launcher/Launcher.h"
#include "launcher/util/Log.h"
#include "launcher/util/MemoryLimit.h"
#include "launcher/util/RunEnd.h"
#include "launcher/run/SceneText.h"

namespace launcher {

namespace {

// Which lines of a file hold nothing but white space.
std::vector<bool> blankLines(const std::string& filename) {
  std::vector<bool> blank;
  std::ifstream file(filename);
  std::string line;
  while (std::getline(file, line))
    blank.push_back(
        std::all_of(line.begin(), line.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }));
  return blank;
}

void appendEdges(std::vector<std::vector<double>>& edges, const std::string& filename) {
  std::vector<std::vector<double>> entries = readSceneFile(filename);
  // The first file's list becomes the scene's own, its edges moved up over the lines without
  // one; a later file's edges go to the end of a list grown once
  const bool own = edges.empty();
  if (!own) edges.reserve(edges.size() + entries.size());
  std::size_t kept = 0;
  std::vector<bool> blank;
  for (std::size_t line = 0; line < entries.size(); ++line) {
    std::vector<double>& entry = entries[line];
    if (entry.empty()) continue;
    // A line of blanks (or a lone carriage return) reads as zeros; it holds no edge either.
    if (entry.size() < 12 && blank.empty()) blank = blankLines(filename);
    if (entry.size() < 12 && line < blank.size() && blank[line]) continue;
    if (entry.size() < 12) {
      RUNLOG(WARNING) << "Edge file " << filename << ": line " << line + 1 << " holds " << entry.size()
                      << " values; an edge needs 12";
      endRun(1, RunFailure::INVALID_INPUT);
    }
    if (!own)
      edges.push_back(std::move(entry));
    else if (kept++ != line)
      entries[kept - 1] = std::move(entry);
  }
  if (!own) return;
  if (kept < entries.size()) {
    entries.resize(kept);
    entries.shrink_to_fit();
  }
  edges = std::move(entries);
}

}  // namespace

Scene readScene(const std::string& buildingsPolygons, const std::string& terrainPolygons,
                const std::string& buildingsEdges, const std::string& terrainEdges) {
  MemoryPhase phase("the scene files");
  Scene scene;
  scene.polygons = readSceneFile(buildingsPolygons);
  std::vector<std::vector<double>> polygons2 = readSceneFile(terrainPolygons);
  scene.polygons.reserve(scene.polygons.size() + polygons2.size());
  for (std::vector<double>& polygon : polygons2) scene.polygons.push_back(std::move(polygon));
  appendEdges(scene.edges, buildingsEdges);
  appendEdges(scene.edges, terrainEdges);
  preparePlanes(scene);
  // The lines' growing lists and the files' lists before the merge leave freed blocks among the
  // scene's
  releaseFreedMemory();
  return scene;
}

Scene readScene(const RunSetup& setup) {
  return readScene(setup.buildingsPolygons, setup.terrainPolygons, setup.buildingsEdges, setup.terrainEdges);
}

}  // namespace launcher
