#include "launcher/GeometryHelper.h"

#include <cmath>

#include "launcher/Constants.h"
// GeometryHelper and Launcher use each other: the inside tests here count crossings with
// Launcher's countRayCrossings, and Launcher's diffraction weighs its fan with dapdf and getAngle
// from here. Each function keeps its fixed home, so the two units stay one pair.
#include "launcher/Launcher.h"
#include "launcher/util/Log.h"

namespace launcher {

Vector<double> normalOf(const std::vector<double>& polygon) {
  return polygon.size() > 8 ? votedNormal(polygon) : getNormal(polygon);
}

Vector<double> votedNormal(const std::vector<double>& polygon) {
  std::size_t nv = polygon.size() / 3;
  Vector<double> p1 = vertex(polygon, 0), p2 = vertex(polygon, 1), p3 = vertex(polygon, 2);
  Vector<double> n = (p1 - p2).cross(p3 - p2);
  n.negate();
  n.normalize();
  int votesfor = 1, votesagainst = 0;
  for (std::size_t i = 0; i + 2 < nv; ++i) {
    p1 = vertex(polygon, i);
    p2 = vertex(polygon, i + 1);
    p3 = vertex(polygon, i + 2);
    Vector<double> n2 = (p1 - p2).cross(p3 - p2);
    n2.negate();
    if (n * n2 > 0)
      ++votesfor;
    else
      ++votesagainst;
  }
  if (votesagainst > votesfor) n.negate();
  return n;
}

Vector<double> getNormal(std::vector<double> polygons) {
  if (polygons.size() <= 8) {
    RUNLOG(WARNING) << "Zu wenig Polygone für Normalenberechnung";
    return Vector<double>(0, 0, 0);
  }
  return votedNormal(polygons);
}

Vector<double> getTriangulatedNormal(const std::vector<double>& polygons) {
  std::size_t nv = polygons.size() / 3;
  if (polygons.size() > 12) {
    for (std::size_t i = 1; i + 1 < nv; ++i) {
      Vector<double> a = vertex(polygons, i - 1), b = vertex(polygons, i), c = vertex(polygons, i + 1);
      if (inPolygon(a, c, polygons)) {
        Vector<double> n = (a - b).cross(c - b);
        n.normalize();
        return n;
      }
    }
  }
  Vector<double> a = vertex(polygons, 0), b = vertex(polygons, 1), c = vertex(polygons, 2);
  Vector<double> n = (a - b).cross(c - b);
  n.normalize();
  return n;
}

bool inPolygon(Vector<double> a, Vector<double> b, const std::vector<double>& polygons) {
  Vector<double> mid = (a + b) / 2;
  if (countRayCrossings(mid, kMidpointFarPoint, polygons) % 2 != 1) return false;
  if (countRayCrossings(a, b, polygons) != 0) return false;
  return true;
}

bool getIntersection(Vector<double> origin, Vector<double> direction, const std::vector<double>& polygon) {
  Vector<double> normal = normalOf(polygon);
  /* parallel to the plane; a list without vertex 0 has the zero normal and never meets a ray */
  if (direction * normal == 0 || polygon.size() < 3) return false;
  Vector<double> p1 = vertex(polygon, 0);
  double d = normal * p1;
  /* plane behind the origin, or NaN */
  double lambda = (d - origin * normal) / (direction * normal);
  if (!(lambda > 0)) return false;
  Vector<double> intersect = origin + direction * lambda;
  /* inside by the crossing count; -1 counts as odd */
  return countRayCrossings(intersect, kFarPoint, polygon) % 2 != 0;
}

PolygonPlane polygonPlane(const std::vector<double>& polygon) {
  PolygonPlane plane;
  plane.normal = votedNormal(polygon);
  plane.normal.negate();
  plane.d = plane.normal * vertex(polygon, 0);
  return plane;
}

int intersectPlaneQuiet(const Vector<double>& origin, const Vector<double>& direction,
                        const std::vector<double>& polygon, const PolygonPlane& plane, Vector<double>& intersect,
                        bool& crossingFailed) {
  crossingFailed = false;
  if (!planeAhead(origin, direction, plane, direction * plane.normal, intersect)) return -1;
  /* inside by an odd crossing count */
  int cnt = countRayCrossingsQuiet(intersect, kFarPoint, polygon);
  crossingFailed = cnt < 0;
  return (cnt > 0 && cnt % 2 == 1) ? 1 : -1;
}

int intersectPlane(const Vector<double>& origin, const Vector<double>& direction, const std::vector<double>& polygon,
                   const PolygonPlane& plane, Vector<double>& intersect) {
  bool crossingFailed;
  int result = intersectPlaneQuiet(origin, direction, polygon, plane, intersect, crossingFailed);
  if (crossingFailed) logCrossingFailure();
  return result;
}

int getIntersection(Vector<double> origin, Vector<double> direction, const std::vector<double>& polygon,
                    Vector<double>& intersect, Vector<double>& normal) {
  normal = normalOf(polygon);
  normal.negate();
  /* too short to hold vertex 0: the zero normal never meets a ray */
  if (polygon.size() < 3) return -1;
  PolygonPlane plane;
  plane.normal = normal;
  plane.d = normal * vertex(polygon, 0);
  return intersectPlane(origin, direction, polygon, plane, intersect);
}

double dapdf(double angle, double slitWidth) {
  double v = 2 * slitWidth * angle;
  return 1 / (2 * v * v + 1);
}

double getAngle(Vector<double> a, Vector<double> b) {
  double num = std::fabs(a * b);
  double denum = a.length() * b.length();
  return std::acos(num / denum);
}

}  // namespace launcher
