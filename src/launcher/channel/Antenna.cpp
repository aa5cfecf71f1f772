#include "launcher/channel/Antenna.h"

#include <cmath>

#include "launcher/channel/Polarization.h"

namespace launcher::channel {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180;

// Directivity of the half-wave dipole, 2 / ∫0^π cos²(π/2·cosθ)/sinθ dθ (≈ 1.6409, 2.15 dBi).
double halfWaveDirectivity() {
  static const double value = [] {
    const int n = 20000;  // Simpson intervals; the integrand is smooth and 0 at both ends
    double sum = 0;
    for (int i = 1; i < n; ++i) {
      double t = kPi * i / n;
      double c = std::cos(kPi / 2 * std::cos(t));
      sum += (i % 2 ? 4 : 2) * c * c / std::sin(t);
    }
    return 2 / (sum * kPi / n / 3);
  }();
  return value;
}

// The slant of the port's polarisation about the boresight, in radians.
double slant(Polarization p, int port) {
  switch (p) {
    case Polarization::V: return 0;
    case Polarization::H: return kPi / 2;
    case Polarization::Plus45: return kPi / 4;
    case Polarization::Minus45: return -kPi / 4;
    case Polarization::Dual: return port == 0 ? 0 : kPi / 2;
  }
  return 0;
}

// Gain in dBi of the TR 38.901 Table 7.3-1 element towards local angles (degrees, φ in -180..180).
double tr38901Gain(double thetaDeg, double phiDeg) {
  double vertical = -std::fmin(12 * ((thetaDeg - 90) / 65) * ((thetaDeg - 90) / 65), 30);
  double horizontal = -std::fmin(12 * (phiDeg / 65) * (phiDeg / 65), 30);
  return 8 - std::fmin(-(vertical + horizontal), 30);
}

}  // namespace

bool parseAntennaPattern(const std::string& text, AntennaPattern* out) {
  static const struct { const char* name; AntennaPattern pattern; } names[] = {
      {"isotropic", AntennaPattern::Isotropic},
      {"short_dipole", AntennaPattern::ShortDipole},
      {"half_wave_dipole", AntennaPattern::HalfWaveDipole},
      {"tr38901", AntennaPattern::Tr38901}};
  for (const auto& n : names)
    if (text == n.name) {
      *out = n.pattern;
      return true;
    }
  return false;
}

bool parsePolarization(const std::string& text, Polarization* out) {
  static const struct { const char* name; Polarization polarization; } names[] = {
      {"V", Polarization::V}, {"H", Polarization::H}, {"+45", Polarization::Plus45},
      {"-45", Polarization::Minus45}, {"dual", Polarization::Dual}};
  for (const auto& n : names)
    if (text == n.name) {
      *out = n.polarization;
      return true;
    }
  return false;
}

int antennaPorts(const Antenna& antenna) { return antenna.polarization == Polarization::Dual ? 2 : 1; }

FieldPattern antennaField(const Antenna& antenna, int port, const Vec3& direction) {
  // The antenna's frame: boresight x', rotated by the azimuth about z and tilted down about y'.
  double ca = std::cos(antenna.azimuth * kDegree), sa = std::sin(antenna.azimuth * kDegree);
  double ct = std::cos(antenna.tilt * kDegree), st = std::sin(antenna.tilt * kDegree);
  Vec3 ex{ca * ct, sa * ct, -st}, ey{-sa, ca, 0}, ez{ca * st, sa * st, ct};
  Vec3 local{dot(direction, ex), dot(direction, ey), dot(direction, ez)};
  SphericalBasis localBasis = sphericalBasis(local);
  double zeta = slant(antenna.polarization, port);
  // The polarisation direction at boresight, in local coordinates: cos ζ θ̂' + sin ζ φ̂' there.
  Vec3 axis{0, -std::sin(zeta), std::cos(zeta)};
  Vec3 field;  // local field vector, its length the field amplitude
  switch (antenna.pattern) {
    case AntennaPattern::Isotropic:
    case AntennaPattern::Tr38901: {
      double amplitude = 1;
      if (antenna.pattern == AntennaPattern::Tr38901) {
        double gain = tr38901Gain(polarAngle(local) / kDegree, azimuthAngle(local) / kDegree);
        amplitude = std::sqrt(std::pow(10, gain / 10));
      }
      field = localBasis.theta * (amplitude * std::cos(zeta)) + localBasis.phi * (amplitude * std::sin(zeta));
      break;
    }
    case AntennaPattern::ShortDipole:
    case AntennaPattern::HalfWaveDipole: {
      // A dipole along the axis radiates the axis' part transverse to the direction.
      Vec3 transverse = axis - local * dot(axis, local);
      double sin2 = dot(transverse, transverse);
      if (antenna.pattern == AntennaPattern::ShortDipole) {
        field = transverse * -std::sqrt(1.5);
      } else if (sin2 > 1e-24) {
        double cosPsi = dot(axis, local);
        field = transverse * (-std::sqrt(halfWaveDirectivity()) * std::cos(kPi / 2 * cosPsi) / sin2);
      }
      break;
    }
  }
  // Back to the global frame, then into the global θ/φ basis of the direction.
  Vec3 global = ex * field.x + ey * field.y + ez * field.z;
  SphericalBasis basis = sphericalBasis(direction);
  return {dot(global, basis.theta), dot(global, basis.phi)};
}

}  // namespace launcher::channel
