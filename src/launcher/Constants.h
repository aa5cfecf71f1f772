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

// Room that the acceleration leaves for rounding, each far above the rounding it covers: the
// indexed searches find exactly what the plain ones find only while every point that the plain
// tests can report lies inside the boxes built with these.
//
// The crossing count ignores corners within EPSILON of either end of its segment (relative to the
// segment's length): outlines grow by kBandRoom times that band for their longest segment to the
// far point, and by kCoordinateRoom * (1 + M) for the rounding of coordinates of magnitude M.
constexpr double kBandRoom = 1.01;
constexpr double kCoordinateRoom = 1e-9;
// A computed hit point lies off its plane (normal * point - d) by less than
// kPlaneRoom * (kNoEventDistance + M) for a ray whose origin is nearer than the largest event
// distance (about 1e-16 times 7 such terms is what the arithmetic can lose).
constexpr double kPlaneRoom = 1e-14;
// The count finds a side parallel to its segment where A * v / u - B rounds to zero (u, v: the
// segment's extents, A, B: the side's): within kParallelRoom * (|B| + |c| + |d|) * |u| of
// A * v = B * u, with c and d the side's end coordinates along the second axis (about 6e-16 is
// needed).
constexpr double kParallelRoom = 1e-14;
// A point lies on a plane, or at a launch point, for the searches' launch-point lists when it is
// within kLaunchRoom * (1 + M) of it (M: the largest magnitude of its coordinates and the plane
// constant), far above the rounding of a hit a hair ahead of a ray's origin.
constexpr double kLaunchRoom = 1e-9;
// A ray's path seen from the far point in one of the count's projections: when it turns by less
// than kSweepLimit (radians; a ray along a line through the far point, or one that barely moves
// in that projection), the polygons with a vertex within its angles, widened by kLineRoom, are
// tested in full. The count's rounding at a vertex is about 1e-16 of such an angle.
constexpr double kSweepLimit = 1e-9;
constexpr double kLineRoom = 1e-12;
// Bounds computed for boxes are rounded outwards by this relative amount.
constexpr double kBoundRoom = 1e-12;
// A far point nearer than this (beyond twice the band) to a grown outline may lie inside it.
constexpr double kFarPointRoom = 1;
// Parameters along a ray up to which a box can still hold something at a given distance:
// distance / |direction| * (1 + kLimitRoom) + kLimitRoom.
constexpr double kLimitRoom = 1e-9;

}  // namespace launcher
