#include "launcher/Event.h"

#include "launcher/Globals.h"
#include "launcher/Log.h"

namespace launcher {

void findSurfaceEvent(const Ray& ray, const Scene& scene, Event& event) {
  for (std::size_t p = 0; p < scene.polygons.size(); ++p) {
    const std::vector<double>& polygon = scene.polygons[p];
    /* fewer than three vertices: the zero normal, with its warning, never meets a ray */
    if (polygon.size() <= 8) {
      getNormal(polygon);
      continue;
    }
    Vector<double> location;
    const PolygonPlane& plane = scene.planes[p];
    if (intersectPlane(ray.origin, ray.direction, polygon, plane, location) > 0) {
      double dst = (ray.origin - location).length();
      if (plane.normal * ray.direction > 0 && event.distance > dst) {
        event.type = EVENT_SURFACE;
        event.distance = dst;
        event.normal = plane.normal;
      }
    }
  }
}

void findEdgeEvent(const Ray& ray, const Scene& scene, Event& event) {
  for (const std::vector<double>& edge : scene.edges)
    checkDiffraction(ray, event.type, event.distance, event.connection, event.edge, event.normal, event.normal2,
                     event.slitwidth, edge, WAVELENGTH, DIFFRACTION_THRESHOLD, DEAD_DISTANCE);
}

void makeSuccessor(const Ray& ray, int rayi, const Event& event, std::vector<Ray>& newrays, const DiffractionFan* fan,
                   std::vector<InteractionKind>* newkinds) {
  const std::size_t before = newrays.size();
  InteractionKind kind = KIND_REFLECTION;
  switch (event.type) {
    case EVENT_SURFACE:
      if (SCATTERING_PART > 0 || REFLECTION_PART > 0) {
        double r = randomDraw();
        double srthreshold = SCATTERING_PART / (REFLECTION_PART + SCATTERING_PART);
        double energy = (SCATTERING_PART + REFLECTION_PART) * ray.energy;
        if (r < srthreshold) {
          kind = KIND_SCATTERING;
          doScattering(&newrays, ray.origin + ray.direction * event.distance, energy, event.normal,
                       ray.totalDistance + event.distance, ray.numReflections + 1, rayi);
        } else {
          Vector<double> newdirection = ray.direction - event.normal * 2 * (ray.direction * event.normal);
          newdirection = newdirection / newdirection.length();
          Vector<double> neworigin = ray.origin + ray.direction * event.distance;
          newrays.push_back(Ray(neworigin.x, neworigin.y, neworigin.z, newdirection.x, newdirection.y, newdirection.z,
                                energy, RAY_ACTIVE, ray.totalDistance + event.distance, ray.numReflections + 1, rayi));
        }
      }
      break;
    case EVENT_DIFFRACTION:
      kind = KIND_DIFFRACTION;
      if (fan)
        appendDiffracted(*fan, randomDraw(), ray, event.distance, newrays, rayi);
      else
        doDiffraction(event.connection, event.edge, event.slitwidth, event.distance, event.normal, event.normal2, ray,
                      static_cast<int>(RAY_NUM_DIFFRACTION), newrays, rayi);
      break;
    default:
      break;
  }
  /* a diffraction whose draw picks no candidate makes no successor */
  if (newkinds && newrays.size() > before) newkinds->push_back(kind);
}

void closeRay(Ray& ray, int eventType, double eventDistance) {
  if (eventType == EVENT_NONE) {
    ray.status = RAY_ESCAPED;
    return;
  }
  ray.status = RAY_TRACED;
  ray.direction = ray.direction * eventDistance;
}

void handleEvent(Ray& ray, int rayi, const Event& event, std::vector<Ray>& newrays, const DiffractionFan* fan,
                 std::vector<InteractionKind>* newkinds) {
  makeSuccessor(ray, rayi, event, newrays, fan, newkinds);
  closeRay(ray, event.type, event.distance);
}

}  // namespace launcher
