#pragma once

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "launcher/Vector.h"

namespace launcher {

// One straight ray segment of the run. While active or escaped, `direction` is the unit direction;
// once traced it holds the whole segment from `origin` to the event point.
class Ray {
 public:
  Vector<double> origin;
  Vector<double> direction;
  double energy;
  int status;  // 0 active, 1 escaped, 2 traced
  double totalDistance;
  int numReflections;
  int predecessor;  // index in the run's ray list, -1 for the initial fan

  Ray(double origin_x, double origin_y, double origin_z, double direction_x, double direction_y, double direction_z,
      double energy_arg, int status_arg, double total_distance, int num_reflections, int predecessor);

  void print();
  void print2file(std::ofstream& stream);
};

enum RayStatus { RAY_ACTIVE = 0, RAY_ESCAPED = 1, RAY_TRACED = 2 };

// The ray-index guard: a ray index above kMaxRayIndex, met in the propagation scan, in the append
// of a generation's successors or in the receiver evaluation, ends the process at once with
// status -42, before any output is written.
constexpr long kMaxRayIndex = 1000000000;
constexpr int kRayIndexStatus = -42;
inline void guardRayIndex(std::size_t rayi) {
  if (rayi > static_cast<std::size_t>(kMaxRayIndex)) std::exit(kRayIndexStatus);
}

// Writes every ray of the list, one line each, to folder + transmitter text + ".txt".
// The file appears whole or not at all; returns false when it cannot be written.
bool save_rays(const std::vector<Ray>& rays, const char* folder, Vector<double> tr);
std::string rayDumpPath(const char* folder, Vector<double> tr);

void print_rays(const std::vector<Ray>& rays);

}  // namespace launcher
