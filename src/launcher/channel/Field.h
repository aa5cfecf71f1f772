#pragma once

#include <complex>
#include <vector>

#include "launcher/channel/Antenna.h"
#include "launcher/channel/Materials.h"
#include "launcher/channel/Path.h"

namespace launcher::channel {

// The field coefficient and angles of one path.
struct PathField {
  // a[r][t]: receive port r, transmit port t. With one port at both ends only a[0][0]; with a
  // dual-polarised antenna at either end 2 × 2, a single-port end's second row/column zero.
  std::complex<double> a[2][2] = {{0, 0}, {0, 0}};
  int polarizations = 1;  // 1, or 2 (dual: a 2 × 2 matrix)
  double delay = 0;       // s, length / c
  double aodTheta = 0, aodPhi = 0, aoaTheta = 0, aoaPhi = 0;  // rad, θ from +z, φ from +x towards +y
  double length = 0;      // m, along the path
};

// What the field of every path needs besides its geometry.
struct FieldSetup {
  double frequency = 2.4e9;  // Hz
  Antenna tx, rx;
  const std::vector<Material>* materials = nullptr;  // the run's material table
  bool diffuse = false;  // specular reflections lose the materials' diffusely scattered share
  double scatteringArea = 1;  // m², the surface element each scattering interaction stands for
};

// The complex coefficient of one path: antenna patterns at both ends, each interaction's
// polarimetric matrix, free-space spreading and the phase e^{−jkL}. Materials are in range.
PathField pathField(const PathGeometry& path, const FieldSetup& setup);

}  // namespace launcher::channel
