#pragma once

#include <string>
#include <vector>

#include "launcher/channel/Vec3.h"

namespace launcher::channel {

// The receiver points of a receiver type string: "0 x y z" one point; "1" the line of the
// receiver file's first line (xa ya za xe ye ze step); "2 xmin ymin xmax ymax z sx sy" a grid
// at one height, rows over y, each row over x; "3 xmin ymin zmin xmax ymax zmax sx sy sz" a
// grid in z, y, x order; "4" the points of the receiver file, one "x y z" a line. Grid and line
// coordinates advance by repeated addition of the step, bounds inclusive. False with *error on a
// malformed string, a step of 0 or less, an unreadable file or line.
bool receiverPoints(const std::string& type, const std::string& receiverFile, std::vector<Vec3>* points,
                    std::string* error);

}  // namespace launcher::channel
