#pragma once

#include <vector>

#include "launcher/channel/ChannelScene.h"
#include "launcher/channel/Materials.h"
#include "launcher/channel/Path.h"
#include "launcher/channel/Tracer.h"

namespace launcher::channel {

// Counts of one solve.
struct SolveStats {
  std::size_t candidates = 0, solved = 0, outsideEdge = 0, outsidePolygon = 0, wrongSide = 0, blocked = 0;
};
inline SolveStats& operator+=(SolveStats& a, const SolveStats& b) {
  a.candidates += b.candidates;
  a.solved += b.solved;
  a.outsideEdge += b.outsideEdge;
  a.outsidePolygon += b.outsidePolygon;
  a.wrongSide += b.wrongSide;
  a.blocked += b.blocked;
  return a;
}

// The parameter t of the point a + t e (e unit) of a line at which the path from p to q over
// the line is shortest (Keller's law: equal angles to the line on both sides).
double stationaryParameter(const Vec3& a, const Vec3& e, const Vec3& p, const Vec3& q);
// Whether direction dir from the edge of wedge w leaves the wedge through its exterior.
bool outsideWedge(const Wedge& w, const Vec3& dir);

// The exact path of one candidate between tx and rx: the image method over each chain of
// reflections, the stationary point on each diffracting edge (all edges at once by turns: the
// length is convex in the edge parameters), then every reflection point inside its polygon with
// both legs on its front, every diffraction point on its edge with both legs outside the wedge,
// and every leg unobstructed. False when the candidate is no path. `materials` may be null (all 0).
// *weight (when given) is the share of the path's field that counts: 1/2 for each diffracting edge
// that a leg runs through or a reflection point lies on (a shadow or reflection boundary, where
// the edge's diffraction supplies the other half), 1 elsewhere.
bool solveCandidate(const ChannelScene& scene, const Vec3& tx, const Vec3& rx, const Candidate& candidate,
                    const MaterialAssignment* materials, PathGeometry* path, SolveStats* stats = nullptr,
                    double* weight = nullptr);

// The direct path, when nothing blocks it, with its weight as above.
bool lineOfSight(const ChannelScene& scene, const Vec3& tx, const Vec3& rx, PathGeometry* path,
                 double* weight = nullptr);

// Every path: per receiver its line of sight first, then its solved candidates in candidate order
// (candidates sorted by receiver), and their weights into *weights (when given); on oneTBB, the
// same for any thread count (0: all cores).
std::vector<PathGeometry> solvePaths(const ChannelScene& scene, const Vec3& tx, const std::vector<Vec3>& receivers,
                                     const std::vector<Candidate>& candidates, const MaterialAssignment* materials,
                                     int threads, SolveStats* stats, std::vector<double>* weights = nullptr);

// The diffuse paths: per receiver (in receiver order), every scatterer whose face it sees from
// the side the ray came from, over an unobstructed leg, in scatterer order; each path's surface
// element into *areas. On oneTBB, the same for any thread count (0: all cores).
std::vector<PathGeometry> scatterPaths(const ChannelScene& scene, const Vec3& tx, const std::vector<Vec3>& receivers,
                                       const std::vector<Scatterer>& scatterers, const MaterialAssignment* materials,
                                       int threads, std::vector<double>* areas);

}  // namespace launcher::channel
