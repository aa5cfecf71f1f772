#pragma once

#include <string>
#include <vector>

namespace launcher {

// The lines of a scene file exactly as parseFile reads them, read fast: a regular file mapped
// into memory and converted on all cores, each line's list made at its size. A file that cannot
// be opened is reported by parseFile (status 1); a file that changes while it is read (a
// truncation under the mapping among them) ends the run with one warning naming it (status 1).
std::vector<std::vector<double>> readSceneFile(const std::string& filename);

// atof of the characters [first, last); `scratch` holds a copy where atof needs one.
double atofPiece(const char* first, const char* last, std::string& scratch);

}  // namespace launcher
