#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "launcher/Constants.h"
#include "launcher/Globals.h"
#include "launcher/Ray.h"
#include "launcher/Vector.h"

namespace launcher {

// Whether `receiver` is evaluated at all: within MAX_RANGE of the transmitter, when that is set.
inline bool withinRange(const Vector<double>& receiver, const Vector<double>& transmitter) {
  return !(MAX_RANGE > 0 && transmitter.distance(receiver) > MAX_RANGE);
}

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

// The phase angle of a received ray's field at path length `td`.
inline double fieldAngle(int numReflections, double td) {
  double field_angle = (std::fmod(td, WAVELENGTH) / WAVELENGTH) * 2 * kPi;
  /* an odd number of reflections negates the phase angle */
  return std::pow(-1, numReflections) * field_angle;
}

// Calls counted(k) for every received ray received[k] that has no received ancestor. `received`
// holds ray indices in increasing order, so the calls come in increasing ray index.
template <typename F>
void forEachCounted(const std::vector<Ray>& rays, const std::vector<int>& received, F counted) {
  for (std::size_t k = 0; k < received.size(); ++k) {
    bool ancestorReceived = false;
    for (int id = rays[received[k]].predecessor; id >= 0; id = rays[id].predecessor) {
      if (std::binary_search(received.begin(), received.end(), id)) {
        ancestorReceived = true;
        break;
      }
    }
    if (!ancestorReceived) counted(k);
  }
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
    addField(ray.energy, fieldAngle(ray.numReflections, td));
  }

  // One counted ray's contribution from its energy and its phase angle (fieldAngle).
  void addPath(double field_value, double field_angle) {
    if (!INTERFERENCE) {
      energy += field_value;
      return;
    }
    addField(field_value, field_angle);
  }

  void addField(double field_value, double field_angle) {
    received_field_re += std::cos(field_angle) * field_value;
    received_field_im += std::sin(field_angle) * field_value;
  }

  double value() const {
    if (INTERFERENCE) return std::sqrt(received_field_im * received_field_im + received_field_re * received_field_re);
    return energy;
  }
};

}  // namespace launcher
