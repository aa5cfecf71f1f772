#pragma once

#include <cstddef>
#include <vector>

#include "launcher/channel/ChannelScene.h"
#include "launcher/channel/Tracer.h"
#include "launcher/channel/Vec3.h"

namespace launcher::channel {

// Tuning knobs of the direct diffraction candidates.
struct EdgeCandidateSettings {
  int edgeSamples = 17;  // evenly spaced points from end to end of each edge tested for the transmitter's view (at least 2)
  int threads = 0;       // 0: all cores
};

// Counts of one run of the direct diffraction candidates.
struct EdgeCandidateStats {
  std::size_t edges = 0, seenEdges = 0, pairs = 0, candidates = 0;
};

// The edges (wedge indices, ascending) that have a face, lie with tx in their exterior and that tx
// sees at one of their sample points.
std::vector<int> seenEdges(const ChannelScene& scene, const Vec3& tx, const EdgeCandidateSettings& settings);

// Every single-diffraction candidate tx -> edge -> rx found directly, without rays: for each edge
// that has a face, lies with tx in its exterior and that tx sees at one of its sample points (the
// list `seen` when given, else seenEdges()), and
// for each receiver, the stationary point of the edge (Keller's law, closed form) on the edge with
// rx in the exterior and both legs unobstructed. Sorted as Tracer::candidates; the same for any
// thread count.
std::vector<Candidate> edgeCandidates(const ChannelScene& scene, const Vec3& tx, const std::vector<Vec3>& receivers,
                                      const EdgeCandidateSettings& settings, EdgeCandidateStats* stats = nullptr,
                                      const std::vector<int>* seen = nullptr);

// The sorted union of two sorted candidate lists, each candidate once.
std::vector<Candidate> mergeCandidates(const std::vector<Candidate>& a, const std::vector<Candidate>& b);

}  // namespace launcher::channel
