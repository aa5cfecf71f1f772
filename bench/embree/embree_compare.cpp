// Closest-hit queries per second on one thread: our polygon hierarchy against Embree on the same
// city, each polygon fanned into triangles for Embree.
//
//   embree_compare BUILDINGS TERRAIN TX TY TZ [RAYS [GENERATIONS]]
//
// Both follow the same chains: the initial fan of `launch_rays` from the transmitter (RAYS,
// default 10000), each ray reflected specularly at its nearest hit, up to GENERATIONS (default 20)
// hits, a chain ending when its ray escapes. Only the query loops are timed; the build times are
// printed apart. The chains differ where the two searches differ (double against single
// precision, our facing test against Embree's two-sided triangles), so the query counts are close
// but not equal.
#include <embree3/rtcore.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "launcher/Globals.h"
#include "launcher/Launcher.h"
#include "launcher/Scene.h"
#include "launcher/accel/SceneIndex.h"
#include "launcher/run/Propagation.h"
#include "launcher/run/SceneReader.h"

using namespace launcher;

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock never goes backwards, so a change of the system time cannot distort a measured
// interval.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Figures {
  long queries = 0;
  // Filled by `ourChains` only; they stay 0 in the figures for Embree.
  std::size_t fullyTested = 0, hierarchyBoxes = 0;
  double buildSeconds = 0;
  double querySeconds = 0;
};

// Mirrors d at the plane with normal n. n must have unit length, since the projection is not
// divided by its square; its sign does not matter. With d = (0.6, 0, -0.8) and n = (0, 0, 1), d *
// n is -0.8 and the result (0.6, 0, 0.8). Rescaling keeps rounding errors from growing along a
// chain.
Vector<double> reflect(const Vector<double>& d, const Vector<double>& n) {
  Vector<double> r = d - n * 2 * (d * n);
  return r / r.length();
}

Figures ourChains(const Scene& scene, const std::vector<Ray>& fan, int generations) {
  Figures f;
  Clock::time_point start = Clock::now();
  SceneIndex index(scene);
  f.buildSeconds = secondsSince(start);
  f.fullyTested = index.fullyTestedPolygons();
  f.hierarchyBoxes = index.hierarchyBoxes();
  // One list serves all queries and is emptied after each, so it neither grows nor has to be
  // constructed anew every time.
  std::vector<SearchMessage> messages;
  start = Clock::now();
  for (const Ray& first : fan) {
    Ray ray = first;
    for (int g = 0; g < generations; ++g) {
      Event event;
      index.findSurfaceEvent(ray, event, messages);
      messages.clear();
      // Counted before the escape test, so a chain that hits twice and then escapes adds three
      // queries.
      ++f.queries;
      if (event.type != EVENT_SURFACE) break;
      // The origin must move first, while the direction is still the incoming one.
      ray.origin = ray.origin + ray.direction * event.distance;
      ray.direction = reflect(ray.direction, event.normal);
    }
  }
  f.querySeconds = secondsSince(start);
  return f;
}

// Each polygon's outline (without the repeated first vertex) fanned from its first vertex.
void triangulate(const Scene& scene, std::vector<float>& vertices, std::vector<unsigned>& triangles) {
  for (const std::vector<double>& p : scene.polygons) {
    std::size_t n = p.size() / 3;
    // A closing vertex counts only if it equals the first exactly. Dropping it avoids a last
    // triangle without area; a closed triangle goes from 4 vertices to 3.
    if (n >= 4 && p[0] == p[3 * (n - 1)] && p[1] == p[3 * (n - 1) + 1] && p[2] == p[3 * (n - 1) + 2]) --n;
    if (n < 3) continue;
    // Taken before this polygon's vertices are appended, so it is the index of its first one.
    // Polygons share no vertices here.
    unsigned base = static_cast<unsigned>(vertices.size() / 3);
    for (std::size_t i = 0; i < 3 * n; ++i) vertices.push_back(static_cast<float>(p[i]));
    // n vertices give n - 2 triangles: with base 8 and n = 4, these are (8, 9, 10) and (8, 10,
    // 11).
    for (unsigned i = 1; i + 1 < n; ++i) {
      triangles.push_back(base);
      triangles.push_back(base + i);
      triangles.push_back(base + i + 1);
    }
  }
}

Figures embreeChains(const Scene& scene, const std::vector<Ray>& fan, int generations, std::size_t& triangleCount) {
  Figures f;
  std::vector<float> vertices;
  std::vector<unsigned> triangles;
  triangulate(scene, vertices, triangles);
  triangleCount = triangles.size() / 3;

  // The clock starts after the triangulation, so the build time covers the device, the buffer
  // copies and the commits, but not the fanning.
  Clock::time_point start = Clock::now();
  RTCDevice device = rtcNewDevice("threads=1");
  RTCScene rtcScene = rtcNewScene(device);
  RTCGeometry mesh = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
  // The buffer belongs to the geometry, and is filled before the commit that makes its contents
  // take effect.
  auto* vb = static_cast<float*>(rtcSetNewGeometryBuffer(mesh, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                         3 * sizeof(float), vertices.size() / 3));
  std::copy(vertices.begin(), vertices.end(), vb);
  auto* ib = static_cast<unsigned*>(
      rtcSetNewGeometryBuffer(mesh, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), triangleCount));
  std::copy(triangles.begin(), triangles.end(), ib);
  rtcCommitGeometry(mesh);
  rtcAttachGeometry(rtcScene, mesh);
  // The scene holds its own reference since the attach, so this gives up only ours.
  rtcReleaseGeometry(mesh);
  rtcCommitScene(rtcScene);
  f.buildSeconds = secondsSince(start);

  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  start = Clock::now();
  for (const Ray& first : fan) {
    float o[3] = {float(first.origin.x), float(first.origin.y), float(first.origin.z)};
    float d[3] = {float(first.direction.x), float(first.direction.y), float(first.direction.z)};
    for (int g = 0; g < generations; ++g) {
      RTCRayHit rh;
      rh.ray.org_x = o[0], rh.ray.org_y = o[1], rh.ray.org_z = o[2];
      rh.ray.dir_x = d[0], rh.ray.dir_y = d[1], rh.ray.dir_z = d[2];
      rh.ray.tnear = g == 0 ? 0.0f : 1e-3f;  // step off the surface just left
      // Embree overwrites tfar with the hit distance, so the limit is set again for each query.
      // Anything farther than this counts as an escape.
      rh.ray.tfar = 1e6f;
      rh.ray.time = 0;
      rh.ray.mask = ~0u;
      rh.ray.id = 0;
      rh.ray.flags = 0;
      // A miss leaves this field untouched, which is how the test after the query recognises an
      // escape.
      rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
      rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
      rtcIntersect1(rtcScene, &context, &rh);
      ++f.queries;
      if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) break;
      float n[3] = {rh.hit.Ng_x, rh.hit.Ng_y, rh.hit.Ng_z};
      float nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      // Ng is not of unit length, hence the division by its squared length. For n = (0, 0, 2) and
      // d = (0.6, 0, -0.8), dn is -1.6 / 4 = -0.4 and r becomes (0.6, 0, 0.8).
      float dn = (d[0] * n[0] + d[1] * n[1] + d[2] * n[2]) / (nl * nl);
      float r[3], rl = 0;
      for (int k = 0; k < 3; ++k) {
        o[k] += d[k] * rh.ray.tfar;
        r[k] = d[k] - 2 * dn * n[k];
        rl += r[k] * r[k];
      }
      rl = std::sqrt(rl);
      // d is replaced only after the loop above has used it for the hit point. At unit length,
      // tnear and tfar remain distances in scene units.
      for (int k = 0; k < 3; ++k) d[k] = r[k] / rl;
    }
  }
  f.querySeconds = secondsSince(start);
  rtcReleaseScene(rtcScene);
  rtcReleaseDevice(device);
  return f;
}

void print(const char* name, const Figures& f) {
  std::printf("%s_build_s: %.6f\n", name, f.buildSeconds);
  std::printf("%s_queries: %ld\n", name, f.queries);
  std::printf("%s_query_s: %.6f\n", name, f.querySeconds);
  std::printf("%s_queries_per_s: %.0f\n", name, f.queries / f.querySeconds);
}

}  // namespace

int main(int argc, char* argv[]) {
  // The program name and five required arguments make 6; the two optional ones make 8.
  if (argc < 6 || argc > 8) {
    std::fprintf(stderr, "usage: %s BUILDINGS TERRAIN TX TY TZ [RAYS [GENERATIONS]]\n", argv[0]);
    return 2;
  }
  // A fixed seed makes anything drawn from rand() repeat from run to run.
  srand(42);
  Vector<double> transmitter(std::atof(argv[3]), std::atof(argv[4]), std::atof(argv[5]));
  int rays = argc > 6 ? std::atoi(argv[6]) : 10000;
  int generations = argc > 7 ? std::atoi(argv[7]) : 20;
  Scene scene = readScene(argv[1], argv[2], "/dev/null", "/dev/null");
  std::vector<Ray> fan;
  launch_rays(&fan, transmitter, 1.0, false, Vector<double>(0, 0, 0), false, Vector<double>(0, 0, 0), 0, 0, -1, rays);

  std::size_t triangles = 0;
  Figures ours = ourChains(scene, fan, generations);
  Figures embree = embreeChains(scene, fan, generations, triangles);
  std::printf("polygons: %zu\n", scene.polygons.size());
  std::printf("triangles: %zu\n", triangles);
  std::printf("fan: %zu\n", fan.size());
  std::printf("fully_tested_polygons: %zu\n", ours.fullyTested);
  std::printf("hierarchy_boxes: %zu\n", ours.hierarchyBoxes);
  print("ours", ours);
  print("embree", embree);
  // Rates are compared, not times, because the query counts differ. Above 1 our hierarchy is
  // faster; 2 million against 4 million per second prints 0.500.
  std::printf("ours_to_embree: %.3f\n", (ours.queries / ours.querySeconds) / (embree.queries / embree.querySeconds));
  return 0;
}
