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
