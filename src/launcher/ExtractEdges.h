#pragma once

#include <string>
#include <vector>

namespace launcher {

// Diffraction edges of a polygon list: every side that a later polygon shares exactly, where the
// two faces meet at an outward corner. Each record holds the side's end points (in the first
// polygon's direction), the first polygon's normal and the second's: twelve values.
// Finds the shared sides through a hash of their end points; gives exactly the records, in
// exactly the order, of extractEdgesExhaustive.
std::vector<std::vector<double>> extractEdges(const std::vector<std::vector<double>>& polygons);

// The same by comparing every side with every side of every later polygon: the reference that
// the hashed search is tested against. Its cost grows with the square of the number of sides.
std::vector<std::vector<double>> extractEdgesExhaustive(const std::vector<std::vector<double>>& polygons);

// Writes records as an edge file: every value in scientific notation with 18 digits after the
// point, followed by one blank; one record per line. The file appears whole or not at all;
// returns false when it cannot be written.
bool saveEdges(const std::string& filename, const std::vector<std::vector<double>>& edges);

}  // namespace launcher
