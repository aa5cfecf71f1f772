#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "launcher/Event.h"
#include "launcher/Scene.h"
#include "launcher/accel/Bvh.h"

namespace launcher {

// Messages that a search owes the run log, recorded where the search runs (possibly on another
// thread) and written later in ray order: the plain search would have written them in polygon
// order while testing the ray.
struct SearchMessage {
  enum Kind : std::uint8_t { SHORT_POLYGON_WARNING, CROSSING_FAILURE };
  std::uint32_t polygon;
  Kind kind;
};
void emitSearchMessages(std::vector<SearchMessage>& messages);

enum class PolygonClass;

// Acceleration structures over a scene, built once per run. The events they find are the events
// of the plain searches (findSurfaceEvent, findEdgeEvent): the nearest facing hit, the first
// polygon of equal distances; the nearest qualifying edge strictly nearer than the surface hit,
// the first edge of equal distances.
//
// Polygons go into the polygon hierarchy with one box for every region where the inside test can
// report them (see PolygonReach.h); a polygon met in two boxes gives the same hit twice. Polygons
// without such boxes (open outlines, too few vertices, coordinates that are not finite, planes
// seen edge-on where a projection is reached) are tested in full for every ray, in list order;
// polygons that can never be hit are left out.
class SceneIndex {
 public:
  explicit SceneIndex(const Scene& scene);

  // Registers the origins of a list of rays (the launched fan: usually one point, the
  // transmitter) as launch points; see launchPoints_.
  void addLaunchPoints(const std::vector<Ray>& rays);

  void findSurfaceEvent(const Ray& ray, Event& event, std::vector<SearchMessage>& messages) const;
  void findEdgeEvent(const Ray& ray, Event& event) const;

  std::size_t indexedPolygons() const { return indexedIds_.size(); }
  std::size_t hierarchyBoxes() const { return polygonRecords_.size(); }
  std::size_t fullyTestedPolygons() const { return fullPolygons_.size(); }
  // The heap that the index holds, about (its lists, not their small headers)
  std::size_t heldBytes() const;

 private:
  // One box of a polygon, with what its test reads: the plane, the polygon's index, and the box
  // itself, outside which the crossing count cannot come out odd.
  struct PolygonRecord {
    PolygonPlane plane;
    NodeBox box;
    std::uint32_t index;
  };
  // Every polygon's class and box count, and the boxes of each run of kClassPiece polygons in
  // polygon order: a list per run, not per polygon (tens of thousands of lists to make and free)
  static constexpr std::size_t kClassPiece = 64;
  struct Classes {
    std::vector<PolygonClass> kind;
    std::vector<std::uint32_t> boxes;
    std::vector<std::vector<Box>> pieceBoxes;
  };
  Classes classifyPolygons();
  void indexPolygons(const Classes& classes);
  void indexEdges();
  void testPolygon(std::uint32_t p, const Ray& ray, SurfaceHit& best, std::vector<SearchMessage>& messages) const;
  void fullSurfaceSearch(const Ray& ray, SurfaceHit& best, std::vector<SearchMessage>& messages) const;
  const std::vector<std::uint32_t>& columnPolygons(double x, double y) const;
  std::vector<std::uint32_t> scanColumn(double x, double y, bool team) const;

  const Scene& scene_;
  Bvh polygonBvh_;
  std::vector<PolygonRecord> polygonRecords_;  // one per box, in the hierarchy's leaf order
  std::vector<std::uint32_t> fullPolygons_;    // tested in full, in list order
  std::vector<std::uint32_t> indexedIds_;      // the hierarchy's polygons, in list order

  // Vertical rays (direction (0, 0, +-z)) meet every plane at their own x and y, so the crossing
  // count's first projection sees the same point for every polygon they meet. There the segment to
  // the far point can run exactly through a vertex, which the count then counts twice: the plain
  // test reports hits far outside an outline, where no box reaches. Per column (x, y) met by
  // vertical rays, the polygons that such a ray can be reported to hit are found once by a scan of
  // all polygons; the rays of that column test just those. Columns are few (the transmitter's and
  // those of rays scattered exactly upwards), and their lists are never changed once made.
  mutable std::mutex columnMutex_;
  mutable std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::uint32_t>> columns_;

  // A ray that starts on a polygon's plane meets it, by rounding, a hair ahead of its origin:
  // there the crossing count sees the origin itself, and an origin that lies on the line from the
  // far point through a vertex (a transmitter on a lattice, on a roof or in a wall) is counted
  // inside however far from the outline it lies, where no box reaches. Per launch point, the
  // polygons whose plane runs through it (to within kLaunchRoom) are found once by a scan of all
  // polygons; every ray that starts at the point (to within kLaunchRoom, so also the successors of
  // such hair-breadth hits) tests them in full. Only launch points with such planes are kept.
  struct LaunchOrigin {
    Vector<double> point;
    double room;
    bool at(const Vector<double>& o) const {
      return std::fabs(o.x - point.x) <= room && std::fabs(o.y - point.y) <= room && std::fabs(o.z - point.z) <= room;
    }
  };
  struct LaunchPoint : LaunchOrigin {
    std::vector<std::uint32_t> polygons;
  };
  std::vector<LaunchPoint> launchPoints_;
  void testLaunchPlanes(const Ray& ray, SurfaceHit& best, std::vector<SearchMessage>& messages) const;

  // A ray along a line through the far point (in one of the count's projections) keeps its hit
  // points on that line to the last bit, and where the line runs through a vertex of a polygon,
  // beyond the vertex, the count takes the vertex twice and can report the polygon hit there,
  // however far from its outline: a transmitter with x = z and the fan's ray along +y, whose x and
  // z components are equal, meet the top corner (h, h) of a wall in the x-z projection; a
  // transmitter's vertical rays stay on its line in the x-y projection, and a successor from there
  // meets a plane through its origin (a polygon back to back with the one it left) a hair ahead,
  // where the count sees the origin itself. Per projection, the direction from the far point to
  // every vertex of the hierarchy's polygons (where the projection can be used: no side without
  // extent in it), sorted. A ray whose path turns by less than kSweepLimit as seen from the far
  // point tests the polygons of the vertices within its directions in full, and a ray from a
  // point on a launch point's line through the far point those of the vertices on its origin's
  // line. Other rays meet such a line only where it crosses their path, at a point that their hit
  // points reach exactly only by chance.
  // (direction, polygon) in direction order, and among equal directions in polygon order
  using FarPointLines = std::vector<std::pair<double, std::uint32_t>>;
  FarPointLines farPointLines_[3];
  std::vector<LaunchOrigin> launchOrigins_;
  void indexFarPointLines(int k);
  void testFarPointLines(const Ray& ray, double dirLength, SurfaceHit& best,
                         std::vector<SearchMessage>& messages) const;

  enum EdgeMode { NO_EDGES, ALL_EDGES, INDEXED_EDGES };
  EdgeMode edgeMode_ = NO_EDGES;
  Bvh edgeBvh_;
  std::vector<std::uint32_t> edgeOrder_;  // edge indices in leaf order
  std::vector<std::uint32_t> fullEdges_;  // tested for every ray, in list order
};

}  // namespace launcher
