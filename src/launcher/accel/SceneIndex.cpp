#include "launcher/accel/SceneIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <oneapi/tbb/blocked_range.h>

#include "launcher/Constants.h"
#include "launcher/GeometryHelper.h"
#include "launcher/Globals.h"
#include "launcher/Launcher.h"
#include "launcher/util/Threads.h"
#include "launcher/accel/PolygonReach.h"
#include "launcher/accel/RadixSort.h"

namespace launcher {

namespace {

// The parameter along `direction` up to which a box can still hold something at `distance` or nearer.
inline double parameterLimit(double distance, double directionLength) {
  return distance / directionLength * (1 + kLimitRoom) + kLimitRoom;
}

// Polygons and edges from which the index is built on all threads (a smaller index takes less
// time than waking the others).
constexpr std::size_t kTeamBuildItems = 1000;

// A column's key: -0 and +0 give the same counts
std::pair<std::uint64_t, std::uint64_t> columnKey(double x, double y) {
  x += 0.0;
  y += 0.0;
  std::pair<std::uint64_t, std::uint64_t> key;
  std::memcpy(&key.first, &x, sizeof x);
  std::memcpy(&key.second, &y, sizeof y);
  return key;
}

}  // namespace

void emitSearchMessages(std::vector<SearchMessage>& messages) {
  std::stable_sort(messages.begin(), messages.end(),
                   [](const SearchMessage& a, const SearchMessage& b) { return a.polygon < b.polygon; });
  // A polygon met in two of its boxes is tested twice; the plain search tests it once.
  messages.erase(std::unique(messages.begin(), messages.end(),
                             [](const SearchMessage& a, const SearchMessage& b) {
                               return a.polygon == b.polygon && a.kind == b.kind;
                             }),
                 messages.end());
  for (const SearchMessage& m : messages) {
    if (m.kind == SearchMessage::SHORT_POLYGON_WARNING)
      getNormal(std::vector<double>());
    else
      logCrossingFailure();
  }
  messages.clear();
}

SceneIndex::SceneIndex(const Scene& scene) : scene_(scene) {
  // On all threads where the scene is large enough to pay for waking them: the edge hierarchy
  // from the start (it needs nothing of the polygons) beside the polygons classified in parallel,
  // then the polygon hierarchy beside the far point's three line lists. Every part is what one
  // thread makes.
  threadCount();
  runAloneIf(scene.polygons.size() + scene.edges.size() < kTeamBuildItems, [this] {
    TaskGroup beside;
    beside.run([this] { indexEdges(); });
    Classes classes = classifyPolygons();
    beside.run([this] { parallelFor(0, 3, [this](int k) { indexFarPointLines(k); }); });
    indexPolygons(classes);
    beside.wait();
  });
}

std::size_t SceneIndex::heldBytes() const {
  auto bytes = [](const auto& list) { return list.capacity() * sizeof(list[0]); };
  std::size_t held = polygonBvh_.heldBytes() + bytes(polygonRecords_) + bytes(fullPolygons_) + bytes(indexedIds_) +
                     bytes(launchOrigins_) + bytes(launchPoints_) + edgeBvh_.heldBytes() + bytes(edgeOrder_) +
                     bytes(fullEdges_);
  for (const FarPointLines& lines : farPointLines_) held += bytes(lines);
  for (const LaunchPoint& point : launchPoints_) held += bytes(point.polygons);
  std::lock_guard<std::mutex> lock(columnMutex_);
  for (const auto& column : columns_) held += bytes(column.second);
  return held;
}

SceneIndex::Classes SceneIndex::classifyPolygons() {
  const Scene& scene = scene_;
  const std::size_t n = scene.polygons.size();
  Classes classes;
  classes.kind.resize(n);
  classes.boxes.resize(n);
  classes.pieceBoxes.resize((n + kClassPiece - 1) / kClassPiece);
  parallelFor(std::size_t(0), classes.pieceBoxes.size(), [&](std::size_t c) {
    std::vector<Box>& boxes = classes.pieceBoxes[c];
    for (std::size_t p = c * kClassPiece; p < std::min(n, (c + 1) * kClassPiece); ++p) {
      const std::size_t before = boxes.size();
      classes.kind[p] = classifyPolygon(scene.polygons[p], scene.planes[p], kFarPoint, boxes);
      classes.boxes[p] = static_cast<std::uint32_t>(boxes.size() - before);
    }
  });
  for (std::size_t p = 0; p < n; ++p)
    if (classes.kind[p] == PolygonClass::INDEXED) indexedIds_.push_back(static_cast<std::uint32_t>(p));
  return classes;
}

void SceneIndex::indexPolygons(const Classes& classes) {
  const Scene& scene = scene_;
  // Where each polygon's boxes go in the hierarchy's lists, in polygon order
  const std::size_t n = classes.kind.size();
  std::vector<std::size_t> firstBox(n + 1, 0);
  for (std::size_t p = 0; p < n; ++p) {
    const std::uint32_t id = static_cast<std::uint32_t>(p);
    firstBox[p + 1] = firstBox[p];
    switch (classes.kind[p]) {
      case PolygonClass::INDEXED:
        firstBox[p + 1] += classes.boxes[p];
        break;
      case PolygonClass::FULL:
        fullPolygons_.push_back(id);
        break;
      case PolygonClass::UNUSABLE:
        // Never a hit, but its plane test logs the crossing count's debug message.
        if (DEBUG) fullPolygons_.push_back(id);
        break;
      case PolygonClass::NEVER_HIT:
        break;
    }
  }
  // Each box's polygon, filled on all threads: the list is large, and its pages new to the process.
  // The hierarchy takes the boxes from the runs' own lists, and the records are made in its leaf
  // order.
  std::vector<std::uint32_t> boxPolygon(firstBox[n]);
  parallelFor(tbb::blocked_range<std::size_t>(0, n, 256), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t p = r.begin(); p < r.end(); ++p) {
      if (classes.kind[p] != PolygonClass::INDEXED) continue;
      for (std::size_t at = firstBox[p]; at < firstBox[p + 1]; ++at) boxPolygon[at] = static_cast<std::uint32_t>(p);
    }
  });
  // Box b of polygon p lies in the list of p's run, after the boxes of the run's polygons before p
  auto boxOf = [&](std::size_t b) -> const Box& {
    const std::size_t c = boxPolygon[b] / kClassPiece;
    return classes.pieceBoxes[c][b - firstBox[c * kClassPiece]];
  };
  const std::size_t boxes = boxPolygon.size();
  polygonRecords_.resize(boxes);
  polygonBvh_.build(boxes, boxOf);
  const std::vector<std::uint32_t>& order = polygonBvh_.order();
  parallelFor(tbb::blocked_range<std::size_t>(0, order.size(), 1024),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i < r.end(); ++i) {
                        const std::uint32_t p = boxPolygon[order[i]];
                        polygonRecords_[i] = {scene.planes[p], NodeBox(boxOf(order[i])), p};
                      }
                    });
}

namespace {

constexpr int kCountProjections[3][2] = {{0, 1}, {0, 2}, {1, 2}};

}  // namespace

void SceneIndex::indexFarPointLines(int k) {
  const int I = kCountProjections[k][0], J = kCountProjections[k][1];
  const double fI = kFarPoint[I], fJ = kFarPoint[J];
  // Where each polygon's lines go: none where a side without extent makes this projection
  // unusable everywhere; one for each vertex but the last, which closes the outline
  const std::size_t n = indexedIds_.size();
  std::vector<std::size_t> first(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::vector<double>& v = scene_.polygons[indexedIds_[i]];
    const std::size_t nv = v.size() / 3;
    bool usable = true;
    for (std::size_t j = 1; j < nv && usable; ++j)
      usable = !(v[3 * (j - 1) + I] == v[3 * j + I] && v[3 * (j - 1) + J] == v[3 * j + J]);
    first[i + 1] = first[i] + (usable ? nv - 1 : 0);
  }
  FarPointLines& lines = farPointLines_[k];
  lines.resize(first[n]);
  parallelFor(tbb::blocked_range<std::size_t>(0, n, 512), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i < r.end(); ++i) {
      const std::uint32_t p = indexedIds_[i];
      const std::vector<double>& v = scene_.polygons[p];
      for (std::size_t at = first[i], j = 0; at < first[i + 1]; ++at, ++j)
        lines[at] = {std::atan2(v[3 * j + J] - fJ, v[3 * j + I] - fI), p};
    }
  });
  // In angle order, and among equal angles in polygon order as the list holds them (seen from the
  // far point, all vertices lie in a narrow range of directions: a radix sort takes few passes)
  radixSortByValue(lines);
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
}

void SceneIndex::testFarPointLines(const Ray& ray, double dirLength, SurfaceHit& best,
                                   std::vector<SearchMessage>& messages) const {
  const double t = best.distance / dirLength;
  for (int k = 0; k < 3; ++k) {
    const FarPointLines& lines = farPointLines_[k];
    if (lines.empty()) continue;
    const int I = kCountProjections[k][0], J = kCountProjections[k][1];
    const double fI = kFarPoint[I], fJ = kFarPoint[J];
    const double oI = ray.origin[I] - fI, oJ = ray.origin[J] - fJ;
    // The path from the origin o to its end e, relative to the far point, up to its nearest
    // approach to the far point: beyond it the path runs away from the far point on its other side,
    // where a vertex line can lie only for a vertex with coordinates beyond the far point's.
    const double dI = ray.direction[I], dJ = ray.direction[J];
    double end = t;
    const double approach = -(oI * dI + oJ * dJ);
    const double step = dI * dI + dJ * dJ;
    if (approach > 0 && approach < end * step) end = approach / step * (1 - 1e-6);
    const double eI = oI + dI * end, eJ = oJ + dJ * end;
    // The angle from o to e, small where the path stays on one line through the far point, by its
    // tangent (no smaller than the angle itself)
    const double cross = oI * eJ - oJ * eI, dot = oI * eI + oJ * eJ;
    const bool along = dot > 0 && std::fabs(cross) < kSweepLimit * dot;
    // An origin on the line from the far point through a launch point (a transmitter's own line,
    // which its fan's vertical and radial rays keep to): a hit a hair ahead of it sees the origin.
    // At the launch point itself the planes through it are tested already.
    bool onLaunchLine = false;
    for (const LaunchOrigin& l : launchOrigins_) {
      if (l.at(ray.origin)) continue;
      const double lI = l.point[I] - fI, lJ = l.point[J] - fJ;
      if (std::fabs(oI * lJ - oJ * lI) <= kLineRoom * (std::fabs(oI) + std::fabs(oJ)) * (std::fabs(lI) + std::fabs(lJ))) {
        onLaunchLine = true;
        break;
      }
    }
    if (!along && !onLaunchLine) continue;
    const double start = std::atan2(oJ, oI);
    double lo = start - kLineRoom, hi = start + kLineRoom;
    if (along) {
      const double turn = cross / dot;
      lo += std::min(turn, 0.0);
      hi += std::max(turn, 0.0);
    }
    auto first = std::lower_bound(lines.begin(), lines.end(), lo,
                                  [](const std::pair<double, std::uint32_t>& l, double a) { return l.first < a; });
    auto last = std::upper_bound(first, lines.end(), hi,
                                 [](double a, const std::pair<double, std::uint32_t>& l) { return a < l.first; });
    for (auto it = first; it != last; ++it) testPolygon(it->second, ray, best, messages);
  }
}

void SceneIndex::indexEdges() {
  const Scene& scene = scene_;
  const double reach = DIFFRACTION_THRESHOLD * WAVELENGTH;
  if (scene.edges.empty()) {
    edgeMode_ = NO_EDGES;
  } else if (WAVELENGTH > 0 && std::isfinite(WAVELENGTH) && !(DIFFRACTION_THRESHOLD > 0)) {
    edgeMode_ = NO_EDGES;  // the distance in wavelengths is never below the threshold
  } else if (!(WAVELENGTH > 0) || !std::isfinite(WAVELENGTH) || !(reach < 1e12)) {
    edgeMode_ = ALL_EDGES;
  } else {
    edgeMode_ = INDEXED_EDGES;
    std::vector<std::uint32_t> ids;
    ids.reserve(scene.edges.size());
    for (std::size_t k = 0; k < scene.edges.size(); ++k) {
      const std::vector<double>& e = scene.edges[k];
      bool finiteEnds = true;
      for (int i = 0; i < 6; ++i) finiteEnds = finiteEnds && std::isfinite(e[i]);
      if (!finiteEnds) {
        fullEdges_.push_back(static_cast<std::uint32_t>(k));
        continue;
      }
      /* no extent: parallel to every ray */
      if (e[0] == e[3] && e[1] == e[4] && e[2] == e[5]) continue;
      ids.push_back(static_cast<std::uint32_t>(k));
    }
    // An edge's box: its ends, widened by the reach of its diffraction test and for rounding
    auto edgeBox = [&](std::size_t i) {
      const std::vector<double>& e = scene.edges[ids[i]];
      double maxabs = 0;
      for (int a = 0; a < 6; ++a) maxabs = std::max(maxabs, std::fabs(e[a]));
      Box box;
      box.grow(&e[0]);
      box.grow(&e[3]);
      box.widen(reach * (1 + 1e-6) + kCoordinateRoom * (1 + maxabs));
      return box;
    };
    edgeBvh_.build(ids.size(), edgeBox);
    const std::vector<std::uint32_t>& order = edgeBvh_.order();
    edgeOrder_.resize(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) edgeOrder_[i] = ids[order[i]];
  }
}

// A polygon tested as the plain search tests it, its count made wherever its plane is met.
void SceneIndex::testPolygon(std::uint32_t p, const Ray& ray, SurfaceHit& best,
                             std::vector<SearchMessage>& messages) const {
  const std::vector<double>& polygon = scene_.polygons[p];
  if (polygon.size() <= 8) {
    messages.push_back({p, SearchMessage::SHORT_POLYGON_WARNING});
    return;
  }
  if (testSurface(ray, polygon, scene_.planes[p], p, best, true))
    messages.push_back({p, SearchMessage::CROSSING_FAILURE});
}

void SceneIndex::fullSurfaceSearch(const Ray& ray, SurfaceHit& best, std::vector<SearchMessage>& messages) const {
  for (std::size_t p = 0; p < scene_.polygons.size(); ++p)
    testPolygon(static_cast<std::uint32_t>(p), ray, best, messages);
}

void SceneIndex::addLaunchPoints(const std::vector<Ray>& rays) {
  // The columns of the vertical rays launched (a fan holds one straight up from the transmitter),
  // scanned on all threads before the searches ask for them one ray at a time
  for (const Ray& ray : rays) {
    const Vector<double>& o = ray.origin;
    if (!(ray.direction.x == 0 && ray.direction.y == 0 && ray.direction.z != 0) || !isFinite(o)) continue;
    const std::pair<std::uint64_t, std::uint64_t> key = columnKey(o.x, o.y);
    std::lock_guard<std::mutex> lock(columnMutex_);
    if (columns_.count(key) == 0) columns_.emplace(key, scanColumn(o.x, o.y, indexedIds_.size() >= kTeamBuildItems));
  }
  std::vector<Vector<double>> points;
  for (const Ray& ray : rays) {
    const Vector<double>& o = ray.origin;
    if (!isFinite(o)) continue;  // searched in full anyway
    if (!points.empty() && points.back().x == o.x && points.back().y == o.y && points.back().z == o.z) continue;
    points.push_back(o);
  }
  std::sort(points.begin(), points.end(), [](const Vector<double>& a, const Vector<double>& b) {
    return a.x < b.x || (a.x == b.x && (a.y < b.y || (a.y == b.y && a.z < b.z)));
  });
  points.erase(std::unique(points.begin(), points.end(),
                           [](const Vector<double>& a, const Vector<double>& b) {
                             return a.x == b.x && a.y == b.y && a.z == b.z;
                           }),
               points.end());
  for (const Vector<double>& t : points) {
    const double m = std::max({std::fabs(t.x), std::fabs(t.y), std::fabs(t.z)});
    launchOrigins_.push_back({t, kLaunchRoom * (1 + m)});
    LaunchPoint launch{{t, kLaunchRoom * (1 + m)}, {}};
    for (std::uint32_t p : indexedIds_) {
      const PolygonPlane& plane = scene_.planes[p];
      const double residual = std::fabs(t * plane.normal - plane.d);
      // NaN residuals belong to polygons that are tested in full already
      if (residual <= kLaunchRoom * (1 + m + std::fabs(plane.d))) launch.polygons.push_back(p);
    }
    if (!launch.polygons.empty()) launchPoints_.push_back(std::move(launch));
  }
}

void SceneIndex::testLaunchPlanes(const Ray& ray, SurfaceHit& best, std::vector<SearchMessage>& messages) const {
  const Vector<double>& o = ray.origin;
  for (const LaunchPoint& l : launchPoints_) {
    if (l.at(o))
      for (std::uint32_t p : l.polygons) testPolygon(p, ray, best, messages);
  }
}

std::vector<std::uint32_t> SceneIndex::scanColumn(double x, double y, bool team) const {
  // A vertical ray meets a plane at (x, y, z) unless it runs parallel to it (a zero z component
  // of the normal: no count at all). The first projection's count there does not depend on z: an
  // even count rules the polygon out for every ray of the column; an odd one, or an unusable
  // projection (the later ones depend on z), keeps it.
  const Vector<double> point(x + 0.0, y + 0.0, 0);
  const std::size_t n = indexedIds_.size();
  std::vector<std::uint8_t> kept(n);
  auto scan = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const std::uint32_t p = indexedIds_[i];
      if (scene_.planes[p].normal.z == 0) continue;
      const int count = countRayCrossings2D(point, kFarPoint, scene_.polygons[p], 0, 1);
      kept[i] = count < 0 || count % 2 == 1;
    }
  };
  if (team)
    parallelFor(tbb::blocked_range<std::size_t>(0, n, 1024),
                      [&](const tbb::blocked_range<std::size_t>& r) { scan(r.begin(), r.end()); });
  else
    scan(0, n);
  std::vector<std::uint32_t> polygons;
  for (std::size_t i = 0; i < n; ++i)
    if (kept[i]) polygons.push_back(indexedIds_[i]);
  return polygons;
}

const std::vector<std::uint32_t>& SceneIndex::columnPolygons(double x, double y) const {
  const std::pair<std::uint64_t, std::uint64_t> key = columnKey(x, y);
  std::lock_guard<std::mutex> lock(columnMutex_);
  auto found = columns_.find(key);
  if (found != columns_.end()) return found->second;
  return columns_.emplace(key, scanColumn(x, y, false)).first->second;
}

void SceneIndex::findSurfaceEvent(const Ray& ray, Event& event, std::vector<SearchMessage>& messages) const {
  SurfaceHit best{event.distance, -1, Vector<double>()};
  if (!isFinite(ray.origin) || !isFinite(ray.direction)) {
    fullSurfaceSearch(ray, best, messages);
  } else if (ray.direction.x == 0 && ray.direction.y == 0 && ray.direction.z != 0) {
    for (std::uint32_t p : fullPolygons_) testPolygon(p, ray, best, messages);
    for (std::uint32_t p : columnPolygons(ray.origin.x, ray.origin.y)) testPolygon(p, ray, best, messages);
  } else {
    for (std::uint32_t p : fullPolygons_) testPolygon(p, ray, best, messages);
    testLaunchPlanes(ray, best, messages);

    const Vector<double>& o = ray.origin;
    const Vector<double>& d = ray.direction;
    Vector<double> dir = d;
    const double dirLength = dir.length();
    BoxRay boxRay(o, d);
    double limit = parameterLimit(best.distance, dirLength);
    polygonBvh_.traverse(
        boxRay, [&] { return limit; },
        [&](std::uint32_t first, std::uint32_t count) {
          for (std::uint32_t i = first; i < first + count; ++i) {
            const PolygonRecord& r = polygonRecords_[i];
            const long before = best.polygon;
            // Outside this box the count of this region cannot come out odd; a point in another box
            // of the same polygon is counted where that box is met.
            auto inBox = [&r](const Vector<double>& v) {
              return v.x >= r.box.lo[0] && v.x <= r.box.hi[0] && v.y >= r.box.lo[1] && v.y <= r.box.hi[1] &&
                     v.z >= r.box.lo[2] && v.z <= r.box.hi[2];
            };
            if (testSurface(ray, scene_.polygons[r.index], r.plane, r.index, best, false, inBox))
              messages.push_back({r.index, SearchMessage::CROSSING_FAILURE});
            if (best.polygon != before) limit = parameterLimit(best.distance, dirLength);
          }
        });
    testFarPointLines(ray, dirLength, best, messages);
  }
  if (best.polygon >= 0) {
    event.type = EVENT_SURFACE;
    event.distance = best.distance;
    event.normal = best.normal;
  }
}

void SceneIndex::findEdgeEvent(const Ray& ray, Event& event) const {
  if (edgeMode_ == NO_EDGES) return;
  if (edgeMode_ == ALL_EDGES || !isFinite(ray.origin) || !isFinite(ray.direction)) {
    launcher::findEdgeEvent(ray, scene_, event);
    return;
  }
  Event best = event;
  long bestEdge = -1;
  auto tryEdge = [&](std::uint32_t k) {
    Event candidate;
    candidate.distance = INFINITY;
    checkDiffraction(ray, candidate.type, candidate.distance, candidate.connection, candidate.edge, candidate.normal,
                     candidate.normal2, candidate.slitwidth, scene_.edges[k], WAVELENGTH, DIFFRACTION_THRESHOLD,
                     DEAD_DISTANCE);
    if (candidate.type != EVENT_DIFFRACTION) return;
    double dst = candidate.distance;
    if (dst < best.distance || (dst == best.distance && bestEdge >= 0 && k < bestEdge)) {
      best = candidate;
      bestEdge = k;
    }
  };
  for (std::uint32_t k : fullEdges_) tryEdge(k);
  Vector<double> dir = ray.direction;
  const double dirLength = dir.length();
  double limit = parameterLimit(best.distance, dirLength);
  edgeBvh_.traverse(
      BoxRay(ray.origin, ray.direction), [&] { return limit; },
      [&](std::uint32_t first, std::uint32_t count) {
        for (std::uint32_t i = first; i < first + count; ++i) {
          tryEdge(edgeOrder_[i]);
          limit = parameterLimit(best.distance, dirLength);
        }
      });
  if (bestEdge >= 0) event = best;
}

}  // namespace launcher
