#pragma once

#include <cmath>

#include "launcher/Constants.h"
#include "launcher/Globals.h"
#include "launcher/Ray.h"
#include "launcher/Vector.h"

namespace launcher {

// Whether `ray` passes within RECEIVE_THRESHOLD of `receiver`: the foot point of the perpendicular
// lies strictly ahead of the origin and, for a traced ray, strictly before its event point. On
// success `td` is the path length from the transmitter to the foot point. Shared by the plain and
// the indexed reception so that both run the very same arithmetic.
inline bool receivesRay(const Ray& ray, const Vector<double>& receiver, double& td) {
  if (ray.status == RAY_ACTIVE) return false;
  Vector<double> direction = ray.direction;
  double maxdst = direction.length();
  direction = direction / maxdst;
  Vector<double> toReceiver = receiver - ray.origin;
  double dst = direction * toReceiver;
  /* the foot point ahead of the origin */
  if (!(dst > 0)) return false;
  /* near enough, and before the event point of a traced ray */
  double dst2 = (direction * dst - toReceiver).length();
  if (!(RECEIVE_THRESHOLD > dst2 && (ray.status == RAY_ESCAPED || maxdst > dst))) return false;
  td = ray.totalDistance + dst;
  return true;
}

// The received value, accumulated over the counted rays in increasing ray index: the plain sum of
// their energies or, with INTERFERENCE, the field sum with a phase from the path length.
struct ReceivedSum {
  double energy = 0;
  double received_field_re = 0;
  double received_field_im = 0;

  void add(const Ray& ray, double td) {
    if (!INTERFERENCE) {
      energy += ray.energy;
      return;
    }
    double field_value = ray.energy;
    double field_angle = (std::fmod(td, WAVELENGTH) / WAVELENGTH) * 2 * kPi;
    /* an odd number of reflections negates the phase angle */
    field_angle = std::pow(-1, ray.numReflections) * field_angle;
    received_field_re += std::cos(field_angle) * field_value;
    received_field_im += std::sin(field_angle) * field_value;
  }

  double value() const {
    if (INTERFERENCE) return std::sqrt(received_field_im * received_field_im + received_field_re * received_field_re);
    return energy;
  }
};

}  // namespace launcher
