#pragma once

#include <vector>

#include "launcher/GeometryHelper.h"
#include "launcher/Vector.h"
#include "launcher/accel/Bvh.h"

namespace launcher {

// Where the inside test (the crossing count towards `farPoint`) can report a polygon, found once
// per polygon so that a ray need test only the polygons whose regions it meets.
//
// The count tries its projections in turn and takes the first usable one. A projection is unusable
// at a point only where a side lies parallel, to the last bit, to the segment from the point to
// the far point (a thin wedge around the line through the far point along that side), where the
// point has the far point's first coordinate, or everywhere when a side has no extent in it. So a
// later projection is reached only inside the wedges of the earlier ones, and each region where a
// projection is reached and can count an odd number gets a box: the plane above the projection's
// outline (grown by the band in which the count's tolerance ignores corners), cut down to the
// wedges that lead there. A polygon may have several boxes; meeting two of them finds the same hit.
enum class PolygonClass {
  INDEXED,    // every point at which the count can report it lies in its boxes
  FULL,       // no bound: tested for every ray
  NEVER_HIT,  // a degenerate normal: no ray ever reaches the count
  UNUSABLE,   // every projection unusable everywhere: never a hit, but the count's message is due
};

// The polygon's class; an indexed polygon's boxes are appended to `boxes` (nothing is appended
// otherwise).
PolygonClass classifyPolygon(const std::vector<double>& polygon, const PolygonPlane& plane,
                             const Vector<double>& farPoint, std::vector<Box>& boxes);

}  // namespace launcher
