#pragma once

// The system's fixed numbers, each named once. The values are the system's own (pi is 3.14159,
// not the exact constant): every output of a run depends on them to the last bit.

#include "launcher/Vector.h"

namespace launcher {

// The value of pi in all of the ray physics: the emission fan, the scattering angles, the
// diffraction fan and the interference phase.
constexpr double kPi = 3.14159;

// The diffraction fan's candidates run in equal steps over 1.5 pi, starting at -0.75 pi: candidate
// i of n deflects by i * (kDiffractionFanSpan / n) - kDiffractionFanStart.
constexpr double kDiffractionFanSpan = 1.5 * kPi;
constexpr double kDiffractionFanStart = 0.75 * kPi;
static_assert(kDiffractionFanSpan == 4.712384999999999, "1.5 * 3.14159 in double arithmetic");
static_assert(kDiffractionFanStart == 2.3561924999999997, "0.75 * 3.14159 in double arithmetic");

// The points the inside tests count crossings towards: the intersection tests use kFarPoint, the
// diagonal test of the ear search kMidpointFarPoint. The answers hold while the scene's
// coordinates stay below 100000.
inline const Vector<double> kFarPoint(100000, 100000, 100000);
inline const Vector<double> kMidpointFarPoint(100000, -100000, 100000);

// A ray's event distance before its searches: nothing at this distance or farther is an event.
constexpr double kNoEventDistance = 1000000;

// Edge extraction: two faces that share a side form an edge when the product of their normals is
// below kEdgeCornerLimit (about 18.2 degrees between them or more), and the probe point
// kEdgeProbeOffset along the sum of the normals lies outside both faces.
constexpr double kEdgeCornerLimit = 0.95;
constexpr double kEdgeProbeOffset = 0.01;

}  // namespace launcher
