/*
 * Finds the nearest event ahead of a ray and turns it into at most one successor ray. The surface
 * and edge searches both narrow the same Event, each starting from the distance already in it.
 * handleEvent then builds the successor and closes the ray, in that order, because closing
 * rescales the direction that the successor is computed from. makeSuccessor takes its random draws
 * as it goes, while buildSuccessor works from draws made beforehand. Both read the global energy
 * parts and the diffraction ray count.
 */
#include "launcher/Event.h"

#include "launcher/Globals.h"
#include "launcher/util/Log.h"

namespace launcher {

void findSurfaceEvent(const Ray& ray, const Scene& scene, Event& event) {
  // With no polygon yet, a hit must be strictly nearer than the event's current distance to count;
  // the index -1 rules out the tie rule.
  SurfaceHit best{event.distance, -1, Vector<double>()};
  for (std::size_t p = 0; p < scene.polygons.size(); ++p) {
    const std::vector<double>& polygon = scene.polygons[p];
    /* fewer than three vertices: the zero normal, with its warning, never meets a ray */
    if (polygon.size() <= 8) {
      // Called only for its warning; the result is dropped.
      getNormal(polygon);
      continue;
    }
    // planes[p] must belong to polygons[p], so the planes have to be prepared for this very
    // polygon list.
    if (testSurface(ray, polygon, scene.planes[p], p, best, true)) logCrossingFailure();
  }
  if (best.polygon >= 0) {
    event.type = EVENT_SURFACE;
    event.distance = best.distance;
    event.normal = best.normal;
  }
}

void findEdgeEvent(const Ray& ray, const Scene& scene, Event& event) {
  for (const std::vector<double>& edge : scene.edges)
    checkDiffraction(ray, event.type, event.distance, event.connection, event.edge, event.normal, event.normal2,
                     event.slitwidth, edge, WAVELENGTH, DIFFRACTION_THRESHOLD, DEAD_DISTANCE);
}

namespace {

double successorEnergy(const Ray& ray) { return (SCATTERING_PART + REFLECTION_PART) * ray.energy; }

Ray reflectedRay(const Ray& ray, int rayi, const Event& event) {
  // A mirror image only if the normal has length 1. Direction (0.6, 0, 0.8) on normal (0, 0, 1)
  // has the product 0.8 and becomes (0.6, 0, -0.8).
  Vector<double> newdirection = ray.direction - event.normal * 2 * (ray.direction * event.normal);
  newdirection = newdirection / newdirection.length();
  Vector<double> neworigin = ray.origin + ray.direction * event.distance;
  return Ray(neworigin.x, neworigin.y, neworigin.z, newdirection.x, newdirection.y, newdirection.z,
             successorEnergy(ray), RAY_ACTIVE, ray.totalDistance + event.distance, ray.numReflections + 1, rayi);
}

}  // namespace

void makeSuccessor(const Ray& ray, int rayi, const Event& event, std::vector<Ray>& newrays,
                   std::vector<InteractionKind>* newkinds) {
  const std::size_t before = newrays.size();
  InteractionKind kind = KIND_REFLECTION;
  switch (event.type) {
    case EVENT_SURFACE:
      // When both parts are zero no draw is taken, and scatters() is kept from dividing zero by
      // zero.
      if (surfaceMakesSuccessor()) {
        if (scatters(randomDraw())) {
          kind = KIND_SCATTERING;
          doScattering(&newrays, ray.origin + ray.direction * event.distance, successorEnergy(ray), event.normal,
                       ray.totalDistance + event.distance, ray.numReflections + 1, rayi);
        } else {
          newrays.push_back(reflectedRay(ray, rayi, event));
        }
      }
      break;
    case EVENT_DIFFRACTION:
      kind = KIND_DIFFRACTION;
      doDiffraction(event.connection, event.edge, event.slitwidth, event.distance, event.normal, event.normal2, ray,
                    static_cast<int>(RAY_NUM_DIFFRACTION), newrays, rayi);
      break;
    default:
      break;
  }
  /* a diffraction whose draw picks no candidate makes no successor */
  if (newkinds && newrays.size() > before) newkinds->push_back(kind);
}

// Takes no draws itself. When it returns false, successor is left as it was. fan is overwritten
// for a diffraction, so concurrent calls need one each.
bool buildSuccessor(const Ray& ray, int rayi, const Event& event, const SuccessorDraws& draws, DiffractionFan& fan,
                    Ray& successor) {
  switch (draws.kind) {
    case KIND_REFLECTION:
      successor = reflectedRay(ray, rayi, event);
      return true;
    case KIND_SCATTERING: {
      Vector<double> origin = ray.origin + ray.direction * event.distance;
      const Vector<double>& d = draws.scattered;
      successor = Ray(origin.x, origin.y, origin.z, d.x, d.y, d.z, successorEnergy(ray), RAY_ACTIVE,
                      ray.totalDistance + event.distance, ray.numReflections + 1, rayi);
      return true;
    }
    case KIND_DIFFRACTION: {
      prepareDiffractionFan(event.connection, event.edge, event.slitwidth, ray, static_cast<int>(RAY_NUM_DIFFRACTION),
                            fan);
      int chosen = chooseDiffractionCandidate(fan.cumulative.data(), fan.numRays, draws.diffractionDraw);
      if (chosen < 0) return false;
      successor = diffractedRay(fan.rotaxe, fan.numRays, chosen, ray, event.distance, rayi);
      return true;
    }
    default:
      return false;
  }
}

// Call once per ray: a second call would scale the direction again. Direction (0, 0, 1) with an
// event at 5 becomes (0, 0, 5), so origin plus direction is the event point.
void closeRay(Ray& ray, int eventType, double eventDistance) {
  if (eventType == EVENT_NONE) {
    ray.status = RAY_ESCAPED;
    return;
  }
  ray.status = RAY_TRACED;
  ray.direction = ray.direction * eventDistance;
}

// ray must not be an element of newrays, as appending there may move the elements and leave the
// reference dangling.
void handleEvent(Ray& ray, int rayi, const Event& event, std::vector<Ray>& newrays,
                 std::vector<InteractionKind>* newkinds) {
  makeSuccessor(ray, rayi, event, newrays, newkinds);
  closeRay(ray, event.type, event.distance);
}

}  // namespace launcher
