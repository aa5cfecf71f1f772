#pragma once

#include <iostream>
#include <string>
#include <vector>

#include "launcher/ExtractEdges.h"

namespace launcher {

// Extracts the edges of `polygons` and writes them to the edge file `path`, saying so on standard
// output; false, after "Can't open PATH", when the file cannot be written.
inline bool writeEdgeFile(const std::string& path, const std::vector<std::vector<double>>& polygons) {
  const std::vector<std::vector<double>> edges = extractEdges(polygons);
  if (!saveEdges(path, edges)) {
    std::cout << "Can't open " << path << std::endl;
    return false;
  }
  std::cout << "wrote " << edges.size() << " edges to " << path << std::endl;
  return true;
}

}  // namespace launcher
