/*
 * Turns candidate hop sequences into exact propagation geometry and drops those that no ray can
 * follow. solvePaths lists a line-of-sight item per receiver plus its candidates, cuts the list
 * into pieces and solves them in parallel through lineOfSight and solveCandidate. solveCandidate
 * first places the points on the edges, then derives the reflection points from mirror images,
 * then tests points and legs against the scene. scatterPaths extends ready-made scatterers by one
 * last leg to each receiver they reach. Workers write only to the slots of their own piece or
 * receiver, and a serial merge fixes the output order.
 */
#include "launcher/channel/PathSolver.h"

#include <algorithm>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "launcher/util/Threads.h"

namespace launcher::channel {

namespace {

// Needs a unit normal, with d the plane's offset along it: for normal (0,0,1) and d = 2, a point
// at z = 5 is 3 above the plane and lands at z = -1.
Vec3 reflectPoint(const Face& f, const Vec3& p) { return p - f.normal * (2 * (dot(f.normal, p) - f.d)); }

// The image of p through the faces chain[0], chain[1], ... in that order.
Vec3 imageThrough(const ChannelScene& scene, const int* chain, int count, const Vec3& p, bool reverse) {
  Vec3 q = p;
  // With reverse the last face comes first, as needed to unfold a point that lies behind the end
  // of the chain.
  for (int k = 0; k < count; ++k) q = reflectPoint(scene.faces()[static_cast<std::size_t>(chain[reverse ? count - 1 - k : k])], q);
  return q;
}

}  // namespace

double stationaryParameter(const Vec3& a, const Vec3& e, const Vec3& p, const Vec3& q) {
  const double pa = dot(p - a, e), qa = dot(q - a, e);
  // Distances of p and q from the line. Turning both points into one plane makes the shortest path
  // straight, so it divides pa..qa in the ratio pr : qr; pa = 0, pr = 1, qa = 9, qr = 2 gives t =
  // 3.
  const double pr = length(p - a - e * pa), qr = length(q - a - e * qa);
  // Both points on the line itself: the ratio would be 0/0, so the midpoint stands in.
  if (!(pr + qr > 0)) return 0.5 * (pa + qa);
  return pa + (qa - pa) * pr / (pr + qr);
}

bool outsideWedge(const Wedge& w, const Vec3& dir) {
  // Only the part of dir across the edge decides; a direction parallel to the edge has none and
  // counts as not outside.
  const Vec3 across = dir - w.direction * dot(dir, w.direction);
  const double l = length(across);
  if (!(l > 0)) return false;
  const Vec3 u = across / l;
  const double c0 = dot(u, w.faceNormal0), c1 = dot(u, w.faceNormal1);
  // A direction is inside when it points to the front of neither face. For a half-plane the
  // normals are opposite, so a direction in the screen's own plane has both cosines near 0; the
  // second clause accepts it.
  return !(c0 < 1e-12 && c1 < 1e-12) || (c0 > -1e-12 && c1 > -1e-12 && dot(w.faceNormal0, w.faceNormal1) < -0.999);
}

bool lineOfSight(const ChannelScene& scene, const Vec3& tx, const Vec3& rx, PathGeometry* path, double* weight) {
  std::vector<int> grazed;
  if (!(length(rx - tx) > 0) || scene.blocked(tx, rx, nullptr, 0, &grazed)) return false;
  // Two grazed edges give a weight of 0.25. Neither *weight nor *path is touched when the result
  // is false, and path->receiver is left to the caller.
  if (weight) *weight = std::pow(0.5, static_cast<double>(grazed.size()));
  path->tx = tx;
  path->rx = rx;
  path->interactions.clear();
  return true;
}

bool solveCandidate(const ChannelScene& scene, const Vec3& tx, const Vec3& rx, const Candidate& c,
                    const MaterialAssignment* materials, PathGeometry* path, SolveStats* stats, double* weight) {
  SolveStats local;
  SolveStats& st = stats ? *stats : local;
  ++st.candidates;
  const int n = c.count;
  // The fixed arrays require c.count to be at most kMaxHops.
  int element[Candidate::kMaxHops];  // face or wedge index per hop
  // Anchors: tx, every diffraction, rx; chains of reflections between them
  int anchorHop[Candidate::kMaxHops + 2];
  int anchors = 0;
  // Hop -1 stands for tx and hop n for rx. Reflection, diffraction, reflection gives anchorHop =
  // {-1, 1, 3}, so chain(0) is hop 0 and chain(1) is hop 2, one face each.
  anchorHop[anchors++] = -1;
  for (int k = 0; k < n; ++k) {
    const Hop& h = c.hops[k];
    element[k] = h.kind == InteractionKind::Reflection ? scene.faceOf(h.sceneFile, h.primitive)
                 : h.kind == InteractionKind::Diffraction ? scene.wedgeOf(h.sceneFile, h.primitive)
                                                          : -1;
    // A hop with no face or wedge in the scene, or of the scattering kind, ends here without a
    // failure count, so `candidates` can exceed the sum of the other counters.
    if (element[k] < 0) return false;
    if (h.kind == InteractionKind::Diffraction) anchorHop[anchors++] = k;
  }
  anchorHop[anchors++] = n;
  Vec3 anchor[Candidate::kMaxHops + 2];
  double param[Candidate::kMaxHops + 2] = {0};
  anchor[0] = tx;
  anchor[anchors - 1] = rx;
  auto wedgeAt = [&](int i) -> const Wedge& { return scene.wedges()[static_cast<std::size_t>(element[anchorHop[i]])]; };
  for (int i = 1; i + 1 < anchors; ++i) {
    param[i] = 0.5 * wedgeAt(i).length;
    anchor[i] = wedgeAt(i).a + wedgeAt(i).direction * param[i];
  }
  // The faces between anchors i and i + 1
  auto chain = [&](int i, int& count) {
    count = anchorHop[i + 1] - anchorHop[i] - 1;
    return element + anchorHop[i] + 1;
  };
  // The stationary points on the edges, by turns (one pass is exact for one edge)
  for (int pass = 0; pass < 200 && anchors > 2; ++pass) {
    double moved = 0;
    for (int i = 1; i + 1 < anchors; ++i) {
      int before, after;
      const int* cb = chain(i - 1, before);
      const int* ca = chain(i, after);
      // Mirroring the previous anchor forwards and the next one backwards through their chains
      // straightens the reflections, leaving a plain p-edge-q problem.
      const Vec3 p = imageThrough(scene, cb, before, anchor[i - 1], false);
      const Vec3 q = imageThrough(scene, ca, after, anchor[i + 1], true);
      const Wedge& w = wedgeAt(i);
      const double t = stationaryParameter(w.a, w.direction, p, q);
      moved = std::max(moved, std::fabs(t - param[i]));
      param[i] = t;
      anchor[i] = w.a + w.direction * t;
    }
    if (anchors == 3 || moved < 1e-10) break;
  }
  for (int i = 1; i + 1 < anchors; ++i) {
    const Wedge& w = wedgeAt(i);
    const double room = 1e-9 * (1 + w.length);
    // The parameter is not clamped during the passes: a stationary point beyond the edge's end
    // means there is no such path. The tolerance grows with the edge, 1e-8 for a length of 9.
    if (!(param[i] >= -room && param[i] <= w.length + room)) {
      ++st.outsideEdge;
      return false;
    }
  }
  // The points in order: reflection points of each chain by the image method
  Vec3 points[Candidate::kMaxHops + 2];
  // Hop k has its point at points[k + 1], so the neighbours of a hop are always at k and k + 2.
  points[0] = tx;
  points[n + 1] = rx;
  for (int i = 0; i + 1 < anchors; ++i) {
    int count;
    const int* faces = chain(i, count);
    Vec3 images[Candidate::kMaxHops + 1];
    images[0] = anchor[i];
    for (int m = 0; m < count; ++m) images[m + 1] = reflectPoint(scene.faces()[static_cast<std::size_t>(faces[m])], images[m]);
    Vec3 target = anchor[i + 1];
    // Walks back from the next anchor: the line from the image behind face m to the target cuts
    // that face at the reflection point, which becomes the target for face m - 1. This is why the
    // images are built first.
    for (int m = count - 1; m >= 0; --m) {
      const int f = faces[m];
      double s;
      const Vec3 dir = target - images[m + 1];
      // The crossing must lie strictly between image and target; otherwise the unfolded line does
      // not pass through the plane on its way.
      if (!scene.planeParameter(f, images[m + 1], dir, s) || !(s > 0 && s < 1)) {
        ++st.wrongSide;
        return false;
      }
      target = images[m + 1] + dir * s;
      // Face m of this chain is hop anchorHop[i] + 1 + m, hence one more for its point: the first
      // face after tx goes to points[1].
      points[anchorHop[i] + 2 + m] = target;
    }
    if (i + 1 < anchors - 1) points[anchorHop[i + 1] + 1] = anchor[i + 1];
  }
  // Every interaction where it belongs
  std::vector<int> grazed;
  path->tx = tx;
  path->rx = rx;
  // From here on *path is overwritten even if a later check fails, so callers must ignore it when
  // the result is false.
  path->interactions.resize(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    const Vec3& prev = points[k];
    const Vec3& at = points[k + 1];
    const Vec3& next = points[k + 2];
    Interaction& it = path->interactions[static_cast<std::size_t>(k)];
    // The caller may reuse the path, and resize keeps old elements; the reset stops fields of an
    // earlier interaction from lingering.
    it = Interaction();
    it.kind = c.hops[k].kind;
    it.point = at;
    it.sceneFile = c.hops[k].sceneFile;
    it.primitive = c.hops[k].primitive;
    if (it.kind == InteractionKind::Reflection) {
      const Face& face = scene.faces()[static_cast<std::size_t>(element[k])];
      const double a = dot(prev - at, face.normal), b = dot(next - at, face.normal);
      const double room = 1e-9 * (1 + length(prev - at) + length(next - at));
      // Signed distances of both neighbours from the plane must share a sign: 3 and 2 pass, 3 and
      // -2 would go through the surface. Either side of a polygon may reflect, so the stored
      // normal is flipped to the incoming side below.
      if (!(a > room && b > room) && !(a < -room && b < -room)) {
        ++st.wrongSide;
        return false;
      }
      // On a diffracting edge of the polygon: a reflection boundary, half the field
      const int w = scene.wedgeNear(element[k], at, 1e-9 * std::min(length(prev - at), length(next - at)));
      if (w >= 0) {
        if (std::find(grazed.begin(), grazed.end(), w) == grazed.end()) grazed.push_back(w);
      } else if (!scene.inside(element[k], at)) {
        ++st.outsidePolygon;
        return false;
      }
      it.normal = a > 0 ? face.normal : -face.normal;
      it.material = materials ? materials->materialOf(face.file, face.line) : 0;
    } else {
      const Wedge& w = scene.wedges()[static_cast<std::size_t>(element[k])];
      // Both directions point away from the edge, so the same test serves the arriving and the
      // leaving leg.
      if (!outsideWedge(w, prev - at) || !outsideWedge(w, next - at)) {
        ++st.wrongSide;
        return false;
      }
      it.edgeDirection = w.direction;
      it.faceNormal0 = w.faceNormal0;
      it.faceNormal1 = w.faceNormal1;
      if (materials && w.faces[0] >= 0) {
        const Face& face = scene.faces()[static_cast<std::size_t>(w.faces[0])];
        it.material = materials->materialOf(face.file, face.line);
      } else if (materials) {
        // Without a face 0 the material set for the wedge's whole file is used.
        it.material = materials->fileMaterial[w.file];
      }
    }
  }
  // Every leg unobstructed, apart from the faces that its ends lie on
  for (int k = 0; k <= n; ++k) {
    int skip[4];
    int count = 0;
    for (int side = 0; side < 2; ++side) {
      // Leg k runs between hops k - 1 and k; the first leg has no hop before it and the last none
      // after. Two ends with at most two faces each fill skip[4].
      const int h = k - 1 + side;
      if (h < 0 || h >= n) continue;
      if (c.hops[h].kind == InteractionKind::Reflection) {
        skip[count++] = element[h];
      } else {
        const Wedge& w = scene.wedges()[static_cast<std::size_t>(element[h])];
        skip[count++] = w.faces[0];
        skip[count++] = w.faces[1];
      }
    }
    // Coinciding points count as blocked, since such a leg has no direction. `grazed` goes on from
    // the reflection checks, so the weight covers both sources.
    if (!(length(points[k + 1] - points[k]) > 0) || scene.blocked(points[k], points[k + 1], skip, count, &grazed)) {
      ++st.blocked;
      return false;
    }
  }
  if (weight) *weight = std::pow(0.5, static_cast<double>(grazed.size()));
  ++st.solved;
  return true;
}

std::vector<PathGeometry> solvePaths(const ChannelScene& scene, const Vec3& tx, const std::vector<Vec3>& receivers,
                                     const std::vector<Candidate>& candidates, const MaterialAssignment* materials,
                                     int threads, SolveStats* stats, std::vector<double>* weights) {
  // Work items: per receiver its line of sight, then its candidates
  struct Item {
    int receiver;
    long candidate;  // -1: the line of sight
  };
  std::vector<Item> items;
  items.reserve(receivers.size() + candidates.size());
  std::size_t next = 0;
  for (std::size_t r = 0; r < receivers.size(); ++r) {
    items.push_back({static_cast<int>(r), -1});
    // A single cursor runs through the candidates, so they must be sorted by receiver: one out of
    // order would stall it and drop all that follow.
    for (; next < candidates.size() && candidates[next].receiver == static_cast<int>(r); ++next)
      items.push_back({static_cast<int>(r), static_cast<long>(next)});
  }
  constexpr std::size_t kPiece = 64;
  // Rounds up: 130 items make 3 pieces. The cut does not depend on the thread count, which keeps
  // the merged order the same.
  const std::size_t pieces = (items.size() + kPiece - 1) / kPiece;
  std::vector<std::vector<PathGeometry>> found(pieces);
  std::vector<std::vector<double>> foundWeights(pieces);
  std::vector<SolveStats> pieceStats(pieces);
  auto run = [&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces, 1), [&](const tbb::blocked_range<std::size_t>& range) {
      for (std::size_t p = range.begin(); p != range.end(); ++p) {
        PathGeometry path;
        for (std::size_t i = p * kPiece; i < std::min(items.size(), (p + 1) * kPiece); ++i) {
          const Item& item = items[i];
          const Vec3& rx = receivers[static_cast<std::size_t>(item.receiver)];
          double weight = 1;
          const bool ok = item.candidate < 0
                              ? lineOfSight(scene, tx, rx, &path, &weight)
                              : solveCandidate(scene, tx, rx, candidates[static_cast<std::size_t>(item.candidate)],
                                               materials, &path, &pieceStats[p], &weight);
          if (!ok) continue;
          path.receiver = item.receiver;
          // Copied rather than moved, because `path` serves as scratch for the whole piece.
          found[p].push_back(path);
          foundWeights[p].push_back(weight);
        }
      }
    });
  };
  runOnThreads(threads, run);
  std::vector<PathGeometry> paths;
  SolveStats total;
  if (weights) weights->clear();
  for (std::size_t p = 0; p < pieces; ++p) {
    // Weights are appended in the same piece order as the paths, so entry i of both belongs
    // together.
    if (weights) weights->insert(weights->end(), foundWeights[p].begin(), foundWeights[p].end());
    for (PathGeometry& g : found[p]) paths.push_back(std::move(g));
    total += pieceStats[p];
  }
  // Overwrites *stats, whereas solveCandidate adds to it. Lines of sight are not counted.
  if (stats) *stats = total;
  return paths;
}

std::vector<PathGeometry> scatterPaths(const ChannelScene& scene, const Vec3& tx, const std::vector<Vec3>& receivers,
                                       const std::vector<Scatterer>& scatterers, const MaterialAssignment* materials,
                                       int threads, std::vector<double>* areas) {
  std::vector<std::vector<PathGeometry>> found(receivers.size());
  std::vector<std::vector<double>> foundAreas(receivers.size());
  auto run = [&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, receivers.size(), 1), [&](const tbb::blocked_range<std::size_t>& range) {
      for (std::size_t r = range.begin(); r != range.end(); ++r) {
        const Vec3& rx = receivers[r];
        for (const Scatterer& sc : scatterers) {
          const Vec3 out = rx - sc.at.point;
          // The receiver must lie strictly in front of the surface, on the side that the stored
          // normal faces.
          if (!(dot(out, sc.at.normal) > 0)) continue;
          const int face = scene.faceOf(sc.at.sceneFile, sc.at.primitive);
          // The scatterer's own face is skipped, since the leg starts on it.
          if (scene.blocked(sc.at.point, rx, &face, 1)) continue;
          PathGeometry g;
          g.receiver = static_cast<int>(r);
          g.tx = tx;
          g.rx = rx;
          g.interactions = sc.before;
          g.interactions.push_back(sc.at);
          if (materials)
            for (Interaction& it : g.interactions) it.material = materials->materialOf(it.sceneFile, it.primitive);
          found[r].push_back(std::move(g));
          foundAreas[r].push_back(sc.area);
        }
      }
    });
  };
  runOnThreads(threads, run);
  std::vector<PathGeometry> paths;
  // Unlike the weights of solvePaths, `areas` is required; it ends up with one entry per path, in
  // path order.
  areas->clear();
  for (std::size_t r = 0; r < receivers.size(); ++r) {
    for (PathGeometry& g : found[r]) paths.push_back(std::move(g));
    areas->insert(areas->end(), foundAreas[r].begin(), foundAreas[r].end());
  }
  return paths;
}

}  // namespace launcher::channel
