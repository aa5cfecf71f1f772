// generate_scene [--polygons N] [--seed S] [--turn DEG] [--slope S] [--run-id ID] [--no-edges]
//                [--verbose] OUT_FOLDER:
// writes a city of box buildings on ground tiles as the run folder OUT_FOLDER/tmp/ID/ with its
// polygon files, its edge files and an empty coverage/ folder.
#include <cstdint>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "SceneGenerator.h"
#include "ToolCommandLine.h"
#include "ToolEdges.h"
#include "ToolLog.h"
#include "launcher/util/FileOutput.h"
#include "launcher/util/MemoryLimit.h"

namespace {

const char* kExplanation =
    "Writes a city of box buildings on ground tiles, about N polygons in all, as the run folder\n"
    "OUT_FOLDER/tmp/ID/: buildings.txt, terrain.txt, buildings_edges.txt, terrain_edges.txt and\n"
    "an empty coverage/ folder. The same N and S always give the same files.";

// A run folder name: one plain path component.
std::string plainFolderName(const std::string& value) {
  if (value.empty() || value.find('/') != std::string::npos || value == "." || value == "..")
    return "takes a plain folder name, not " + value;
  return "";
}

// One polygon per line, values separated by single blanks, with digits enough to read back exactly.
bool writePolygons(const std::string& path, const std::vector<std::vector<double>>& polygons) {
  return launcher::writeFileAtomically(path, [&polygons](std::ostream& out) {
    out << std::setprecision(17);
    for (const auto& polygon : polygons) {
      for (std::size_t k = 0; k < polygon.size(); ++k) out << (k ? " " : "") << polygon[k];
      out << '\n';
    }
  });
}

}  // namespace

static int run(int argc, char** argv) {
  // Command line
  CLI::App app;
  launcher::describeTool(app, "generate_scene", kExplanation);
  unsigned long polygons = 600;
  std::uint32_t seed = 1;
  std::string runId = "example", outFolder;
  double turn = 0, slope = 0;
  bool noEdges = false, verbose = false;
  app.add_option("--polygons", polygons, "polygons in all, buildings and ground (default 600)")
      ->check(CLI::Range(1ul, 1000000ul));
  app.add_option("--seed", seed, "seed of the city's layout, 0 to 4294967295 (default 1)");
  app.add_option("--turn", turn, "the city turned about its centre by this many degrees (default 0)")
      ->check(CLI::Range(-360.0, 360.0));
  app.add_option("--slope", slope, "rolling ground as steep as this along x, half along y (default 0: flat)")
      ->check(CLI::Range(-1.0, 1.0));
  app.add_option("--run-id", runId, "name of the run folder (default example)")->check(plainFolderName);
  app.add_flag("--no-edges", noEdges, "write no edge files");
  app.add_flag("--verbose", verbose, "show the edge extraction's messages");
  app.add_option("OUT_FOLDER", outFolder, "the folder that receives tmp/ID/")->required();
  if (int status = launcher::parseToolCommandLine(app, argc, argv); status >= 0) return status;
  launcher::configureToolLog(verbose);

  // Make the city
  launcher::CityOptions options = launcher::cityOfSize(polygons, static_cast<unsigned>(seed));
  options.turnDegrees = turn;
  options.groundSlope = slope;
  launcher::GeneratedScene scene = launcher::generateCity(options);

  // Lay out the run folder
  std::string run = outFolder + "/tmp/" + runId + "/";
  std::error_code error;
  std::filesystem::create_directories(run + "coverage", error);
  if (error) {
    std::cout << "Can't create " << run << "coverage/" << std::endl;
    return 1;
  }

  // Write the polygon files, then their edge files
  struct Output {
    const char* name;
    const std::vector<std::vector<double>>& polygons;
  };
  for (const Output& o : {Output{"buildings", scene.buildings}, Output{"terrain", scene.terrain}}) {
    std::string path = run + o.name + ".txt";
    if (!writePolygons(path, o.polygons)) {
      std::cout << "Can't open " << path << std::endl;
      return 1;
    }
    std::cout << "wrote " << o.polygons.size() << " polygons to " << path << std::endl;
  }
  if (noEdges) return 0;
  for (const Output& o : {Output{"buildings", scene.buildings}, Output{"terrain", scene.terrain}}) {
    if (!launcher::writeEdgeFile(run + o.name + "_edges.txt", o.polygons)) return 1;
  }
  return 0;
}

// Running out of memory ends the tool with one message and status 1.
int main(int argc, char** argv) {
  return launcher::runGuardingMemory(
      "the city and its edges", [](const std::string& message) { std::cout << message << std::endl; },
      [&] { return run(argc, argv); });
}
