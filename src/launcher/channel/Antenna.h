#pragma once

#include <complex>
#include <string>

#include "launcher/channel/Vec3.h"

namespace launcher::channel {

enum class AntennaPattern : int { Isotropic, ShortDipole, HalfWaveDipole, Tr38901 };
// Slant of the polarisation about the boresight: V 0°, H 90°, +45, -45; Dual has two ports (V, H).
enum class Polarization : int { V, H, Plus45, Minus45, Dual };

// An antenna: its element pattern, the boresight's azimuth (from +x towards +y) and downward tilt
// in degrees, and the polarisation.
struct Antenna {
  AntennaPattern pattern = AntennaPattern::Isotropic;
  double azimuth = 0, tilt = 0;
  Polarization polarization = Polarization::V;
};

// The far field of one port towards a direction, in the global θ/φ basis of that direction,
// normalised so that |theta|² + |phi|² is the linear gain.
struct FieldPattern {
  std::complex<double> theta, phi;
};

// Parses a pattern name (isotropic, short_dipole, half_wave_dipole, tr38901).
bool parseAntennaPattern(const std::string& text, AntennaPattern* out);
// Parses a polarisation (V, H, +45, -45, dual).
bool parsePolarization(const std::string& text, Polarization* out);
// 1, or 2 for a dual-polarised antenna.
int antennaPorts(const Antenna& antenna);
// The field of port (0, or 0/1 when dual) towards the unit direction (global frame).
FieldPattern antennaField(const Antenna& antenna, int port, const Vec3& direction);

}  // namespace launcher::channel
