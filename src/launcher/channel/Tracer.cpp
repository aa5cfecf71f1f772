/*
 * Follows a fixed lattice of launch directions through the scene, depth first, splitting each ray
 * at face hits into a mirror ray and, near edges, a fan of cone rays. Both public passes,
 * candidates() and walk(), run traceBlock() over blocks of directions in parallel and differ only
 * in the callback that receives each segment. Candidates() turns segments passing close to
 * receivers into interaction sequences, removes repeats per block, then merges, sorts and removes
 * repeats again; walk() hands the segments themselves to a visitor in bounded pieces. Each block
 * writes to its own result slot, and the slots are combined in block order, so scheduling does not
 * affect the outcome.
 */
#include "launcher/channel/Tracer.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "launcher/channel/Fibonacci.h"
#include "launcher/channel/NeighbourSpread.h"
#include "launcher/util/Threads.h"

namespace launcher::channel {

// Orders by receiver, then by sequence length, then hop by hop, so a sorted list holds each
// receiver's candidates together with the shorter sequences first.
bool operator<(const Candidate& a, const Candidate& b) {
  if (a.receiver != b.receiver) return a.receiver < b.receiver;
  if (a.count != b.count) return a.count < b.count;
  // Only the first `count` hops are read: the rest of the array is left unset when a candidate is
  // made.
  for (int k = 0; k < a.count; ++k)
    if (!(a.hops[k] == b.hops[k])) return a.hops[k] < b.hops[k];
  return false;
}

// Has to agree with operator<, since repeats are removed by sorting and then dropping equal
// neighbours.
bool operator==(const Candidate& a, const Candidate& b) {
  if (a.receiver != b.receiver || a.count != b.count) return false;
  for (int k = 0; k < a.count; ++k)
    if (!(a.hops[k] == b.hops[k])) return false;
  return true;
}

namespace {

// A ray waiting to be traced: where it starts, what it met so far and its tube.
struct PendingRay {
  Vec3 origin, direction;
  // startLength runs from the transmitter, while spreadLength restarts at zero at a diffraction;
  // after 30 m to an edge and 5 m to a wall they are 35 and 5. The tube's width at a point is
  // spacing times the spread length there.
  double startLength, spreadLength, spacing, solidAngle;
  int depth, reflections, diffractions;
  // Both are -1 for a launched ray; a reflected ray sets the first to the face it left, a cone ray
  // sets both to its wedge's faces.
  int skip0, skip1;  // faces it starts on
  Interaction made;  // the interaction that made it (depth > 0)
  Hop hop;
};

// Where the ray o + t d leaves the box (0 when it starts outside and never enters).
double exitParameter(const Box& box, const Vec3& o, const Vec3& d) {
  const double oc[3] = {o.x, o.y, o.z}, dc[3] = {d.x, d.y, d.z};
  double t1 = INFINITY;
  for (int a = 0; a < 3; ++a) {
    if (dc[a] == 0) continue;
    // For an origin inside the box only the plane ahead on each axis can be the exit, and the
    // nearest of the three wins. With x from 0 to 10, origin 4 and direction -2, the plane is 0
    // and t is 2.
    const double bound = dc[a] > 0 ? box.hi[a] : box.lo[a];
    t1 = std::min(t1, (bound - oc[a]) / dc[a]);
  }
  // A zero direction leaves t1 infinite and an exit behind the origin is negative; both give a
  // segment of length 0.
  return std::isfinite(t1) && t1 > 0 ? t1 : 0;
}

// The angle of the exterior of a wedge, from face 0 through the outside to face 1 (2 pi for a screen).
double exteriorAngle(const Wedge& w) {
  // Measures face 1's direction in the frame of face 0's direction and normal. For a right-angled
  // corner with face 0 along +x, normal +y, and face 1 along -y, atan2(-1, 0) is -90 degrees,
  // which becomes 270. The small tolerance turns a screen's angle of about 0 into a full turn even
  // with rounding.
  double angle = std::atan2(dot(w.faceDirection1, w.faceNormal0), dot(w.faceDirection1, w.faceDirection0));
  if (angle <= 1e-9) angle += 2 * M_PI;
  return angle;
}

// A fraction in [0, 1) for the spawn-th cone of launch direction `ray`: the top 53 bits of a
// 64-bit mix (splitmix64's finaliser) of both.
double coneOffset(std::uint32_t ray, std::uint64_t spawn) {
  // The ray fills the upper half of the word and the spawn count the lower, so different pairs
  // enter the mix as different values while the count stays below 2^32. No random state is kept,
  // so a cone gets the same offset in every run.
  std::uint64_t z = ((static_cast<std::uint64_t>(ray) << 32) ^ spawn) + 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

// The distinct candidates of a block, in the order first met: an open-addressing table of
// indices into the block's list, so that a capture met by many rays is stored once.
class CandidateSet {
 public:
  // Binds the set to the caller's list, which must outlive its use here. The slot count has to
  // stay a power of two, because probing wraps with a mask.
  void start(std::vector<Candidate>& list) {
    list_ = &list;
    list.clear();
    slots_.assign(1024, kEmpty);
  }
  void add(const Candidate& c) {
    // Keeps the table at most half full, so the probe below reaches an empty slot and ends. With
    // 1024 slots the 512th entry still fits (2 * 512 is not above 1024) and the 513th doubles the
    // table first.
    if (2 * (list_->size() + 1) > slots_.size()) grow();
    for (std::size_t i = hash(c) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == kEmpty) {
        slots_[i] = static_cast<std::uint32_t>(list_->size());
        list_->push_back(c);
        return;
      }
      if ((*list_)[slots_[i]] == c) return;
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xffffffffu;
  // Covers the same fields as operator==, so equal candidates start probing at the same slot.
  // Different ones may share a hash; add() settles that by comparing them in full.
  static std::size_t hash(const Candidate& c) {
    std::uint64_t h = 1469598103934665603ull ^ static_cast<std::uint32_t>(c.receiver);
    auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    mix(static_cast<std::uint64_t>(c.count));
    for (int k = 0; k < c.count; ++k)
      mix((static_cast<std::uint64_t>(c.hops[k].primitive) << 8) ^ (static_cast<std::uint64_t>(c.hops[k].kind) << 2) ^
          static_cast<std::uint64_t>(c.hops[k].sceneFile));
    // The mask keeps only low bits, so high bits are folded down into them.
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  // Rebuilds the slots from the list, whose entries stay in place. They are already distinct, so
  // the first free slot is taken without comparing.
  void grow() {
    slots_.assign(slots_.size() * 2, kEmpty);
    for (std::size_t n = 0; n < list_->size(); ++n)
      for (std::size_t i = hash((*list_)[n]) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1))
        if (slots_[i] == kEmpty) {
          slots_[i] = static_cast<std::uint32_t>(n);
          break;
        }
  }
  std::vector<Candidate>* list_ = nullptr;
  std::vector<std::uint32_t> slots_;
};

}  // namespace

// The receivers in a hierarchy of boxes as large as the largest capture sphere.
struct Tracer::Receivers {
  // Held by reference: the receivers' vector must outlive this index.
  const std::vector<Vec3>& points;
  double bound;              // greatest capture radius
  std::vector<double> caps;  // per receiver, its greatest capture radius (empty: bound for all)
  Bvh bvh;

  Receivers(const std::vector<Vec3>& p, double r, std::vector<double> c) : points(p), bound(r), caps(std::move(c)) {
    std::vector<Box> boxes(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      const double c[3] = {points[i].x, points[i].y, points[i].z};
      boxes[i].grow(c);
      // A receiver with a small cap gets a small box, so fewer segments reach its exact test. The
      // box must still enclose the whole sphere that query() may use, hence the slight excess
      // added below.
      const double reach = caps.empty() ? bound : std::min(bound, caps[i]);
      boxes[i].widen(reach * (1 + 1e-9) + 1e-9);
    }
    bvh.build(boxes);
  }

  // Calls capture(receiver) for every receiver whose sphere the segment passes through; the
  // sphere's radius is radius(distance along the segment of the nearest approach).
  template <class Radius, class Capture>
  void query(const Vec3& o, const Vec3& d, double len, Radius radius, Capture capture) const {
    const std::vector<std::uint32_t>& order = bvh.order();
    // The limit stays fixed during the traversal, because every receiver near the segment is
    // wanted and not just the first one met.
    const double limit = len + bound * (1 + 1e-9) + 1e-9;
    bvh.traverse(BoxRay(Vector<double>(o.x, o.y, o.z), Vector<double>(d.x, d.y, d.z)), [&] { return limit; },
                 [&](std::uint32_t first, std::uint32_t count) {
                   for (std::uint32_t i = first; i < first + count; ++i) {
                     const std::uint32_t r = order[i];
                     const Vec3 rel = points[r] - o;
                     // Clamps the nearest approach to the segment itself: with len 10, a receiver
                     // level with 12 is measured from the end point at 10. This needs d to have
                     // unit length.
                     const double along = std::min(std::max(dot(rel, d), 0.0), len);
                     const Vec3 off = rel - d * along;
                     const double rr = caps.empty() ? radius(along) : std::min(radius(along), caps[r]);
                     if (dot(off, off) <= rr * rr) capture(static_cast<int>(r));
                   }
                 });
  }
};

Tracer::Tracer(const ChannelScene& scene, const TraceSettings& settings) : scene_(scene), settings_(settings) {
  // Bands of about 16 lattice rows, so that a block of 256 directions is a near-square tile
  const std::size_t n = settings_.rays;
  // For 100000 rays this gives about 8968, so 35 blocks per band, 8960 rays per band and 12 bands.
  const double rows = 8 * std::sqrt(4 * M_PI * static_cast<double>(n));
  blocksPerBand_ = std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(rows / kBlockRays)));
  bandRays_ = blocksPerBand_ * kBlockRays;
  // Rounds up, so the last band may be short. With 100000 rays it holds 1440, which fill 6 of its
  // 35 blocks; blocks() still counts the empty ones.
  bands_ = (n + bandRays_ - 1) / bandRays_;
}

void Tracer::blockRays(std::size_t block, std::vector<std::uint32_t>& rays) const {
  const std::size_t n = settings_.rays;
  const std::size_t band = block / blocksPerBand_, chunk = block % blocksPerBand_;
  // The band's directions by azimuth (the lattice's own angle, i times the golden angle), sorted
  // once per thread and band: a thread takes neighbouring blocks, mostly of one band. The order
  // depends on the ray count and the band alone.
  thread_local std::size_t cachedRays = 0, cachedBand = 0;
  // The cache is shared by all tracers on a thread. Ray count and band suffice as its key because
  // bandRays_ follows from the ray count alone; the empty test covers a thread's first call, when
  // both keys are 0.
  thread_local std::vector<std::uint32_t> sorted;
  if (cachedRays != n || cachedBand != band || sorted.empty()) {
    const std::size_t first = band * bandRays_, last = std::min(n, first + bandRays_);
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    std::vector<std::pair<double, std::uint32_t>> byAzimuth;
    byAzimuth.reserve(last - first);
    for (std::size_t i = first; i < last; ++i)
      byAzimuth.push_back({std::fmod(golden * static_cast<double>(i), 2 * M_PI), static_cast<std::uint32_t>(i)});
    // Pairs compare by azimuth and then by index, so equal angles still have one fixed order.
    std::sort(byAzimuth.begin(), byAzimuth.end());
    sorted.clear();
    for (const auto& entry : byAzimuth) sorted.push_back(entry.second);
    cachedRays = n;
    cachedBand = band;
  }
  // Both ends are clamped to the band's size, which leaves the surplus blocks of a short last band
  // empty.
  rays.assign(sorted.begin() + static_cast<std::ptrdiff_t>(std::min(sorted.size(), chunk * kBlockRays)),
              sorted.begin() + static_cast<std::ptrdiff_t>(std::min(sorted.size(), (chunk + 1) * kBlockRays)));
}

// Calls onSegment once for each segment, including those that leave the bounds. During the call
// `history` and `hops` describe exactly the ray.depth interactions before the segment; both are
// overwritten as tracing goes on, so the callback must copy what it keeps.
template <class OnSegment>
void Tracer::traceBlock(const Vec3& tx, const Box& world, std::size_t block, std::vector<Interaction>& history,
                        OnSegment&& onSegment) const {
  const std::size_t n = settings_.rays;
  const double spacing = fibonacciSpacing(n);
  const double coneSpacing = std::max(spacing, settings_.coneSpacing);
  // Bounding the depth by kMaxHops keeps the hop array here and the per-depth arrays of walk()
  // within their size.
  const int maxDepth = std::min(Candidate::kMaxHops, settings_.maxReflections + settings_.maxDiffractions);
  std::vector<PendingRay> stack;
  std::vector<std::uint32_t> rays;
  blockRays(block, rays);
  // The cones spawned in this block: the hash of the interactions before, the edge, the apex's place
  std::vector<std::uint64_t> cones;
  for (const std::uint32_t i : rays) {
    std::uint64_t spawns = 0;  // cones spawned so far by launch direction i (traced in a fixed order)
    PendingRay launched{tx, fibonacciDirection(i, n), 0, 0, spacing, 4 * M_PI / static_cast<double>(n), 0, 0, 0, -1,
                        -1, Interaction(), Hop{InteractionKind::Reflection, 0, 0}};
    stack.push_back(launched);
    Hop hops[Candidate::kMaxHops];
    while (!stack.empty()) {
      // Taken as a copy, since pushing children may move the stack's storage.
      const PendingRay ray = stack.back();
      stack.pop_back();
      if (ray.depth > 0) {
        // Relies on the depth-first order: whatever was traced since the parent changed only
        // entries from depth - 1 on, so the earlier ones are still this ray's ancestors. Taking
        // rays in another order would mix histories.
        history.resize(static_cast<std::size_t>(ray.depth - 1));
        history.push_back(ray.made);
        hops[ray.depth - 1] = ray.hop;
      } else {
        history.clear();
      }
      // Grows with the origin's coordinates, as their rounding error does: at (300, 400, 0) it is
      // about 7e-5.
      const double tmin = 1e-7 * (1 + std::fabs(ray.origin.x) + std::fabs(ray.origin.y) + std::fabs(ray.origin.z));
      const double tEnd = exitParameter(world, ray.origin, ray.direction);
      const FaceHit hit = scene_.nearestHit(ray.origin, ray.direction, tmin, tEnd, ray.skip0, ray.skip1);
      const double t = hit.face >= 0 ? hit.distance : tEnd;
      onSegment(static_cast<std::uint32_t>(i), ray, t, hops, history, hit.face);
      if (hit.face < 0 || ray.depth >= maxDepth) continue;
      const Face& face = scene_.faces()[static_cast<std::size_t>(hit.face)];
      const Vec3 p = ray.origin + ray.direction * t;
      const double dn = dot(ray.direction, face.normal);
      // Specular reflection
      if (ray.reflections < settings_.maxReflections) {
        // The copy carries over spacing, solid angle and diffraction count, because a flat mirror
        // leaves the tube's shape unchanged. Only the position, direction, lengths and last
        // interaction differ.
        PendingRay child = ray;
        child.origin = p;
        // Works from either side of the face: direction (0, 0, -1) on normal (0, 0, 1) has dn = -1
        // and becomes (0, 0, 1), and a reversed normal gives the same result.
        child.direction = normalized(ray.direction - face.normal * (2 * dn));
        child.startLength = ray.startLength + t;
        child.spreadLength = ray.spreadLength + t;
        child.depth = ray.depth + 1;
        child.reflections = ray.reflections + 1;
        child.skip0 = hit.face;
        child.skip1 = -1;
        child.made = Interaction();
        child.made.kind = InteractionKind::Reflection;
        child.made.point = p;
        child.made.sceneFile = face.file;
        child.made.primitive = face.line;
        // Turned towards the side the ray came from, whichever way the face's own normal points.
        child.made.normal = dn < 0 ? face.normal : -face.normal;
        child.hop = Hop{InteractionKind::Reflection, face.file, face.line};
        // Pushed before the cones, so it is traced after them. Changing this order changes which
        // cones are merged and which offsets they get.
        stack.push_back(child);
      }
      // Keller cones of the face's edges that pass within the tube
      if (ray.diffractions >= settings_.maxDiffractions) continue;
      // Hits land a tube width apart across the ray, 1 / cos(incidence) of it on the face
      const double tube =
          settings_.edgeFactor * ray.spacing * (ray.spreadLength + t) / std::max(std::fabs(dn), 0.2);
      for (int wi : scene_.faceWedges(hit.face)) {
        const Wedge& w = scene_.wedges()[static_cast<std::size_t>(wi)];
        // The point of the edge nearest to the hit, held between its two ends, becomes the cone's
        // apex.
        const double s = std::min(std::max(dot(p - w.a, w.direction), 0.0), w.length);
        const Vec3 q = w.a + w.direction * s;
        if (!(length(p - q) <= tube)) continue;
        // Rounding can push the product just past 1, which would make the root below NaN.
        const double cosBeta = std::max(-1.0, std::min(1.0, dot(ray.direction, w.direction)));
        const double sinBeta = std::sqrt(1 - cosBeta * cosBeta);
        // A ray running along the edge would have a cone shrunk to a single line.
        if (sinBeta < 1e-6) continue;
        if (settings_.mergeCones) {
          // Another ray of the tile met the edge here after the same interactions: its cone stands for this one
          std::uint64_t key = 1469598103934665603ull;
          auto mix = [&key](std::uint64_t v) { key = (key ^ v) * 1099511628211ull; };
          for (int k = 0; k < ray.depth; ++k)
            mix(static_cast<std::uint64_t>(hops[k].primitive) * 8 + static_cast<std::uint64_t>(hops[k].kind) * 2 +
                static_cast<std::uint64_t>(hops[k].sceneFile));
          mix(static_cast<std::uint64_t>(wi));
          // Divides the edge into cells one tube width long: with a width of 0.5 m, apexes at 3.2
          // and 3.4 m share cell 6 and one cone, while 3.6 m falls in cell 7 and gets its own.
          mix(static_cast<std::uint64_t>(std::floor(s / std::max(ray.spacing * (ray.spreadLength + t), 1e-9))));
          if (std::find(cones.begin(), cones.end(), key) != cones.end()) continue;
          // The list belongs to one block, so which cones are merged does not depend on what other
          // threads trace.
          cones.push_back(key);
        }
        const double exterior = exteriorAngle(w);
        // Neighbouring cone rays are step * sinBeta apart, so a narrow cone needs fewer. With
        // coneSpacing 0.01745 the larger value, a screen met at right angles gives 6.2832 /
        // 0.01745, rounded up to 361 rays. At least 4 are cast even if maxConeRays is lower.
        const int cone = std::max(
            4, std::min(settings_.maxConeRays, static_cast<int>(std::ceil(exterior * sinBeta / coneSpacing))));
        const double step = exterior / cone;
        // At 0.5 the rays sit in the middle of their steps, clear of both faces. The hashed offset
        // stays below 1, so the last angle still lies inside the exterior.
        const double offset = settings_.offsetCones ? coneOffset(i, spawns++) : 0.5;
        Interaction made;
        made.kind = InteractionKind::Diffraction;
        made.point = q;
        made.sceneFile = w.file;
        made.primitive = w.line;
        made.edgeDirection = w.direction;
        made.faceNormal0 = w.faceNormal0;
        made.faceNormal1 = w.faceNormal1;
        // Last pushed, first traced: pushed in reverse so that the cone is traced in angle order
        for (int k = cone - 1; k >= 0; --k) {
          const double phi = (k + offset) * step;
          PendingRay child;
          child.origin = q;
          // Each ray keeps the incoming ray's angle to the edge and turns about it by phi: 0 runs
          // along face 0 and 90 degrees along its normal.
          child.direction = normalized(w.direction * cosBeta +
                                       (w.faceDirection0 * std::cos(phi) + w.faceNormal0 * std::sin(phi)) * sinBeta);
          // Measured to the apex on the edge, not to the face hit where the parent segment ends.
          child.startLength = ray.startLength + length(q - ray.origin);
          // The edge is the new tube's apex. The zero also lets candidates() tell fresh cone rays
          // from their later reflections.
          child.spreadLength = 0;
          // The wider of the two gaps counts: between rays of this cone, or between the incoming
          // rays that place the apexes along the edge.
          child.spacing = std::max(ray.spacing, step * sinBeta);
          // The cone's rays share the incoming solid angle equally, so their sum stays the same.
          child.solidAngle = ray.solidAngle / cone;
          child.depth = ray.depth + 1;
          child.reflections = ray.reflections;
          child.diffractions = ray.diffractions + 1;
          child.skip0 = w.faces[0];
          child.skip1 = w.faces[1];
          child.made = made;
          child.hop = Hop{InteractionKind::Diffraction, w.file, w.line};
          stack.push_back(child);
        }
      }
    }
  }
}

std::vector<Candidate> Tracer::candidates(const Vec3& tx, const std::vector<Vec3>& receivers, TraceStats* stats,
                                          std::vector<Scatterer>* scatterers) const {
  Box world = scene_.bounds();
  const double c[3] = {tx.x, tx.y, tx.z};
  world.grow(c);
  for (const Vec3& r : receivers) {
    const double rc[3] = {r.x, r.y, r.z};
    world.grow(rc);
  }
  double diagonal = 0;
  for (int a = 0; a < 3; ++a) diagonal += (world.hi[a] - world.lo[a]) * (world.hi[a] - world.lo[a]);
  diagonal = std::sqrt(diagonal);
  world.widen(1 + 1e-6 * diagonal);
  const double spacing = fibonacciSpacing(settings_.rays);
  // Also the size by which the receivers' boxes are widened, so the radius passed to query() must
  // be cut at this value; a larger one could reach receivers that the tree has already skipped.
  const double bound = std::max(settings_.captureDistance,
                                std::max(settings_.captureFactor, settings_.coneCaptureFactor) * spacing * diagonal);
  std::vector<double> caps;
  // A lone receiver has no neighbour to measure, so it keeps the common bound.
  if (settings_.neighbourCapture > 0 && receivers.size() > 1) {
    const std::vector<int> nearest = nearestReceivers(receivers, 1);
    caps.resize(receivers.size());
    for (std::size_t r = 0; r < receivers.size(); ++r)
      caps[r] = std::max(settings_.captureDistance,
                         settings_.neighbourCapture * length(receivers[static_cast<std::size_t>(nearest[r])] - receivers[r]));
  }
  const Receivers index(receivers, bound, std::move(caps));
  // Rays end a capture radius beyond the receivers, so that one ending near a receiver still passes it
  world.widen(bound);

  const std::size_t blockCount = blocks();
  // One slot per block, filled by the one task that runs it, so no locking is needed.
  std::vector<std::vector<Candidate>> found(blockCount);
  const bool diffuse = settings_.diffuse && scatterers;
  std::vector<std::vector<Scatterer>> blockScatterers(diffuse ? blockCount : 0);
  std::vector<TraceStats> blockStats(blockCount);
  auto run = [&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blockCount, 1), [&](const tbb::blocked_range<std::size_t>& r) {
      std::vector<Interaction> history;
      CandidateSet distinct;
      for (std::size_t b = r.begin(); b != r.end(); ++b) {
        std::vector<Candidate>& list = found[b];
        TraceStats& st = blockStats[b];
        distinct.start(list);
        traceBlock(tx, world, b, history,
                   [&](std::uint32_t, const PendingRay& ray, double t, const Hop* hops,
                       const std::vector<Interaction>& history, int hitFace) {
                     ++st.segments;
                     // Limited to rays without diffraction, as the footprint below takes the
                     // transmitter for the tube's apex.
                     if (diffuse && ray.diffractions == 0 && hitFace >= 0 &&
                         ray.depth < Candidate::kMaxHops) {
                       // The face at the segment's end as a scatterer
                       const Vec3 p = ray.origin + ray.direction * t;
                       {
                         const Face& face = scene_.faces()[static_cast<std::size_t>(hitFace)];
                         const double cosIn = std::fabs(dot(ray.direction, face.normal));
                         Scatterer sc;
                         sc.before = history;
                         sc.at.kind = InteractionKind::Scattering;
                         sc.at.point = p;
                         sc.at.sceneFile = face.file;
                         sc.at.primitive = face.line;
                         sc.at.normal = dot(ray.direction, face.normal) < 0 ? face.normal : -face.normal;
                         const double d = ray.startLength + t;
                         // With 100000 rays a tube has about 1.26e-4 sr, so at 10 m and a cosine
                         // of 0.5 it covers about 0.025 square metres. Near-grazing hits get area
                         // 0 and are dropped, which keeps the division bounded.
                         sc.area = cosIn > 1e-6 ? ray.solidAngle * d * d / cosIn : 0;
                         if (sc.area > 0) blockScatterers[b].push_back(std::move(sc));
                       }
                     }
                     if (ray.depth == 0) ++st.launched;
                     if (ray.depth > 0 && ray.made.kind == InteractionKind::Diffraction && ray.spreadLength == 0)
                       ++st.coneRays;
                     // The line of sight is tested for every receiver apart
                     if (ray.depth == 0) return;
                     // Chosen by whether the ray has diffracted at all, so reflections of cone
                     // rays keep the cone's factor.
                     const double factor = ray.diffractions > 0 ? settings_.coneCaptureFactor : settings_.captureFactor;
                     // Tested along the unfolded ray from its apex's image: at grazing incidence the
                     // ray nearest a reflected path meets the surface past the receiver, and passes it
                     // before the reflection point in unfolded space
                     const double back = ray.spreadLength;
                     index.query(ray.origin - ray.direction * back, ray.direction, t + back,
                                 [&](double along) {
                                   // `along` counts from the apex's image, so the radius follows
                                   // the tube's width; captureDistance holds it up near the apex
                                   // and the bound limits it far away.
                                   return std::min(bound, std::max(settings_.captureDistance,
                                                                   factor * ray.spacing * along));
                                 },
                                 [&](int receiver) {
                                   Candidate cand;
                                   cand.receiver = receiver;
                                   cand.count = ray.depth;
                                   std::copy(hops, hops + ray.depth, cand.hops);
                                   ++st.rawCandidates;
                                   distinct.add(cand);
                                 });
                   });
      }
    });
  };
  runOnThreads(settings_.threads, run);
  std::vector<Candidate> all;
  TraceStats total;
  if (diffuse) {
    scatterers->clear();
    for (auto& list : blockScatterers)
      for (Scatterer& sc : list) scatterers->push_back(std::move(sc));
    total.scatterers = scatterers->size();
  }
  // Running totals give each block its own range in the result: sizes 3, 0 and 2 give offsets 0,
  // 3, 3, 5. The copies below can therefore run in parallel.
  std::vector<std::size_t> offset(blockCount + 1, 0);
  for (std::size_t b = 0; b < blockCount; ++b) offset[b + 1] = offset[b] + found[b].size();
  all.resize(offset[blockCount]);
  runOnThreads(settings_.threads, [&] {
    parallelFor(std::size_t{0}, blockCount, [&](std::size_t b) {
      std::copy(found[b].begin(), found[b].end(), all.begin() + static_cast<std::ptrdiff_t>(offset[b]));
      // Swapping with an empty vector releases the block's memory at once, where clear() would
      // keep it.
      std::vector<Candidate>().swap(found[b]);
    });
  });
  for (std::size_t b = 0; b < blockCount; ++b) {
    total.launched += blockStats[b].launched;
    total.segments += blockStats[b].segments;
    total.coneRays += blockStats[b].coneRays;
    total.rawCandidates += blockStats[b].rawCandidates;
  }
  // Different blocks can find the same sequence, and sorting brings such repeats together for
  // unique().
  runOnThreads(settings_.threads, [&] { parallelSort(all.begin(), all.end()); });
  all.erase(std::unique(all.begin(), all.end()), all.end());
  total.candidates = all.size();
  if (stats) *stats = total;
  return all;
}

WalkStats Tracer::walk(const Vec3& tx, const Box& bounds,
                       const std::function<void(const SegmentBlock&)>& visit) const {
  Box world = scene_.bounds();
  // Empty bounds are skipped, leaving the scene and the transmitter to decide where rays end.
  if (!bounds.empty()) world.grow(bounds);
  const double c[3] = {tx.x, tx.y, tx.z};
  world.grow(c);
  double diagonal = 0;
  for (int a = 0; a < 3; ++a) diagonal += (world.hi[a] - world.lo[a]) * (world.hi[a] - world.lo[a]);
  world.widen(1 + 1e-6 * std::sqrt(diagonal));
  const std::size_t blockCount = blocks();
  // At least one, since a piece must be able to hold the segment that opens it.
  const std::size_t cap = std::max<std::size_t>(1, settings_.pieceSegments);
  std::vector<WalkStats> blockStats(blockCount);
  auto run = [&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blockCount, 1), [&](const tbb::blocked_range<std::size_t>& r) {
      std::vector<Interaction> history;
      SegmentBlock out;
      // The segment traced last at each depth (the ancestors of the segment being traced), and
      // its index in the piece's parents (-1: not there yet)
      std::array<RaySegment, Candidate::kMaxHops + 1> chain;
      // chain outlives a piece but slot does not: an ancestor may have been handed over earlier,
      // and must then be entered again in the new piece's parents.
      std::array<std::int32_t, Candidate::kMaxHops + 1> slot;
      for (std::size_t b = r.begin(); b != r.end(); ++b) {
        WalkStats& st = blockStats[b];
        auto startPiece = [&](std::size_t piece) {
          out.block = b;
          out.piece = piece;
          out.last = false;
          out.segments.clear();
          out.interactions.clear();
          out.parents.clear();
          slot.fill(-1);
        };
        auto handOver = [&](bool last) {
          out.last = last;
          st.segments += out.segments.size();
          st.pieces += 1;
          st.peakSegments = std::max(st.peakSegments, out.segments.size());
          st.peakInteractions = std::max(st.peakInteractions, out.interactions.size());
          // The visitor sees the working buffer, which the next piece overwrites, so it must copy
          // what it needs later.
          visit(out);
        };
        startPiece(0);
        traceBlock(tx, world, b, history,
                   [&](std::uint32_t i, const PendingRay& ray, double t, const Hop*, const std::vector<Interaction>& h,
                       int) {
                     // Checked when a further segment arrives, so a piece marked as not last has a
                     // successor. With a cap of 16384, that many segments make one piece and one
                     // more makes two.
                     if (out.segments.size() >= cap) {
                       handOver(false);
                       startPiece(out.piece + 1);
                     }
                     RaySegment s;
                     s.from = ray.origin;
                     s.to = ray.origin + ray.direction * t;
                     s.direction = ray.direction;
                     s.startLength = ray.startLength;
                     s.spreadLength = ray.spreadLength;
                     s.spacing = ray.spacing;
                     s.solidAngle = ray.solidAngle;
                     s.ray = i;
                     s.depth = ray.depth;
                     s.first = static_cast<std::uint32_t>(out.interactions.size());
                     // Looks backwards for the latest diffraction. After reflection, diffraction,
                     // reflection it stops at d = 1, and chain[1] is the segment that led to the
                     // edge.
                     for (int d = ray.depth - 1; d >= 0; --d) {
                       if (h[static_cast<std::size_t>(d)].kind != InteractionKind::Diffraction) continue;
                       const std::size_t at = static_cast<std::size_t>(d);
                       // The first segment in the piece to need this parent adds it; the rest of
                       // the cone reuses its index.
                       if (slot[at] < 0) {
                         slot[at] = static_cast<std::int32_t>(out.parents.size());
                         out.parents.push_back(chain[at]);
                       }
                       s.parent = slot[at];
                       break;
                     }
                     out.interactions.insert(out.interactions.end(), h.begin(), h.end());
                     out.segments.push_back(s);
                     // Stored only after the parent lookup, for the segments that will descend
                     // from this one. The slot is reset because its old index belongs to the
                     // segment just replaced.
                     chain[static_cast<std::size_t>(ray.depth)] = s;
                     slot[static_cast<std::size_t>(ray.depth)] = -1;
                   });
        // Also runs for a block without rays, which yields one empty piece marked last, so the
        // visitor sees the end of every block.
        handOver(true);
      }
    });
  };
  runOnThreads(settings_.threads, run);
  WalkStats total;
  // Counts add up over the blocks, while the peaks take the largest, as they describe a single
  // piece.
  for (const WalkStats& st : blockStats) {
    total.segments += st.segments;
    total.pieces += st.pieces;
    total.peakSegments = std::max(total.peakSegments, st.peakSegments);
    total.peakInteractions = std::max(total.peakInteractions, st.peakInteractions);
  }
  return total;
}

}  // namespace launcher::channel
