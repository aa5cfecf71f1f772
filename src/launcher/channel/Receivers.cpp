/*
 * Turns a receiver type string into a list of points: one point, a grid, or a line or list read
 * from the receiver file. The leading code selects how many numbers must follow, and these are
 * checked before a point is made. The list is cleared first, but a bad row in a file leaves the
 * points of the rows before it, so use it only when the result is true.
 */
#include "launcher/channel/Receivers.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace launcher::channel {

namespace {

// Reads `count` numbers from the stream and nothing else; false when one is missing or not a number.
bool readNumbers(std::istringstream& in, double* values, int count, bool rest) {
  for (int k = 0; k < count; ++k)
    if (!(in >> values[k]) || !std::isfinite(values[k])) return false;
  // File rows may carry further text after their numbers; the type string may not.
  if (rest) return true;
  std::string extra;
  return !(in >> extra);
}

}  // namespace

bool receiverPoints(const std::string& type, const std::string& receiverFile, std::vector<Vec3>* points,
                    std::string* error) {
  points->clear();
  std::istringstream in(type);
  int code;
  if (!(in >> code) || code < 0 || code > 4) {
    *error = "receivers: \"" + type + "\" is no receiver type (0 point, 1 line, 2 grid, 3 grid, 4 list)";
    return false;
  }
  double v[9];
  const char* forms[5] = {"0 x y z", "1", "2 xmin ymin xmax ymax z sx sy", "3 xmin ymin zmin xmax ymax zmax sx sy sz",
                          "4"};
  // Indexed by code like `forms`; the largest count sets the size of v.
  const int counts[5] = {3, 0, 7, 9, 0};
  if (!readNumbers(in, v, counts[code], false)) {
    *error = "receivers: \"" + type + "\" does not read as \"" + forms[code] + "\"";
    return false;
  }
  if (code == 0) {
    points->push_back(Vec3{v[0], v[1], v[2]});
  } else if (code == 2 || code == 3) {
    // Type 2 has one height, v[4], used as both zmin and zmax; its sz of 1 only passes the step
    // check.
    const double xmin = v[0], ymin = v[1], zmin = code == 2 ? v[4] : v[2];
    const double xmax = code == 2 ? v[2] : v[3], ymax = code == 2 ? v[3] : v[4], zmax = code == 2 ? v[4] : v[5];
    const double sx = code == 2 ? v[5] : v[6], sy = code == 2 ? v[6] : v[7], sz = code == 2 ? 1 : v[8];
    if (!(sx > 0 && sy > 0 && sz > 0)) {
      *error = "receivers: the grid steps of \"" + type + "\" must be greater than 0";
      return false;
    }
    // x runs fastest: 0 to 1 in x and y with step 1 gives (0,0), (1,0), (0,1), (1,1). Computing
    // xmin + k·sx instead would change the last bits of coordinates.
    for (double z = zmin; z <= zmax; z += sz) {
      for (double y = ymin; y <= ymax; y += sy)
        for (double x = xmin; x <= xmax; x += sx) points->push_back(Vec3{x, y, z});
      // Ends after one layer even for a height so large that z + 1 equals z.
      if (code == 2) break;
    }
  } else {
    std::ifstream file(receiverFile);
    if (!file) {
      *error = "receiver_file: cannot open \"" + receiverFile + "\"";
      return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
      ++number;
      std::istringstream row(line);
      std::string first;
      // A second stream looks for text, so `row` still stands at the line's start.
      if (!(std::istringstream(line) >> first)) continue;  // blank lines hold no point
      if (!readNumbers(row, v, code == 4 ? 3 : 7, true)) {
        *error = receiverFile + ": line " + std::to_string(number) + " does not read as \"" +
                 (code == 4 ? "x y z" : "xa ya za xe ye ze step") + "\"";
        return false;
      }
      if (code == 4) {
        points->push_back(Vec3{v[0], v[1], v[2]});
        continue;
      }
      const Vec3 start{v[0], v[1], v[2]}, end{v[3], v[4], v[5]};
      if (!(v[6] > 0)) {
        *error = receiverFile + ": line " + std::to_string(number) + ": the step must be greater than 0";
        return false;
      }
      const double len = length(end - start);
      const Vec3 step = normalized(end - start) * v[6];
      // Stops by distance from the start: a length of 10 with step 4 gives points at 0, 4 and 8,
      // not the end.
      for (Vec3 cur = start; length(cur - start) <= len; cur = cur + step) {
        points->push_back(cur);
        // Equal start and end give one point, and the step, which has no direction then, is never
        // added.
        if (!(len > 0)) break;
      }
      break;  // the first line describes the receiver line
    }
    // An empty list file is accepted and gives no points; a line needs its row.
    if (code == 1 && points->empty()) {
      *error = receiverFile + ": no receiver line in the file";
      return false;
    }
  }
  return true;
}

}  // namespace launcher::channel
