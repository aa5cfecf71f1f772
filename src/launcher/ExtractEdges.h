#pragma once

#include <string>
#include <vector>

namespace launcher {

// Diffraction edges of a polygon list: every side that a later polygon shares exactly, where the
// two faces meet at an outward corner. Each record holds the side's end points (in the first
// polygon's direction), the first polygon's normal and the second's: twelve values.
std::vector<std::vector<double>> extractEdges(const std::vector<std::vector<double>>& polygons);

// Writes records as an edge file: every value in scientific notation with 18 digits after the
// point, followed by one blank; one record per line. The file appears whole or not at all;
// returns false when it cannot be written.
bool saveEdges(const std::string& filename, const std::vector<std::vector<double>>& edges);

}  // namespace launcher
