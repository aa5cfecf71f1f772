#pragma once

#include <cstddef>
#include <vector>

#include "launcher/channel/ChannelScene.h"
#include "launcher/channel/Tracer.h"
#include "launcher/channel/Vec3.h"

namespace launcher::channel {

// Tuning knobs of the recombination of known paths' parts.
struct RecombineSettings {
  int maxReflections = 3;  // reflections of a joined sequence at most
  int neighbours = 0;      // of each receiver's nearest receivers (rows of `nearest`), how many lend their paths' parts
  int threads = 0;         // 0: all cores
};

// Counts of one recombination.
struct RecombineStats {
  std::size_t prefixes = 0, suffixes = 0;  // heads and tails, summed over the receivers
  std::size_t tested = 0;      // joined sequences
  std::size_t candidates = 0;  // of them, with the stationary point on the edge and both legs outside the wedge
  std::size_t paths = 0;       // of them, paths
};

// New single-diffraction paths joined from parts of known sequences. Per receiver, every head
// "reflections, then an edge" of a path at it (or at its first settings.neighbours nearest
// receivers) or of a candidate of `traced` at it (the rays' sequences that passed it, paths or
// not), and every edge of `seenEdges` (wedge indices) as a head without reflections, is followed
// by every tail of reflections that ends a path there (each trailing part of the chain after a
// path's diffraction, or of a path without one, the empty tail among them). A joined sequence is
// kept when the edge's stationary point for the images of tx and rx through the head's and the
// tail's faces lies on the edge, both legs leave the wedge through its exterior, the reflection
// points next to the edge lie inside their polygons, it is none of `paths` and the exact solver
// keeps it: every one returned is a path. `paths` and `traced` are sorted as Tracer::candidates;
// `nearest` holds rows of `k` receiver indices (nearestReceivers). Sorted; the same for any
// thread count.
std::vector<Candidate> recombinedCandidates(const ChannelScene& scene, const Vec3& tx, const std::vector<Vec3>& receivers,
                                            const std::vector<Candidate>& paths, const std::vector<Candidate>& traced,
                                            const std::vector<int>& nearest, int k, const std::vector<int>& seenEdges,
                                            const RecombineSettings& settings, RecombineStats* stats = nullptr);

}  // namespace launcher::channel
