// extract_edges [--verbose] POLYGON_FILE EDGE_FILE: reads a polygon file, finds the diffraction
// edges between its polygons and writes them as an edge file.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "ToolLog.h"
#include "launcher/ExtractEdges.h"
#include "launcher/Launcher.h"

namespace {

const char* kUsage =
    "usage: extract_edges [--verbose] POLYGON_FILE EDGE_FILE\n"
    "Reads POLYGON_FILE (one polygon per line: x y z of each vertex, separated by blanks), finds\n"
    "the sides that two polygons share at an outward corner and writes them to EDGE_FILE, one edge\n"
    "per line: both end points, the first polygon's normal and the second's.\n"
    "  --verbose  also show the edge extraction's messages\n"
    "  --help     show this help\n";

int usageError(const std::string& message) {
  std::cerr << "extract_edges: " << message << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Command line
  bool verbose = false;
  std::vector<std::string> files;
  for (int k = 1; k < argc; ++k) {
    std::string arg = argv[k];
    if (arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--verbose")
      verbose = true;
    else if (arg.size() > 1 && arg[0] == '-')
      return usageError("unknown option " + arg);
    else
      files.push_back(arg);
  }
  if (files.size() != 2) return usageError("expected POLYGON_FILE and EDGE_FILE");
  const std::string& polygonFile = files[0];
  const std::string& edgeFile = files[1];
  launcher::configureToolLog(verbose);

  // Read the polygons; said here because the reader's own warning may be switched off
  if (std::filesystem::is_directory(polygonFile) || !std::ifstream(polygonFile).is_open()) {
    std::cout << "Can't open " << polygonFile << std::endl;
    return 1;
  }
  std::vector<std::vector<double>> polygons = launcher::parseFile(polygonFile.c_str());
  std::cout << "read " << polygons.size() << " polygons from " << polygonFile << std::endl;

  // Extract and write the edges
  std::vector<std::vector<double>> edges = launcher::extractEdges(polygons);
  if (!launcher::saveEdges(edgeFile, edges)) {
    std::cout << "Can't open " << edgeFile << std::endl;
    return 1;
  }
  std::cout << "wrote " << edges.size() << " edges to " << edgeFile << std::endl;
  return 0;
}
