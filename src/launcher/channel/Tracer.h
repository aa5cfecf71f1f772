#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "launcher/channel/ChannelScene.h"
#include "launcher/channel/Path.h"
#include "launcher/channel/Vec3.h"

namespace launcher::channel {

// What a ray met at one interaction: the identity that makes equal sequences one path.
struct Hop {
  InteractionKind kind;
  int sceneFile;
  int primitive;  // polygon line or edge line, 0-based, in its file
};
inline bool operator==(const Hop& a, const Hop& b) {
  return a.kind == b.kind && a.sceneFile == b.sceneFile && a.primitive == b.primitive;
}
inline bool operator<(const Hop& a, const Hop& b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  if (a.sceneFile != b.sceneFile) return a.sceneFile < b.sceneFile;
  return a.primitive < b.primitive;
}

// Tuning knobs of the candidate generator.
struct TraceSettings {
  std::size_t rays = 100000;     // launch directions (Fibonacci lattice)
  int maxReflections = 3;        // specular reflections per ray
  int maxDiffractions = 1;       // edge diffractions per ray
  double captureDistance = 0;    // m, least radius of a receiver's capture sphere
  double coneSpacing = 0.01745;  // rad, greatest angle between neighbouring rays of a Keller cone
  int maxConeRays = 720;         // rays of one Keller cone at most
  bool mergeCones = false;       // one cone for the rays of a block that meet an edge within a tube width of each other after the same interactions (candidates only: the cone stands for several tubes' power)
  double captureFactor = 1.0;    // capture radius = max(captureDistance, factor * tube spacing * distance)
  double coneCaptureFactor = 2;  // the same for the rays of a Keller cone (their apexes lie where rays met the edge)
  double edgeFactor = 2;         // an edge spawns a cone when a hit lies within factor * tube width / cos(incidence)
  double neighbourCapture = 0;   // a receiver's capture radius at most this times the distance to its nearest receiver, but not under captureDistance (0: no such bound; for runs that spread paths to neighbours)
  bool diffuse = false;          // collect every face hit of rays without diffraction as a diffuse scatterer
  bool offsetCones = false;      // shift each cone's angles by its own hashed fraction of a step: no bands of cone rays
  std::size_t pieceSegments = 16384;  // segments that walk hands over at once at most (bounds its memory)
  int threads = 0;               // 0: all cores
};

// One straight piece of a traced ray, from its origin (the transmitter or an interaction) to its
// next interaction, or to where it leaves the scene's and receivers' bounds.
//   ray: the launch direction's index; the rays born at its diffractions keep it
//   depth: the interactions before this segment; they are interactions[first .. first + depth)
//          of the block, in order from the transmitter (points, normals, edge data filled as the
//          exact solver fills them, so that Field's coefficients can be applied along them)
//   startLength: the path length from the transmitter to `from` (m)
//   spreadLength: the distance from the tube's apex (the transmitter or the last diffraction) to `from`
//   spacing: the tube's angular width at its apex (rad): neighbouring rays are that far apart
//   solidAngle: the tube's solid angle at its apex (sr): the share of the apex's power it carries
//               is solidAngle / 4 pi for a launched ray
struct RaySegment {
  Vec3 from, to, direction;
  double startLength = 0, spreadLength = 0, spacing = 0, solidAngle = 0;
  std::uint32_t ray = 0;
  int depth = 0;
  std::uint32_t first = 0;
  std::int32_t parent = -1;  // after a diffraction: the index in the piece's parents of the segment that
                             // spawned the Keller cone of the last one (-1 otherwise)
};

// A piece of the segments of one block of launch directions: the block's segments come in ray
// order, each ray's in the order traced (depth first), cut into consecutive pieces of at most
// TraceSettings::pieceSegments segments, with the interactions they refer to. A ray's segments may
// span pieces.
struct SegmentBlock {
  std::size_t block = 0;  // blocks are fixed ranges of kBlockRays launch directions
  std::size_t piece = 0;  // the piece's place in its block, from 0
  bool last = true;       // the block's last piece
  std::vector<RaySegment> segments;
  std::vector<Interaction> interactions;
  std::vector<RaySegment> parents;  // the segments referred to by `parent` (their own first and parent are void)
};

// What a walk handed over: segments in all, pieces, and the most segments and interactions that
// one piece held.
struct WalkStats {
  std::size_t segments = 0, pieces = 0, peakSegments = 0, peakInteractions = 0;
};

// A candidate path: a receiver and the sequence of interactions that a ray met on its way to the
// receiver's capture sphere.
struct Candidate {
  static constexpr int kMaxHops = 8;
  int receiver = 0;
  int count = 0;
  Hop hops[kMaxHops];
};
bool operator<(const Candidate& a, const Candidate& b);
bool operator==(const Candidate& a, const Candidate& b);

// A face hit of a ray as a diffuse scatterer: the ray's interactions before it (specular
// reflections at the ray's own points), the hit as a scattering interaction, and the surface
// element it stands for: the tube's footprint, its solid angle times the squared distance from
// the transmitter over the cosine of incidence.
struct Scatterer {
  std::vector<Interaction> before;
  Interaction at;
  double area = 0;
};

// Timing and counts of one trace.
struct TraceStats {
  std::size_t launched = 0, segments = 0, coneRays = 0, rawCandidates = 0, candidates = 0, scatterers = 0;
};

// The candidate generator: rays from the Fibonacci lattice, traced through the scene with specular
// reflection and Keller-cone diffraction on the edges met near a face hit.
class Tracer {
 public:
  static constexpr std::size_t kBlockRays = 256;

  Tracer(const ChannelScene& scene, const TraceSettings& settings);

  // The distinct candidates for the receivers (sorted; the same for any thread count), and with
  // `diffuse` set the scatterers in block order into *scatterers (when given).
  std::vector<Candidate> candidates(const Vec3& tx, const std::vector<Vec3>& receivers, TraceStats* stats,
                                    std::vector<Scatterer>* scatterers = nullptr) const;

  // Walks every segment of every ray from tx: visit(piece) is called for each piece of each block
  // of launch directions, the pieces of one block in order on one thread, from several threads at
  // once for different blocks; each piece's content is the same for any thread count, so a caller
  // that reduces per block and adds the blocks in block order gets the same result on any number
  // of threads. The pieces' buffers are reused, so memory stays bounded whatever the ray count.
  // `bounds` (may be empty) is added to the scene's for where rays end.
  WalkStats walk(const Vec3& tx, const Box& bounds, const std::function<void(const SegmentBlock&)>& visit) const;

  std::size_t blocks() const { return bands_ * blocksPerBand_; }
  // The launch directions of block b (lattice indices), in the order traced. A block is a tile of
  // neighbouring directions: a band of consecutive indices (a band of z) cut by azimuth.
  void blockRays(std::size_t block, std::vector<std::uint32_t>& rays) const;

 private:
  struct Receivers;
  template <class OnSegment>
  void traceBlock(const Vec3& tx, const Box& world, std::size_t block, std::vector<Interaction>& history,
                  OnSegment&& onSegment) const;

  const ChannelScene& scene_;
  TraceSettings settings_;
  std::size_t bandRays_ = 0, blocksPerBand_ = 1, bands_ = 0;
};

}  // namespace launcher::channel
