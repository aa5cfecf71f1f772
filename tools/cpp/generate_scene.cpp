// generate_scene [--polygons N] [--seed S] [--run-id ID] [--no-edges] [--verbose] OUT_FOLDER:
// writes a city of box buildings on ground tiles as the run folder OUT_FOLDER/tmp/ID/ with its
// polygon files, its edge files and an empty coverage/ folder.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "SceneGenerator.h"
#include "ToolLog.h"
#include "launcher/ExtractEdges.h"
#include "launcher/FileOutput.h"

namespace {

const char* kUsage =
    "usage: generate_scene [--polygons N] [--seed S] [--run-id ID] [--no-edges] [--verbose] OUT_FOLDER\n"
    "Writes a city of box buildings on ground tiles, about N polygons in all, as the run folder\n"
    "OUT_FOLDER/tmp/ID/: buildings.txt, terrain.txt, buildings_edges.txt, terrain_edges.txt and\n"
    "an empty coverage/ folder. The same N and S always give the same files.\n"
    "  --polygons N  polygons in all, buildings and ground (default 600)\n"
    "  --seed S      seed of the city's layout (default 1)\n"
    "  --run-id ID   name of the run folder (default example)\n"
    "  --no-edges    write no edge files\n"
    "  --verbose     show the edge extraction's messages\n"
    "  --help        show this help\n";

int usageError(const std::string& message) {
  std::cerr << "generate_scene: " << message << "\n" << kUsage;
  return 2;
}

// A whole decimal number from 1 to `limit`, or 0 when the text is not one.
unsigned long parseCount(const std::string& text, unsigned long limit) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return 0;
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value > limit) return 0;
  return value;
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

int main(int argc, char** argv) {
  // Command line
  unsigned long polygons = 600, seed = 1;
  std::string runId = "example", outFolder;
  bool edges = true, verbose = false;
  for (int k = 1; k < argc; ++k) {
    std::string arg = argv[k];
    bool hasValue = k + 1 < argc;
    if (arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--polygons" || arg == "--seed" || arg == "--run-id") {
      if (!hasValue) return usageError(arg + " needs a value");
      std::string value = argv[++k];
      if (arg == "--polygons") {
        polygons = parseCount(value, 1000000);
        if (polygons == 0) return usageError("--polygons takes a whole number from 1 to 1000000, not " + value);
      } else if (arg == "--seed") {
        seed = value == "0" ? 0 : parseCount(value, 4294967295ul);
        if (seed == 0 && value != "0")
          return usageError("--seed takes a whole number from 0 to 4294967295, not " + value);
      } else {
        if (value.empty() || value.find('/') != std::string::npos || value == "." || value == "..")
          return usageError("--run-id takes a plain folder name, not " + value);
        runId = value;
      }
    } else if (arg == "--no-edges") {
      edges = false;
    } else if (arg == "--verbose") {
      verbose = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usageError("unknown option " + arg);
    } else if (outFolder.empty()) {
      outFolder = arg;
    } else {
      return usageError("more than one OUT_FOLDER");
    }
  }
  if (outFolder.empty()) return usageError("expected OUT_FOLDER");
  launcher::configureToolLog(verbose);

  // Make the city
  launcher::GeneratedScene scene = launcher::generateCity(launcher::cityOfSize(polygons, static_cast<unsigned>(seed)));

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
  if (!edges) return 0;
  for (const Output& o : {Output{"buildings", scene.buildings}, Output{"terrain", scene.terrain}}) {
    std::string path = run + o.name + "_edges.txt";
    std::vector<std::vector<double>> found = launcher::extractEdges(o.polygons);
    if (!launcher::saveEdges(path, found)) {
      std::cout << "Can't open " << path << std::endl;
      return 1;
    }
    std::cout << "wrote " << found.size() << " edges to " << path << std::endl;
  }
  return 0;
}
