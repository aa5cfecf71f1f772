/*
 * Builds rays and writes them as text, to standard output or to files. Both file writers share
 * writeRayLine, so a single ray and a whole list come out in the same format.
 */
#include "launcher/Ray.h"

#include <iostream>

#include "launcher/util/FileOutput.h"

namespace launcher {

Ray::Ray(double origin_x, double origin_y, double origin_z, double direction_x, double direction_y, double direction_z,
         double energy_arg, int status_arg, double total_distance, int num_reflections, int predecessor_arg)
    : origin(origin_x, origin_y, origin_z),
      direction(direction_x, direction_y, direction_z),
      energy(energy_arg),
      status(status_arg),
      totalDistance(total_distance),
      numReflections(num_reflections),
      predecessor(predecessor_arg) {}

void Ray::print() {
  std::cout << origin.x << " " << origin.y << " " << origin.z << " -> " << direction.x << " " << direction.y << " "
            << direction.z << " energy: " << energy << std::endl;
}

namespace {
void writeRayLine(std::ostream& out, const Ray& ray) {
  out << ray.origin.x << " " << ray.origin.y << " " << ray.origin.z << " " << ray.direction.x << " " << ray.direction.y
      << " " << ray.direction.z << " " << ray.energy << " " << ray.status << "\n";
}
}  // namespace

// Flushing after each ray hands the line to the system at once, at the cost of speed for long
// lists.
void Ray::print2file(std::ofstream& stream) {
  writeRayLine(stream, *this);
  stream.flush();
}

// No separator is added, so folder must bring its own trailing slash.
std::string rayDumpPath(const char* folder, Vector<double> tr) { return std::string(folder) + tr.toString() + ".txt"; }

bool save_rays(const std::vector<Ray>& rays, const char* folder, Vector<double> tr) {
  // The same lines as print2file, without a flush after each.
  return writeFileAtomically(rayDumpPath(folder, tr), [&rays](std::ostream& out) {
    for (const Ray& ray : rays) writeRayLine(out, ray);
  });
}

void print_rays(const std::vector<Ray>& rays) {
  // The loop copies each ray because print is not a const method and the list is const.
  for (Ray ray : rays) ray.print();
}

}  // namespace launcher
