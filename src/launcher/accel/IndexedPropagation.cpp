#include "launcher/accel/IndexedPropagation.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include <omp.h>

#include "launcher/Event.h"
#include "launcher/Globals.h"
#include "launcher/util/Invariant.h"
#include "launcher/Launcher.h"
#include "launcher/util/Log.h"
#include "launcher/util/MemoryLimit.h"
#include "launcher/util/Progress.h"
#include "launcher/util/RandomSequence.h"
#include "launcher/TimeBudget.h"
#include "launcher/accel/SceneIndex.h"

namespace launcher {

namespace {

PropagationStats stats;
using Clock = std::chrono::steady_clock;

// The least number of active rays per searching thread in a generation. The late generations of a
// run hold a few hundred rays of some microseconds each, traced in one block (below): spread over
// more cores they take less time (20,000-polygon cities, 15 cores: the generations after the
// third about 5 to 7 ms with 64 rays a thread in blocks of 64, 3 to 4 ms with 16 in one block).
constexpr std::size_t kRaysPerThread = 16;
// The most that a scene index may hold to stay to the end of a process that ends with the run:
// freeing the turned 20,000-polygon city's index (7 MiB in blocks mapped each apart) took about
// 1 ms on 15 cores while the other threads waited (the generations with the release 11.4 to 10.3
// ms, medians of 13 alternating runs), more than its memory is worth at that size. Larger indexes
// (19 MiB for the 100,000-polygon city) are freed before the reception, which then has their
// memory: the heavy run's peak stays where it was.
constexpr std::size_t kKeptIndexBytes = 16u << 20;
// How many turns ahead the turns ask for their search results.
constexpr std::size_t kTurnsAhead = 16;
// Turns between two looks at the progress line's clock.
constexpr std::size_t kProgressEvery = 256;

// Room at the end of the list for a generation's successors, made before any searcher reads the
// list: the successors are then appended in place without moving the rays the searchers are
// reading. The list at least doubles when it grows, so its copies cost little over a run.
void makeRoom(std::vector<Ray>& rays, std::size_t successors) {
  const std::size_t needed = rays.size() + successors;
  if (rays.capacity() >= needed) return;
  try {
    rays.reserve(std::max(needed, 2 * rays.capacity()));
  } catch (const std::bad_alloc&) {
    rays.reserve(needed);
  }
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
// together, one entry per job in each list.
// Each on lines of its own: the threads work on different blocks at once.
struct alignas(64) Block {
  std::size_t first = 0, count = 0;
  std::size_t taken = 0;  // jobs whose turn came before the time budget ended the scan
  std::vector<Found> found;
  std::vector<Event> events;
  std::vector<std::vector<SearchMessage>> messages;
  std::vector<SuccessorDraws> draws;
  std::vector<std::uint8_t> made;  // whether the job's successor was built
  std::vector<Ray> successors;

  // The heap that a job's entries take, about
  static constexpr std::size_t kBytesPerJob =
      sizeof(Found) + sizeof(Event) + sizeof(std::vector<SearchMessage>) + sizeof(SuccessorDraws) + 1 + sizeof(Ray);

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

// The end of a step, where every thread waits for the others. A thread that arrives early looks
// for the step's end for a few microseconds and then sleeps until it comes: on a machine that
// other work keeps busy, threads that waited longer by spinning would take the cores of the
// threads that still work (the OpenMP runtime's own barrier spins for milliseconds by default).
class StepBarrier {
 public:
  // The number of threads that meet at the barrier; set before any of them waits.
  void setThreads(int threads) { threads_ = threads; }

  void wait() {
    const unsigned step = step_.load(std::memory_order_acquire);
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == threads_) {
      arrived_.store(0, std::memory_order_relaxed);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        step_.store(step + 1, std::memory_order_release);
      }
      next_.notify_all();
      return;
    }
    for (int look = 0; look < kLooks; ++look) {
      if (step_.load(std::memory_order_acquire) != step) return;
      std::this_thread::yield();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    next_.wait(lock, [&] { return step_.load(std::memory_order_acquire) != step; });
  }

 private:
  static constexpr int kLooks = 64;
  int threads_ = 1;
  std::atomic<int> arrived_{0};
  std::atomic<unsigned> step_{0};
  std::mutex mutex_;
  std::condition_variable next_;
};

// A generation's rays in blocks, through four stages: the searches, the turns in ray order (every
// random draw, the time budget's clock readings and the log messages), the successors with the
// closing of the rays, and the successors' appending to the list in order. In each step one
// thread takes the turns of block b - 1 and another appends the successors of block b - 3, while
// all threads search block b and build the successors of block b - 2; a step ends when all
// threads have done their part (the last block's successors are appended once the last step has
// ended). The work in ray order is thus a few draws per ray, and it overlaps the rest.
class Generation {
 public:
  Generation(const SceneIndex& index, std::vector<Ray>& rays, std::time_t starttime,
             std::vector<InteractionKind>* kinds)
      : index_(index), rays_(rays), starttime_(starttime), kinds_(kinds) {}

  // Traces the rays of `active` in `threads` threads, drawing from `random`. Returns whether an
  // active ray was met; `cut` tells whether the time budget ended the scan.
  bool run(const std::vector<std::size_t>& active, int threads, int iteration, BorrowedRand& random, bool& cut);

 private:
  static constexpr std::size_t kBlocks = 4;
  // A block's jobs: so many per thread, fewer when a generation would then make fewer than
  // kMinBlocks blocks (the stages overlap only over several blocks). Larger blocks mean fewer
  // waits for the slowest thread (a thread of a busy machine may be descheduled for a while);
  // smaller ones less memory in flight.
  static constexpr std::size_t kJobsPerThread = 512;
  static constexpr std::size_t kMinBlocks = 8;
  static constexpr std::size_t kMinJobs = 64;
  // A generation of no more rays goes through in one block: three steps and the appends, the
  // turns and the appends of a few microseconds each, where blocks of kMinJobs would fill and drain
  // the pipeline over three steps more than they have blocks.
  static constexpr std::size_t kOneBlockJobs = 1024;

  Block& block(std::size_t b) { return blocks_[b % kBlocks]; }
  void setUp(std::size_t b);
  void search(Block& block, std::size_t k);  // unless the budget is spent
  void searchNow(Block& block, std::size_t k);
  void takeTurns(Block& block, int iteration, BorrowedRand& random);
  void build(Block& block, std::size_t k, DiffractionFan& fan);
  void append(const Block& block);

  const SceneIndex& index_;
  std::vector<Ray>& rays_;
  const std::time_t starttime_;
  std::vector<InteractionKind>* kinds_;
  const std::vector<std::size_t>* active_ = nullptr;
  std::size_t blockSize_ = 0;
  Block blocks_[kBlocks];
  bool met_ = false;
  // The budget ended the scan: later searches are wasted. Read at every search, so on a line of
  // its own.
  alignas(64) std::atomic<bool> stopped_{false};
  // The next job of a step, for the steps in turn (every thread takes jobs from it)
  static constexpr std::size_t kJobsTaken = 16;
  alignas(64) std::atomic<std::size_t> nextJob_[2] = {};
};

bool Generation::run(const std::vector<std::size_t>& active, int threads, int iteration, BorrowedRand& random,
                     bool& cut) {
  active_ = &active;
  met_ = false;
  stopped_.store(false, std::memory_order_relaxed);
  blockSize_ = active.size() <= kOneBlockJobs
                   ? std::max<std::size_t>(1, active.size())
                   : std::min(kJobsPerThread * static_cast<std::size_t>(threads),
                              std::max(kMinJobs, (active.size() + kMinBlocks - 1) / kMinBlocks));
  const std::size_t count = (active.size() + blockSize_ - 1) / blockSize_;
  if (blocks_[0].found.size() < blockSize_) {
    // The lists' pages are new to the process: touched on all cores first
    HeapRoom room(kBlocks * blockSize_ * Block::kBytesPerJob);
    for (Block& b : blocks_) b.resize(blockSize_);
  }
  if (count > 0) setUp(0);
  StepBarrier barrier;
  nextJob_[0].store(0, std::memory_order_relaxed);
  nextJob_[1].store(0, std::memory_order_relaxed);
  // The whole team, of which `threads` take part: after a region of fewer threads, the next region
  // of the whole team waits milliseconds for the threads left out (on a virtual machine)
#pragma omp parallel if (threads > 1)
  {
    // The team may be smaller than asked for (a thread limit, a nested parallel region): the
    // barrier counts the threads that take part.
    const int team = std::min(threads, omp_get_num_threads());
#pragma omp single
    barrier.setThreads(team);
    // The turns on the calling thread, which also logs; the appends beside them on another.
    const int appender = team > 1 ? 1 : 0;
    DiffractionFan fan;
    const int thread = omp_get_thread_num();
    // The last block's successors are appended after the region, whose end waits for its builds:
    // two waits fewer per generation
    for (std::size_t step = 0; step < count + 2 && thread < team; ++step) {
      if (thread == appender) {
        const Clock::time_point start = Clock::now();
        if (step >= 3) append(block(step - 3));
        // The next block takes the slot just emptied; the other threads read it in the next step.
        if (step + 1 < count) setUp(step + 1);
        stats.appendSeconds += std::chrono::duration<double>(Clock::now() - start).count();
      }
      if (thread == 0 && step >= 1 && step - 1 < count) {
        const Clock::time_point start = Clock::now();
        takeTurns(block(step - 1), iteration, random);
        stats.orderedSeconds += std::chrono::duration<double>(Clock::now() - start).count();
      }
      Block* searched = step < count ? &block(step) : nullptr;
      Block* built = step >= 2 && step - 2 < count ? &block(step - 2) : nullptr;
      const std::size_t searches = searched ? searched->count : 0;
      const std::size_t builds = built ? built->taken : 0;
      // The step's jobs, some at a time; the counter of the next step, last used in the step
      // before, is made ready for it
      std::atomic<std::size_t>& next = nextJob_[step % 2];
      if (thread == 0) nextJob_[(step + 1) % 2].store(0, std::memory_order_relaxed);
      const std::size_t jobs = searches + builds;
      for (std::size_t first; (first = next.fetch_add(kJobsTaken, std::memory_order_relaxed)) < jobs;) {
        for (std::size_t i = first; i < std::min(first + kJobsTaken, jobs); ++i) {
          if (i < builds)
            build(*built, i, fan);
          else
            search(*searched, i - builds);
        }
      }
      if (step + 1 < count + 2) barrier.wait();
    }
  }
  if (count > 0) {
    const Clock::time_point start = Clock::now();
    append(block(count - 1));
    stats.appendSeconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  cut = stopped_.load(std::memory_order_relaxed);
  return met_;
}

void Generation::setUp(std::size_t b) {
  Block& next = block(b);
  next.first = b * blockSize_;
  next.count = std::min(blockSize_, active_->size() - next.first);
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
  // The counts go to shared memory once per block: lines that the other threads read meanwhile
  // are not taken from them at every turn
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
void Generation::build(Block& block, std::size_t k, DiffractionFan& fan) {
  const std::size_t rayi = (*active_)[block.first + k];
  Ray& ray = rays_[rayi];
  const Event& event = block.events[k];
  block.made[k] = buildSuccessor(ray, static_cast<int>(rayi), event, block.draws[k], fan, block.successors[k]);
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

// Few rays are not worth waking many threads for.
int threadsFor(std::size_t rays, int threads) {
  return static_cast<int>(std::min<std::size_t>(threads, std::max<std::size_t>(1, rays / kRaysPerThread)));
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

// The generations, traced through `index`.
void propagateGenerations(const SceneIndex& index, std::vector<Ray>& rays, std::time_t starttime,
                          std::vector<InteractionKind>* kinds) {
  const int threads = std::max(1, omp_get_max_threads());
  stats = PropagationStats();
  stats.threads = threads;
  reserveRayList(rays, rays.size());
  BorrowedRand random;  // every draw of the run's sequence from here on, given back at the end
  Generation generation(index, rays, starttime, kinds);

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
    if (lookUp) collectActive(rays, active);
    // The successors follow the scanned rays, at most one per ray.
    makeRoom(rays, active.size());
    // The successors' pages given on all cores before the appends write them one by one
    populatePages(rays.data() + rays.size(), std::min(rays.capacity() - rays.size(), active.size()) * sizeof(Ray));
    bool cut = false;
    const bool met = generation.run(active, threadsFor(active.size(), threads), iteration, random, cut);
    lookUp = endScan(rays, active, count, cut, starttime);
    budgetEnded = budgetEnded || lookUp;
    // The next generation traces this one's successors.
    active.resize(rays.size() - count);
    for (std::size_t i = 0; i < active.size(); ++i) active[i] = count + i;
    if (!met) break;
  }
  if (progressShown()) {
    showPropagationProgress(lastGeneration, stats.surfaceSearches, starttime, TIMEOUT, true);
    endProgress();
  }
  if (budgetEnded) warnBudgetSpent(rays);
}

}  // namespace

void propagateIndexed(std::vector<Ray>& rays, const Scene& scene, std::time_t starttime,
                      std::vector<InteractionKind>* kinds, IndexAfterRun after) {
  if (kinds) kinds->resize(rays.size(), KIND_LAUNCHED);
  {
    auto index = std::make_unique<SceneIndex>(scene);
    index->addLaunchPoints(rays);
    // The hierarchies' build temporaries are not held through the propagation
    releaseFreedMemory();
    propagateGenerations(*index, rays, starttime, kinds);
    if (after == IndexAfterRun::KEPT_IF_SMALL && index->heldBytes() <= kKeptIndexBytes) keepUntilExit(std::move(index));
  }
  // Nor the index and the generations' lists through the reception
  releaseFreedMemory();
}

}  // namespace launcher
