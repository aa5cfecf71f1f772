#pragma once

#include <cmath>
#include <complex>

#include "launcher/channel/Vec3.h"

namespace launcher::channel {

// The spherical unit vectors θ̂ and φ̂ of a unit direction (θ from +z, φ from +x towards +y; on
// the z axis φ = 0).
struct SphericalBasis {
  Vec3 theta, phi;
};

inline double polarAngle(const Vec3& d) { return std::acos(d.z > 1 ? 1 : (d.z < -1 ? -1 : d.z)); }
inline double azimuthAngle(const Vec3& d) { return std::atan2(d.y, d.x); }

inline SphericalBasis sphericalBasis(const Vec3& d) {
  double theta = polarAngle(d), phi = azimuthAngle(d);
  return {{std::cos(theta) * std::cos(phi), std::cos(theta) * std::sin(phi), -std::sin(theta)},
          {-std::sin(phi), std::cos(phi), 0}};
}

// A complex field vector (transverse to its direction of travel).
struct FieldVector {
  std::complex<double> x, y, z;
};

inline std::complex<double> dot(const FieldVector& e, const Vec3& u) { return e.x * u.x + e.y * u.y + e.z * u.z; }
inline FieldVector operator*(std::complex<double> s, const Vec3& u) { return {s * u.x, s * u.y, s * u.z}; }
inline FieldVector operator+(const FieldVector& a, const FieldVector& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline FieldVector operator*(std::complex<double> s, const FieldVector& e) { return {s * e.x, s * e.y, s * e.z}; }

// A unit vector perpendicular to the unit vector d.
inline Vec3 perpendicular(const Vec3& d) {
  Vec3 helper = std::fabs(d.z) < 0.9 ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
  return normalized(cross(d, helper));
}

}  // namespace launcher::channel
