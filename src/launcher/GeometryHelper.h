#pragma once

#include <cstddef>
#include <vector>

#include "launcher/Vector.h"

namespace launcher {

// Unit normal of the one polygon held in `polygons`, oriented by a vote over its vertex triples.
// Warns and returns (0, 0, 0) for fewer than three vertices. Takes the list by value: its
// signature text stands in the run log beside the warning.
Vector<double> getNormal(std::vector<double> polygons);

// The voted normal without the warning; the list must hold at least nine values.
Vector<double> votedNormal(const std::vector<double>& polygon);

// getNormal without its copy of the list where the list is long enough for a normal; shorter
// lists still go through getNormal for its warning. The same result as getNormal.
Vector<double> normalOf(const std::vector<double>& polygon);

// Vertex k of a polygon's coordinate list.
inline Vector<double> vertex(const std::vector<double>& p, std::size_t k) {
  return Vector<double>(p[3 * k], p[3 * k + 1], p[3 * k + 2]);
}

// Normal of the first ear of the polygon, or of its first three vertices; not voted.
Vector<double> getTriangulatedNormal(const std::vector<double>& polygons);

// Whether the segment from a to b is a diagonal inside the polygon.
bool inPolygon(Vector<double> a, Vector<double> b, const std::vector<double>& polygons);

// Whether the ray origin + lambda * direction (lambda > 0) meets the polygon.
bool getIntersection(Vector<double> origin, Vector<double> direction, const std::vector<double>& polygon);

// 1 when the ray meets the polygon ahead of its origin, -1 otherwise. `normal` receives the
// negated voted normal, `intersect` the point where the ray meets the polygon's plane.
int getIntersection(Vector<double> origin, Vector<double> direction, const std::vector<double>& polygon,
                    Vector<double>& intersect, Vector<double>& normal);

// The plane of a polygon as the five-argument intersection sees it, computed once per polygon:
// the reported (negated voted) normal and the plane constant normal * vertex 0.
struct PolygonPlane {
  Vector<double> normal;
  double d = 0;
};
PolygonPlane polygonPlane(const std::vector<double>& polygon);  // needs at least nine values

// Steps 3 to 5 of the five-argument intersection on a precomputed plane, with dn = direction *
// normal given: whether the ray meets the plane ahead of its origin, and where (into `intersect`).
inline bool planeAhead(const Vector<double>& origin, const Vector<double>& direction, const PolygonPlane& plane,
                       double dn, Vector<double>& intersect) {
  /* parallel to the plane */
  if (dn == 0) return false;
  /* plane behind the origin, at the origin, or NaN */
  double lambda = (plane.d - origin * plane.normal) / dn;
  if (!(lambda > 0)) return false;
  intersect = origin + direction * lambda;
  return true;
}

// Steps 3 to 7 of the five-argument intersection on a precomputed plane; the same arithmetic.
int intersectPlane(const Vector<double>& origin, const Vector<double>& direction, const std::vector<double>& polygon,
                   const PolygonPlane& plane, Vector<double>& intersect);

// The same without the crossing count's debug message; `crossingFailed` tells whether it was due.
int intersectPlaneQuiet(const Vector<double>& origin, const Vector<double>& direction,
                        const std::vector<double>& polygon, const PolygonPlane& plane, Vector<double>& intersect,
                        bool& crossingFailed);

// Weight of a diffraction deflection angle for a slit width (in wavelengths).
double dapdf(double angle, double slitWidth);

// Unsigned angle between two lines, from 0 to a quarter turn.
double getAngle(Vector<double> a, Vector<double> b);

}  // namespace launcher
