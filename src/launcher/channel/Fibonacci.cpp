#include "launcher/channel/Fibonacci.h"

#include <cmath>

namespace launcher::channel {

Vec3 fibonacciDirection(std::size_t i, std::size_t count) {
  const double goldenAngle = M_PI * (3.0 - std::sqrt(5.0));
  const double z = 1.0 - (2.0 * static_cast<double>(i) + 1.0) / static_cast<double>(count);
  const double r = std::sqrt(std::fmax(0.0, 1.0 - z * z));
  // The angle reduced before the trigonometry keeps the last directions of large lattices exact
  const double phi = std::fmod(goldenAngle * static_cast<double>(i), 2.0 * M_PI);
  return Vec3{r * std::cos(phi), r * std::sin(phi), z};
}

double fibonacciSpacing(std::size_t count) { return std::sqrt(4.0 * M_PI / static_cast<double>(count)); }

}  // namespace launcher::channel
