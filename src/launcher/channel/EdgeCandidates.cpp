/*
 * Finds single-diffraction candidates in two passes. The first samples each wedge for a view of
 * the transmitter and keeps the indices that have one; the second solves, for each receiver and
 * kept wedge, the stationary point on the edge and tests both legs. Inside the parallel loops an
 * index writes only to its own slot, and the slots are joined serially in index order, so
 * scheduling cannot change the result.
 */
#include "launcher/channel/EdgeCandidates.h"

#include <algorithm>
#include <iterator>


#include "launcher/channel/PathSolver.h"
#include "launcher/util/Threads.h"

namespace launcher::channel {

namespace {

// Whether tx lies in the wedge's exterior and sees one of the edge's sample points (its ends
// among them: a stationary point may lie at a corner that tx just sees).
bool edgeSeen(const ChannelScene& scene, const Wedge& w, const Vec3& tx, int samples) {
  if (w.faces[0] < 0 && w.faces[1] < 0) return false;
  if (!outsideWedge(w, tx - w.a)) return false;
  for (int k = 0; k < samples; ++k) {
    // Both ends are sampled: an 8 m edge with 17 samples is tested every 0.5 m from 0 to 8. A
    // single sample would divide by zero, hence the caller's floor of 2.
    const Vec3 p = w.a + w.direction * (w.length * k / (samples - 1));
    if (!scene.blocked(tx, p, w.faces, 2)) return true;
  }
  return false;
}

}  // namespace

std::vector<int> seenEdges(const ChannelScene& scene, const Vec3& tx, const EdgeCandidateSettings& settings) {
  const std::vector<Wedge>& wedges = scene.wedges();
  // One char per wedge, because the packed bits of a vector<bool> would have several threads
  // writing to the same byte.
  std::vector<char> seen(wedges.size(), 0);
  auto run = [&] {
    parallelFor(std::size_t{0}, wedges.size(),
                [&](std::size_t i) { seen[i] = edgeSeen(scene, wedges[i], tx, std::max(2, settings.edgeSamples)) ? 1 : 0; });
  };
  runOnThreads(settings.threads, run);
  std::vector<int> list;
  for (std::size_t i = 0; i < wedges.size(); ++i)
    if (seen[i]) list.push_back(static_cast<int>(i));
  return list;
}

std::vector<Candidate> edgeCandidates(const ChannelScene& scene, const Vec3& tx, const std::vector<Vec3>& receivers,
                                      const EdgeCandidateSettings& settings, EdgeCandidateStats* stats,
                                      const std::vector<int>* seenGiven) {
  const std::vector<Wedge>& wedges = scene.wedges();
  std::vector<std::vector<Candidate>> found(receivers.size());
  std::vector<std::size_t> pairs(receivers.size(), 0);
  std::vector<int> seen;
  auto run = [&] {
    seen = seenGiven ? *seenGiven : seenEdges(scene, tx, settings);
    // Per receiver, the stationary point of every seen edge, in the edges' exterior, seen from both ends
    parallelFor(std::size_t{0}, receivers.size(), [&](std::size_t r) {
      const Vec3& rx = receivers[r];
      for (const int i : seen) {
        const Wedge& w = wedges[static_cast<std::size_t>(i)];
        if (!outsideWedge(w, rx - w.a)) continue;
        const double t = stationaryParameter(w.a, w.direction, tx, rx);
        // A 9 m edge allows 1e-8 m beyond either end, so a stationary point at a corner is not
        // lost to rounding.
        const double room = 1e-9 * (1 + w.length);
        // Written as a negation so that a NaN parameter is skipped too.
        if (!(t >= -room && t <= w.length + room)) continue;
        const Vec3 at = w.a + w.direction * t;
        if (!(length(at - tx) > 0) || !(length(rx - at) > 0)) continue;
        // Counted before the obstruction tests, so a receiver's pairs are never fewer than its
        // candidates.
        ++pairs[r];
        if (scene.blocked(at, rx, w.faces, 2) || scene.blocked(tx, at, w.faces, 2)) continue;
        Candidate c{};
        c.receiver = static_cast<int>(r);
        c.count = 1;
        c.hops[0] = Hop{InteractionKind::Diffraction, w.file, w.line};
        found[r].push_back(c);
      }
      std::sort(found[r].begin(), found[r].end());
    });
  };
  runOnThreads(settings.threads, run);
  std::vector<Candidate> all;
  EdgeCandidateStats total;
  total.edges = wedges.size();
  total.seenEdges = seen.size();
  for (std::size_t r = 0; r < receivers.size(); ++r) {
    all.insert(all.end(), found[r].begin(), found[r].end());
    total.pairs += pairs[r];
  }
  total.candidates = all.size();
  if (stats) *stats = total;
  return all;
}

std::vector<Candidate> mergeCandidates(const std::vector<Candidate>& a, const std::vector<Candidate>& b) {
  std::vector<Candidate> merged;
  merged.reserve(a.size() + b.size());
  std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(merged));
  // unique drops only adjacent equals, so both inputs must be sorted: {1, 3} and {1, 2} merge to
  // {1, 1, 2, 3} and leave {1, 2, 3}.
  merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
  return merged;
}

}  // namespace launcher::channel
