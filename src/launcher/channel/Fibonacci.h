#pragma once

#include <cstddef>

#include "launcher/channel/Vec3.h"

namespace launcher::channel {

// Direction i (0 <= i < count) of the Fibonacci lattice of `count` unit vectors: equal-area bands
// in z, each turned by the golden angle against the one before, so that every direction covers a
// solid angle of about 4 pi / count with no crowding at the poles.
Vec3 fibonacciDirection(std::size_t i, std::size_t count);

// The angular spacing of neighbouring lattice directions, sqrt(4 pi / count) radians.
double fibonacciSpacing(std::size_t count);

}  // namespace launcher::channel
