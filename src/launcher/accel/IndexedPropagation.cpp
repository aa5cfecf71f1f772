#include "launcher/accel/IndexedPropagation.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>

#include <oneapi/tbb/parallel_pipeline.h>

#include "launcher/Event.h"
#include "launcher/Globals.h"
#include "launcher/util/Invariant.h"
#include "launcher/Launcher.h"
#include "launcher/util/Log.h"
#include "launcher/util/Progress.h"
#include "launcher/util/RandomSequence.h"
#include "launcher/util/Threads.h"
#include "launcher/TimeBudget.h"
#include "launcher/accel/SceneIndex.h"

namespace launcher {

namespace {

PropagationStats stats;
using Clock = std::chrono::steady_clock;

// How many turns ahead the turns ask for their search results.
constexpr std::size_t kTurnsAhead = 16;
// Turns between two looks at the progress line's clock.
constexpr std::size_t kProgressEvery = 256;

// Room at the end of the list for a generation's successors, made before any searcher reads the
// list: the successors are then appended in place without moving the rays the searchers are
// reading. The list doubles when it grows, so its copies cost little over a run; a list that
// cannot double ends the run as out of memory, whatever the thread count (an exact fit would be
// copied again at every generation).
void makeRoom(std::vector<Ray>& rays, std::size_t successors) {
  const std::size_t needed = rays.size() + successors;
  if (rays.capacity() >= needed) return;
  rays.reserve(std::max(needed, 2 * rays.capacity()));
}

// What a turn reads of its ray's search, apart from the rest so that the turns in ray order read
// little memory that other threads wrote.
struct Found {
  std::int8_t type = EVENT_NONE;
  bool searched = false;
  bool hasMessages = false;
  Vector<double> normal;
};

// Consecutive jobs of a generation (job j traces the ray active[j]) that go through the pipeline
// together, one entry per job in each list; on lines of its own, as threads work on different
// blocks at once.
struct alignas(64) Block {
  std::size_t first = 0, count = 0;
  std::size_t taken = 0;  // jobs whose turn came before the time budget ended the scan
  std::vector<Found> found;
  std::vector<Event> events;
  std::vector<std::vector<SearchMessage>> messages;
  std::vector<SuccessorDraws> draws;
  std::vector<std::uint8_t> made;  // whether the job's successor was built
  std::vector<Ray> successors;
  DiffractionFan fan;  // the builds' scratch

  void resize(std::size_t size) {
    if (found.size() >= size) return;
    found.resize(size);
    events.resize(size);
    messages.resize(size);
    draws.resize(size);
    made.resize(size);
    successors.resize(size, Ray(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  }
};

// A generation's rays in blocks through a pipeline of five stages: the blocks taken in ray order;
// their searches, in parallel; their turns in ray order (every random draw, the time budget's
// clock readings and the log messages); their successors and the closing of their rays, in
// parallel; and the successors' appending to the list in ray order. The scheduler runs the stages
// of different blocks at once on whichever threads are free, and a generation of few blocks
// takes no more threads than it has blocks.
class Generation {
 public:
  Generation(const SceneIndex& index, std::vector<Ray>& rays, std::time_t starttime,
             std::vector<InteractionKind>* kinds)
      : index_(index), rays_(rays), starttime_(starttime), kinds_(kinds) {}

  // Traces the rays of `active` on up to `threads` threads, drawing from `random`. Returns whether
  // an active ray was met; `cut` tells whether the time budget ended the scan.
  bool run(const std::vector<std::size_t>& active, int threads, int iteration, BorrowedRand& random, bool& cut);

 private:
  // A block's jobs: enough searches to outweigh a block's passage through the stages, more in a
  // large generation (about kAimedBlocks blocks, fewer passages through the stages in order),
  // never more than a few hundred (the memory in flight).
  static constexpr std::size_t kLeastJobs = 32, kMostJobs = 512, kAimedBlocks = 256;
  // Blocks in flight per thread: the stages in order hold some while the others run.
  static constexpr std::size_t kBlocksPerThread = 4;

  void search(Block& block, std::size_t k);  // unless the budget is spent
  void searchNow(Block& block, std::size_t k);
  void takeTurns(Block& block, int iteration, BorrowedRand& random);
  void build(Block& block, std::size_t k);
  void append(const Block& block);

  const SceneIndex& index_;
  std::vector<Ray>& rays_;
  const std::time_t starttime_;
  std::vector<InteractionKind>* kinds_;
  const std::vector<std::size_t>* active_ = nullptr;
  std::vector<std::unique_ptr<Block>> blocks_;
  bool met_ = false;
  // The budget ended the scan: later searches are wasted. Read at every search, so on a line of
  // its own.
  alignas(64) std::atomic<bool> stopped_{false};
};

bool Generation::run(const std::vector<std::size_t>& active, int threads, int iteration, BorrowedRand& random,
                     bool& cut) {
  active_ = &active;
  met_ = false;
  stopped_.store(false, std::memory_order_relaxed);
  const std::size_t jobs = std::min(kMostJobs, std::max(kLeastJobs, active.size() / kAimedBlocks));
  const std::size_t count = (active.size() + jobs - 1) / jobs;
  // Block b goes into slot b % tokens: once block b + tokens enters, block b has left the pipeline
  const std::size_t tokens = std::max<std::size_t>(1, std::min(count, kBlocksPerThread * threads));
  while (blocks_.size() < tokens) blocks_.push_back(std::make_unique<Block>());
  for (std::size_t b = 0; b < tokens; ++b) blocks_[b]->resize(jobs);
  std::size_t next = 0;
  // Every stage takes the caller's hand-off and its block from the stage before; a stage in order
  // also follows its own last run
  HandOff handOff;
  char taking = 0, turns = 0, appends = 0;
  handOff.give();
  if (count > 0)
    tbb::parallel_pipeline(
        tokens,
        tbb::make_filter<void, Block*>(tbb::filter_mode::serial_in_order,
                                       [&](tbb::flow_control& control) -> Block* {
                                         const HandOff::Piece taken(handOff);
                                         takenOver(&taking);
                                         if (next == count || stopped_.load(std::memory_order_relaxed)) {
                                           control.stop();
                                           return nullptr;
                                         }
                                         Block* block = blocks_[next % tokens].get();
                                         takenOver(block);  // its last pass through the pipeline
                                         block->first = next * jobs;
                                         block->count = std::min(jobs, active.size() - block->first);
                                         block->taken = 0;
                                         ++next;
                                         handedOver(&taking);
                                         handedOver(block);
                                         return block;
                                       }) &
            tbb::make_filter<Block*, Block*>(tbb::filter_mode::parallel,
                                             [this, &handOff](Block* block) {
                                               const HandOff::Piece taken(handOff);
                                               takenOver(block);
                                               for (std::size_t k = 0; k < block->count; ++k) search(*block, k);
                                               handedOver(block);
                                               return block;
                                             }) &
            tbb::make_filter<Block*, Block*>(tbb::filter_mode::serial_in_order,
                                             [&](Block* block) {
                                               const HandOff::Piece taken(handOff);
                                               takenOver(block);
                                               takenOver(&turns);
                                               const Clock::time_point start = Clock::now();
                                               takeTurns(*block, iteration, random);
                                               stats.orderedSeconds +=
                                                   std::chrono::duration<double>(Clock::now() - start).count();
                                               handedOver(&turns);
                                               handedOver(block);
                                               return block;
                                             }) &
            tbb::make_filter<Block*, Block*>(tbb::filter_mode::parallel,
                                             [this, &handOff](Block* block) {
                                               const HandOff::Piece taken(handOff);
                                               takenOver(block);
                                               for (std::size_t k = 0; k < block->taken; ++k) build(*block, k);
                                               handedOver(block);
                                               return block;
                                             }) &
            tbb::make_filter<Block*, void>(tbb::filter_mode::serial_in_order, [&](Block* block) {
              const HandOff::Piece taken(handOff);
              takenOver(block);
              takenOver(&appends);
              const Clock::time_point start = Clock::now();
              append(*block);
              stats.appendSeconds += std::chrono::duration<double>(Clock::now() - start).count();
              handedOver(&appends);
              handedOver(block);
            }));
  handOff.join();
  cut = stopped_.load(std::memory_order_relaxed);
  return met_;
}

void Generation::search(Block& block, std::size_t k) {
  Found& found = block.found[k];
  found.searched = false;
  // Once the budget is spent the scan ends at this ray or before it: the search would be wasted.
  if (stopped_.load(std::memory_order_relaxed) || budgetSpent(starttime_)) return;
  searchNow(block, k);
}

void Generation::searchNow(Block& block, std::size_t k) {
  Found& found = block.found[k];
  const Ray& ray = rays_[(*active_)[block.first + k]];
  Event& event = block.events[k];
  event = Event();
  block.messages[k].clear();
  index_.findSurfaceEvent(ray, event, block.messages[k]);
  index_.findEdgeEvent(ray, event);
  found.type = static_cast<std::int8_t>(event.type);
  found.normal = event.normal;
  found.hasMessages = !block.messages[k].empty();
  found.searched = true;
}

// The rays' turns in ray order, as the plain loop meets them. Between two active rays the plain
// loop only reads the clock, so reading it at each active ray ends the scan at the same place.
void Generation::takeTurns(Block& block, int iteration, BorrowedRand& random) {
  block.taken = 0;
  if (stopped_.load(std::memory_order_relaxed)) return;
  long searches = stats.surfaceSearches;
  std::size_t k = 0;
  for (; k < block.count; ++k) {
    // What the turns read and write was last touched on other cores (the searches wrote the
    // results, the builders read the draws): asking for it some turns ahead overlaps the transfers
    if (k + kTurnsAhead < block.count) {
      __builtin_prefetch(&block.found[k + kTurnsAhead], 0);
      __builtin_prefetch(&block.draws[k + kTurnsAhead], 1);
    }
    const std::size_t rayi = (*active_)[block.first + k];
    guardRayIndex(rayi);
    if (budgetSpent(starttime_)) {
      stopped_.store(true, std::memory_order_relaxed);
      break;
    }
    const Found& found = block.found[k];
    // A search skipped for a budget that now reads as not spent (the clock went back)
    if (!found.searched) searchNow(block, k);
    ++searches;
    if (found.hasMessages) emitSearchMessages(block.messages[k]);
    block.draws[k] = drawSuccessor(found.type, found.normal, [&random] { return random.draw(); });
    if (searches % kProgressEvery == 0) showPropagationProgress(iteration, searches, starttime_, TIMEOUT);
  }
  block.taken = k;
  stats.surfaceSearches = searches;
  if (k > 0) met_ = true;
}

// A successor is built from its parent's unit direction, so the parent is closed after it.
void Generation::build(Block& block, std::size_t k) {
  const std::size_t rayi = (*active_)[block.first + k];
  Ray& ray = rays_[rayi];
  const Event& event = block.events[k];
  block.made[k] =
      buildSuccessor(ray, static_cast<int>(rayi), event, block.draws[k], block.fan, block.successors[k]);
  closeRay(ray, event.type, event.distance);
}

// The successors go in place into the room made for them: the rays that other threads read stay
// where they are.
void Generation::append(const Block& block) {
  for (std::size_t k = 0; k < block.taken; ++k) {
    if (!block.made[k]) continue;
    // The successor goes into the room makeRoom made: the list must not move under the searchers.
    LAUNCHER_INVARIANT(rays_.size() < rays_.capacity());
    rays_.push_back(block.successors[k]);
    if (kinds_) kinds_->push_back(block.draws[k].kind);
  }
}

}  // namespace

const PropagationStats& lastPropagationStats() { return stats; }

namespace {

// The rays that the plain scan would find active, in index order.
void collectActive(const std::vector<Ray>& rays, std::vector<std::size_t>& active) {
  active.clear();
  for (std::size_t rayi = 0; rayi < rays.size(); ++rayi)
    if (rays[rayi].status == RAY_ACTIVE) active.push_back(rayi);
}

// The end of a generation's scan over the `count` rays it started with, beyond the active rays it
// traced: the plain scan goes on over the indices after the last active ray (the budget can end it
// there too) and guards every index it meets; the successors appended are guarded as well.
// Returns whether the budget ended the scan.
bool endScan(const std::vector<Ray>& rays, const std::vector<std::size_t>& active, std::size_t count, bool cut,
             std::time_t starttime) {
  const std::size_t afterActive = active.empty() ? 0 : active.back() + 1;
  if (!cut && afterActive < count) {
    guardRayIndex(afterActive);
    cut = budgetSpent(starttime);
  }
  if (!cut && count > 0) guardRayIndex(count - 1);
  if (rays.size() > count) guardRayIndex(rays.size() - 1);
  return cut;
}

// The generations, traced through an index of `scene` made before the first search, which stays
// in `index`: a budget spent before the first ray's turn stops the run before any of that work.
void propagateGenerations(const Scene& scene, std::unique_ptr<SceneIndex>& index, std::vector<Ray>& rays,
                          std::time_t starttime, std::vector<InteractionKind>* kinds) {
  const int threads = threadCount();
  stats = PropagationStats();
  stats.threads = threads;
  BorrowedRand random;  // every draw of the run's sequence from here on, given back at the end
  std::unique_ptr<Generation> generation;

  // The rays a generation traces: the active rays of the list (the initial fan), then the
  // successors of the generation before. Only a scan that the budget cut short leaves other active
  // rays behind; then they are looked up again.
  std::vector<std::size_t> active;
  bool lookUp = true;
  bool budgetEnded = false;  // the budget ended a scan
  int lastGeneration = 0;
  for (int iteration = 0; iteration < MAX_ITERATIONS; ++iteration) {
    lastGeneration = iteration;
    RUNLOG(DEBUG) << "iteration:" << iteration << "  #rays:" << rays.size();
    const std::size_t count = rays.size();
    // The scan's first index, where a spent budget ends it before anything is traced
    if (count > 0) {
      guardRayIndex(0);
      if (budgetSpent(starttime)) {
        budgetEnded = true;
        break;
      }
    }
    if (!index) {
      reserveRayList(rays, rays.size());
      index = std::make_unique<SceneIndex>(scene);
      index->addLaunchPoints(rays);
      generation = std::make_unique<Generation>(*index, rays, starttime, kinds);
    }
    if (lookUp) collectActive(rays, active);
    // The successors follow the scanned rays, at most one per ray.
    makeRoom(rays, active.size());
    bool cut = false;
    const bool met = generation->run(active, threads, iteration, random, cut);
    lookUp = endScan(rays, active, count, cut, starttime);
    budgetEnded = budgetEnded || lookUp;
    // The next generation traces this one's successors.
    active.resize(rays.size() - count);
    for (std::size_t i = 0; i < active.size(); ++i) active[i] = count + i;
    if (!met) break;
  }
  stats.indexBuilt = index != nullptr;
  if (progressShown()) {
    showPropagationProgress(lastGeneration, stats.surfaceSearches, starttime, TIMEOUT, true);
    endProgress();
  }
  if (budgetEnded) warnBudgetSpent(rays);
}

}  // namespace

void propagateIndexed(std::vector<Ray>& rays, const Scene& scene, std::time_t starttime,
                      std::vector<InteractionKind>* kinds) {
  if (kinds) kinds->resize(rays.size(), KIND_LAUNCHED);
  std::unique_ptr<SceneIndex> index;
  propagateGenerations(scene, index, rays, starttime, kinds);
}

}  // namespace launcher
