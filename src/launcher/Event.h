#pragma once

#include <cstdint>
#include <vector>

#include "launcher/Constants.h"
#include "launcher/Globals.h"
#include "launcher/Launcher.h"
#include "launcher/Ray.h"
#include "launcher/Scene.h"
#include "launcher/Vector.h"

namespace launcher {

// The nearest event ahead of one ray.
struct Event {
  int type = 0;  // 0 none, 1 surface hit, 2 diffraction at an edge
  double distance = kNoEventDistance;
  Vector<double> normal;
  Vector<double> normal2;
  Vector<double> connection;
  Vector<double> edge;
  double slitwidth = 0;
};

enum EventType { EVENT_NONE = 0, EVENT_SURFACE = 1, EVENT_DIFFRACTION = 2 };

// How a ray came to be: launched from the transmitter, or made at its parent's event. Kept in a
// list beside the ray list, one entry per ray, for the path reports; the Ray record stays as it is.
enum InteractionKind : std::uint8_t {
  KIND_LAUNCHED = 0,
  KIND_REFLECTION = 1,
  KIND_SCATTERING = 2,
  KIND_DIFFRACTION = 3
};

// The nearest facing hit that a surface search has found so far: its distance, its polygon (-1:
// none yet) and the polygon's reported normal.
struct SurfaceHit {
  double distance;
  long polygon;
  Vector<double> normal;
};

// Whether a hit at `distance` on polygon `p` replaces `best`: strictly nearer, or as near on an
// earlier polygon. A search in list order thus keeps the first polygon of equal distances; a
// search in any other order finds the same one, and meeting a polygon twice changes nothing.
inline bool replacesHit(double distance, std::size_t p, const SurfaceHit& best) {
  return distance < best.distance ||
         (distance == best.distance && best.polygon >= 0 && p < static_cast<std::size_t>(best.polygon));
}

// The surface test of polygon `p` (three or more vertices, its plane precomputed) for one ray, the
// one test of every surface search: where the ray meets the plane ahead of its origin, whether the
// polygon faces the ray and the hit replaces `best`, and the crossing count towards the far point.
// With `countAlways` the count is made wherever the plane is met, as the intersection makes it;
// otherwise only where it can change `best` and where `mayCount(point)` holds (a search that knows
// where the count cannot come out odd skips it there). The same hits either way, without the
// count's failures where they cannot matter. Returns whether a count was made and failed in all
// projections.
template <class MayCount>
inline bool testSurface(const Ray& ray, const std::vector<double>& polygon, const PolygonPlane& plane, std::size_t p,
                        SurfaceHit& best, bool countAlways, MayCount mayCount) {
  const double dn = ray.direction * plane.normal;
  /* seen from behind or edge-on: never the event, and its count is not asked for */
  if (!(dn > 0) && !countAlways) return false;
  Vector<double> intersect;
  if (!planeAhead(ray.origin, ray.direction, plane, dn, intersect)) return false;
  /* where the count cannot come out odd: skipped before the distance, the same either way */
  if (!countAlways && !mayCount(intersect)) return false;
  const double dst = (ray.origin - intersect).length();
  const bool candidate = dn > 0 && replacesHit(dst, p, best);
  if (!countAlways && !candidate) return false;
  /* inside by an odd crossing count */
  const int cnt = countRayCrossingsQuiet(intersect, kFarPoint, polygon);
  if (candidate && cnt > 0 && cnt % 2 == 1) best = {dst, static_cast<long>(p), plane.normal};
  return cnt < 0;
}

inline bool testSurface(const Ray& ray, const std::vector<double>& polygon, const PolygonPlane& plane, std::size_t p,
                        SurfaceHit& best, bool countAlways) {
  return testSurface(ray, polygon, plane, p, best, countAlways, [](const Vector<double>&) { return true; });
}

// Surface search over every polygon in list order: the nearest hit that faces the ray, the first
// polygon of equal distances. Polygons of fewer than three vertices warn on every test.
void findSurfaceEvent(const Ray& ray, const Scene& scene, Event& event);

// Edge search over every edge in list order: a diffraction replaces the event when strictly nearer.
void findEdgeEvent(const Ray& ray, const Scene& scene, Event& event);

// Makes the successor of a ray's event (at most one, into `newrays`) and closes the ray. When
// `newkinds` is given, the successor's kind is appended to it, so that it grows in step with
// `newrays`.
void handleEvent(Ray& ray, int rayi, const Event& event, std::vector<Ray>& newrays,
                 std::vector<InteractionKind>* newkinds = nullptr);

// The two halves of handleEvent: the successor (with every random draw), then the ray's closing:
// escaped without an event, else traced with its segment from the origin to the event point.
void makeSuccessor(const Ray& ray, int rayi, const Event& event, std::vector<Ray>& newrays,
                   std::vector<InteractionKind>* newkinds = nullptr);
void closeRay(Ray& ray, int eventType, double eventDistance);

// makeSuccessor once more, split where its random draws end, so that the draws can be made in ray
// order and the successors built afterwards in any order: the draws decide which successor an
// event makes and shape a scattered one; the rest follows from the ray and its event.
struct SuccessorDraws {
  InteractionKind kind = KIND_LAUNCHED;  // KIND_LAUNCHED: no successor
  double diffractionDraw = 0;
  Vector<double> scattered;  // the direction of a scattered successor
};

// Whether a surface hit makes a successor, and whether the draw `r` makes it a scattered one.
inline bool surfaceMakesSuccessor() { return SCATTERING_PART > 0 || REFLECTION_PART > 0; }
inline bool scatters(double r) { return r < SCATTERING_PART / (REFLECTION_PART + SCATTERING_PART); }

// Every draw of the successor of an event of type `eventType` with the surface normal `normal`, in
// makeSuccessor's order, from `draw` (a function returning the next draw of the run's sequence).
template <class Draw>
SuccessorDraws drawSuccessor(int eventType, const Vector<double>& normal, Draw&& draw) {
  SuccessorDraws draws;
  if (eventType == EVENT_SURFACE && surfaceMakesSuccessor()) {
    if (scatters(draw())) {
      draws.kind = KIND_SCATTERING;
      draws.scattered = scatteredDirection(normal, draw);
    } else {
      draws.kind = KIND_REFLECTION;
    }
  } else if (eventType == EVENT_DIFFRACTION) {
    draws.kind = KIND_DIFFRACTION;
    draws.diffractionDraw = draw();
  }
  return draws;
}

// The successor that `draws` give, into `successor`; false when there is none (no successor
// drawn, or a diffraction whose draw picks no candidate). `fan` is the caller's scratch.
bool buildSuccessor(const Ray& ray, int rayi, const Event& event, const SuccessorDraws& draws, DiffractionFan& fan,
                    Ray& successor);

}  // namespace launcher
