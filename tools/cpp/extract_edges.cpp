// extract_edges [--verbose] POLYGON_FILE EDGE_FILE: reads a polygon file, finds the diffraction
// edges between its polygons and writes them as an edge file.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "ToolCommandLine.h"
#include "ToolEdges.h"
#include "ToolLog.h"
#include "launcher/Launcher.h"
#include "launcher/util/MemoryLimit.h"

namespace {

const char* kExplanation =
    "Reads POLYGON_FILE (one polygon per line: x y z of each vertex, separated by blanks), finds\n"
    "the sides that two polygons share at an outward corner and writes them to EDGE_FILE, one edge\n"
    "per line: both end points, the first polygon's normal and the second's.";

// Twelve values on every line and no closed outline (first vertex repeated at the end): what an
// edge file holds, and a polygon file hardly ever.
bool looksLikeEdgeFile(const std::vector<std::vector<double>>& lines) {
  bool any = false;
  for (const std::vector<double>& line : lines) {
    if (line.empty()) continue;
    if (line.size() != 12) return false;
    if (line[0] == line[9] && line[1] == line[10] && line[2] == line[11]) return false;
    any = true;
  }
  return any;
}

}  // namespace

static int run(int argc, char** argv) {
  // Command line
  CLI::App app;
  launcher::describeTool(app, "extract_edges", kExplanation);
  bool verbose = false;
  std::string polygonFile, edgeFile;
  app.add_flag("--verbose", verbose, "also show the edge extraction's messages");
  app.add_option("POLYGON_FILE", polygonFile, "the polygon file to read")->required();
  app.add_option("EDGE_FILE", edgeFile, "the edge file to write")->required();
  if (int status = launcher::parseToolCommandLine(app, argc, argv); status >= 0) return status;
  launcher::configureToolLog(verbose);

  // Never write over the input, by the same name or through a link
  std::error_code error;
  if (polygonFile == edgeFile || std::filesystem::equivalent(polygonFile, edgeFile, error)) {
    std::cout << "Edge file " << edgeFile << " is the polygon file " << polygonFile
              << "; not writing over it, give another EDGE_FILE" << std::endl;
    return 1;
  }

  // Read the polygons; said here because the reader's own warning may be switched off
  if (std::filesystem::is_directory(polygonFile) || !std::ifstream(polygonFile).is_open()) {
    std::cout << "Can't open " << polygonFile << std::endl;
    return 1;
  }
  std::vector<std::vector<double>> polygons = launcher::parseFile(polygonFile.c_str());
  std::cout << "read " << polygons.size() << " polygons from " << polygonFile << std::endl;
  if (looksLikeEdgeFile(polygons))
    std::cout << "warning: " << polygonFile
              << " looks like an edge file (12 values on every line, no closed outline), not a polygon file"
              << std::endl;

  // Extract and write the edges
  return launcher::writeEdgeFile(edgeFile, polygons) ? 0 : 1;
}

// Running out of memory ends the tool with one message and status 1.
int main(int argc, char** argv) {
  return launcher::runGuardingMemory(
      "the polygons and their edges", [](const std::string& message) { std::cout << message << std::endl; },
      [&] { return run(argc, argv); });
}
