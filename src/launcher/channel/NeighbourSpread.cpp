/*
 * Widens a list of path candidates by trying each sequence that solves at one receiver at that
 * receiver's nearest neighbours too. The given candidates are solved first; those that hold form a
 * frontier, whose copies at neighbouring receivers are solved in turn, and the successes become
 * the next frontier until a round finds none. Lookups are binary searches within one receiver's
 * span, so the candidates and the known list must arrive sorted in Candidate's order, grouped by
 * ascending receiver. Parallel loops write to slots of their own, and proposals are sorted and
 * made unique before solving, which keeps the outcome independent of thread timing.
 */
#include "launcher/channel/NeighbourSpread.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

#include <nanoflann.hpp>

#include "launcher/util/Threads.h"

namespace launcher::channel {

namespace {

// The receivers as nanoflann's point cloud.
struct ReceiverCloud {
  // A reference, not a copy: the receivers must outlive the cloud and the tree built on it.
  const std::vector<Vec3>& points;
  std::size_t kdtree_get_point_count() const { return points.size(); }
  double kdtree_get_pt(std::size_t i, std::size_t d) const {
    const Vec3& p = points[i];
    return d == 0 ? p.x : d == 1 ? p.y : p.z;
  }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    // False tells nanoflann to compute the bounding box from the points itself.
    return false;
  }
};

using ReceiverTree =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, ReceiverCloud>, ReceiverCloud, 3,
                                        std::uint32_t>;

// Which of `proposals` the exact solver keeps, in parallel.
std::vector<char> solvable(const ChannelScene& scene, const Vec3& tx, const std::vector<Vec3>& receivers,
                           const std::vector<Candidate>& proposals, const MaterialAssignment* materials,
                           SolveStats* stats) {
  // char rather than bool, since vector<bool> packs flags into shared words and threads writing
  // neighbouring flags would race.
  std::vector<char> ok(proposals.size(), 0);
  constexpr std::size_t kPiece = 256;
  // Rounded up so that the remainder gets a piece: 600 proposals make 3 pieces, the last with 88.
  const std::size_t pieces = (proposals.size() + kPiece - 1) / kPiece;
  // One set of counters per piece, added up after the loop, spares the threads a lock.
  std::vector<SolveStats> pieceStats(pieces);
  parallelFor(std::size_t{0}, pieces, [&](std::size_t p) {
    // Scratch reused across the piece; the solved geometry is dropped and just the yes or no is
    // kept.
    PathGeometry path;
    for (std::size_t i = p * kPiece; i < std::min(proposals.size(), (p + 1) * kPiece); ++i) {
      const Candidate& c = proposals[i];
      ok[i] = solveCandidate(scene, tx, receivers[static_cast<std::size_t>(c.receiver)], c, materials, &path,
                             &pieceStats[p])
                  ? 1
                  : 0;
    }
  });
  if (stats)
    for (const SolveStats& s : pieceStats) *stats += s;
  return ok;
}

// The candidates of `all` whose flag is set (order kept).
std::vector<Candidate> kept(const std::vector<Candidate>& all, const std::vector<char>& flags) {
  std::vector<Candidate> out;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (flags[i]) out.push_back(all[i]);
  return out;
}

}  // namespace

// Entry r is where receiver r's candidates begin and entry r + 1 where they end. The backward scan
// leaves the first index of each receiver, and the second pass gives receivers without candidates
// the start of the next one. Three receivers and a list with receivers 0, 0, 2 give 0, 2, 2, 3, so
// receiver 1 has the empty span 2..2.
std::vector<std::size_t> receiverStarts(const std::vector<Candidate>& list, std::size_t receivers) {
  std::vector<std::size_t> start(receivers + 1, list.size());
  for (std::size_t i = list.size(); i-- > 0;) start[static_cast<std::size_t>(list[i].receiver)] = i;
  for (std::size_t r = receivers; r-- > 0;) start[r] = std::min(start[r], start[r + 1]);
  return start;
}

// Row r starts at r · k and lists the other receivers by ascending distance, padded with -1 when
// there are fewer than k. Two receivers with k = 4 give rows of one neighbour and three -1.
std::vector<int> nearestReceivers(const std::vector<Vec3>& receivers, int k) {
  const std::size_t n = receivers.size();
  const std::size_t kk = static_cast<std::size_t>(std::max(0, k));
  std::vector<int> rows(n * kk, -1);
  if (n < 2 || kk == 0) return rows;
  const ReceiverCloud cloud{receivers};
  ReceiverTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
  // Twice the count asked for, so that ties at the k-th distance are broken by index among them
  const std::size_t want = std::min(n, 2 * kk + 1);
  parallelFor(std::size_t{0}, n, [&](std::size_t r) {
    std::vector<std::uint32_t> index(want);
    std::vector<double> distance(want);
    const double query[3] = {receivers[r].x, receivers[r].y, receivers[r].z};
    // The distances are squared, which leaves their order unchanged. The query point is itself in
    // the tree, hence the extra place in want.
    const std::size_t got = tree.knnSearch(query, want, index.data(), distance.data());
    std::vector<std::pair<double, std::uint32_t>> order;
    for (std::size_t i = 0; i < got; ++i)
      if (index[i] != r) order.emplace_back(distance[i], index[i]);
    std::sort(order.begin(), order.end());
    for (std::size_t i = 0; i < std::min(kk, order.size()); ++i) rows[r * kk + i] = static_cast<int>(order[i].second);
  });
  return rows;
}

namespace {

// One spread: the inputs, the paths so far and the neighbour candidates tried (in a class of its
// own, so that its loops' names stay short enough for the race detector's reports).
class Spread {
 public:
  // Keeps references to its arguments, so they must outlive the object.
  Spread(const ChannelScene& scene, const Vec3& tx, const std::vector<Vec3>& receivers,
         const std::vector<Candidate>& candidates, const std::vector<Candidate>& known,
         const MaterialAssignment* materials, const SpreadSettings& settings)
      : scene_(scene), tx_(tx), receivers_(receivers), candidates_(candidates), known_(known), materials_(materials),
        settings_(settings) {}

  // Good for one call per object, as it moves valid_ out. stats must not be null; solve may be.
  std::vector<Candidate> run(SpreadStats* stats, SolveStats* solve) {
    if (solve) *solve = SolveStats{};
    valid_ = kept(candidates_, solvable(scene_, tx_, receivers_, candidates_, materials_, solve));
    stats->valid = valid_.size();
    const std::size_t k = static_cast<std::size_t>(std::max(0, settings_.neighbours));
    // Without neighbours to try, the result is the given candidates that solved, plus the known
    // ones.
    if (k > 0 && receivers_.size() > 1) spread(k, stats);
    if (!known_.empty()) {
      std::vector<Candidate> all;
      all.reserve(known_.size() + valid_.size());
      // Known paths join without being solved again. Both inputs are sorted, valid_ because kept
      // preserves order, so a merge keeps the result sorted.
      std::merge(known_.begin(), known_.end(), valid_.begin(), valid_.end(), std::back_inserter(all));
      valid_ = std::move(all);
    }
    return std::move(valid_);
  }

 private:
  // Whether c is among the entries of `list` (sorted) at c's receiver, `at` their starts.
  static bool among(const std::vector<Candidate>& list, const std::vector<std::size_t>& at, const Candidate& c) {
    const std::size_t r = static_cast<std::size_t>(c.receiver);
    return std::binary_search(list.begin() + static_cast<long>(at[r]), list.begin() + static_cast<long>(at[r + 1]), c);
  }

  void spread(std::size_t k, SpreadStats* stats) {
    const std::vector<int> neighbours = nearestReceivers(receivers_, static_cast<int>(k));
    // Where each receiver's candidates begin, so that a lookup searches that receiver's alone
    const std::vector<std::size_t> start = receiverStarts(candidates_, receivers_.size());
    const std::vector<std::size_t> knownStart = receiverStarts(known_, receivers_.size());
    std::vector<std::vector<Candidate>> tried(receivers_.size());  // per receiver, those solved so far, sorted
    // Starts from the solved candidates alone; known paths are not spread, they just keep their
    // sequences from being proposed again.
    std::vector<Candidate> frontier = valid_;
    std::vector<Candidate> found;
    // The loop ends because a sequence is proposed at most once per receiver and spreading changes
    // the receiver, never the sequence.
    while (!frontier.empty()) {
      ++stats->rounds;
      // Every frontier path's sequence at each of its receiver's neighbours
      std::vector<std::vector<Candidate>> pieces((frontier.size() + 255) / 256);
      // tried is read here and changed only in the later loop of the round, so the lookups need no
      // lock.
      parallelFor(std::size_t{0}, pieces.size(), [&](std::size_t p) {
        for (std::size_t i = p * 256; i < std::min(frontier.size(), (p + 1) * 256); ++i) {
          const Candidate& c = frontier[i];
          for (std::size_t j = 0; j < k; ++j) {
            const int n = neighbours[static_cast<std::size_t>(c.receiver) * k + j];
            // The -1 entries fill the end of a row, so nothing follows the first one.
            if (n < 0) break;
            Candidate moved = c;
            moved.receiver = n;
            const std::vector<Candidate>& done = tried[static_cast<std::size_t>(n)];
            // Looks in candidates_ rather than valid_, so given candidates that failed to solve
            // are not tried again either.
            if (!among(candidates_, start, moved) && !among(known_, knownStart, moved) &&
                !std::binary_search(done.begin(), done.end(), moved))
              pieces[p].push_back(moved);
          }
        }
      });
      std::vector<Candidate> proposals;
      for (const std::vector<Candidate>& piece : pieces) proposals.insert(proposals.end(), piece.begin(), piece.end());
      parallelSort(proposals.begin(), proposals.end());
      // Several frontier paths can propose the same candidate, such as receiver 5 reached from
      // both 4 and 6; it must be solved and counted once.
      proposals.erase(std::unique(proposals.begin(), proposals.end()), proposals.end());
      stats->tried += proposals.size();
      // No counters are passed, so the solve statistics cover the given candidates and not the
      // spread.
      frontier = kept(proposals, solvable(scene_, tx_, receivers_, proposals, materials_, nullptr));
      stats->found += frontier.size();
      // Each receiver's proposals into its sorted list of those tried
      std::vector<std::size_t> groups;
      for (std::size_t i = 0; i < proposals.size(); ++i)
        if (i == 0 || proposals[i].receiver != proposals[i - 1].receiver) groups.push_back(i);
      // Closes the last group. Proposals at receivers 2, 2, 5 give 0, 2, 3, that is spans 0..2 and
      // 2..3. Each group has a receiver of its own, so no two threads touch the same list in
      // tried.
      groups.push_back(proposals.size());
      parallelFor(std::size_t{0}, groups.size() - 1, [&](std::size_t g) {
        std::vector<Candidate>& list = tried[static_cast<std::size_t>(proposals[groups[g]].receiver)];
        const std::size_t before = list.size();
        list.insert(list.end(), proposals.begin() + static_cast<long>(groups[g]),
                    proposals.begin() + static_cast<long>(groups[g + 1]));
        // Restores the sorted order that the next round's binary_search relies on.
        std::inplace_merge(list.begin(), list.begin() + static_cast<long>(before), list.end());
      });
      found.insert(found.end(), frontier.begin(), frontier.end());
    }
    // None of the found is among the given candidates, and each was proposed once
    const std::size_t given = valid_.size();
    valid_.insert(valid_.end(), found.begin(), found.end());
    // found is sorted within each round but not across rounds, so the new tail is sorted before it
    // is merged with the sorted front.
    parallelSort(valid_.begin() + static_cast<long>(given), valid_.end());
    std::inplace_merge(valid_.begin(), valid_.begin() + static_cast<long>(given), valid_.end());
  }

  const ChannelScene& scene_;
  const Vec3& tx_;
  const std::vector<Vec3>& receivers_;
  const std::vector<Candidate>& candidates_;
  const std::vector<Candidate>& known_;
  const MaterialAssignment* materials_;
  const SpreadSettings& settings_;
  std::vector<Candidate> valid_;
};

}  // namespace

std::vector<Candidate> spreadCandidates(const ChannelScene& scene, const Vec3& tx, const std::vector<Vec3>& receivers,
                                        const std::vector<Candidate>& candidates, const MaterialAssignment* materials,
                                        const SpreadSettings& settings, SpreadStats* stats, SolveStats* solve,
                                        const std::vector<Candidate>* known) {
  static const std::vector<Candidate> none;
  Spread spread(scene, tx, receivers, candidates, known ? *known : none, materials, settings);
  SpreadStats st;
  std::vector<Candidate> paths;
  // Passing the local st lets run count without a null test, even when the caller wants no
  // statistics.
  runOnThreads(settings.threads, [&] { paths = spread.run(&st, solve); });
  if (stats) *stats = st;
  return paths;
}

}  // namespace launcher::channel
