#include "launcher/accel/IndexedPropagation.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <thread>

#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include "launcher/Event.h"
#include "launcher/Globals.h"
#include "launcher/Invariant.h"
#include "launcher/Launcher.h"
#include "launcher/Log.h"
#include "launcher/Progress.h"
#include "launcher/TimeBudget.h"
#include "launcher/accel/SceneIndex.h"
#include "launcher/accel/SpinPause.h"

namespace launcher {

namespace {

PropagationStats stats;

// The least number of active rays per searching thread in a generation.
constexpr std::size_t kRaysPerThread = 256;
// Rays applied between two looks at the progress line's clock.
constexpr std::size_t kProgressEvery = 256;

// The most address space reserved up front for the ray list: half the machine's memory, and a
// quarter of the process's address-space limit when one is set (batch systems set one), so that
// the reservation leaves room for everything else the run holds.
std::size_t maxReservedBytes() {
  long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  std::size_t bytes =
      pages > 0 && pageSize > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize) / 2 : 0;
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    bytes = std::min<std::size_t>(bytes, limit.rlim_cur / 4);
  return bytes;
}

// Every ray makes at most one successor, so the list never outgrows the fan times the number of
// generations plus one. Reserving that much (address space only: untouched pages cost nothing)
// spares the copies of a growing list. It is only a head start: when it is too large or refused,
// the list grows generation by generation (makeRoom).
void reserveUpFront(std::vector<Ray>& rays) {
  const std::size_t generations = static_cast<std::size_t>(std::max(MAX_ITERATIONS, 0)) + 1;
  if (rays.size() > maxReservedBytes() / sizeof(Ray) / generations) return;
  try {
    rays.reserve(rays.size() * generations);
  } catch (const std::bad_alloc&) {
  }
}

// Room at the end of the list for a generation's successors, made before any searcher reads the
// list: the applying thread then appends them in place without moving the rays the searchers are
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

// The outcome of one ray's search, computed ahead of its turn. What the applying thread reads for
// every ray comes first; the fan and the messages are read only when present.
struct SearchResult {
  std::int8_t type = EVENT_NONE;
  bool searched = false;
  bool hasMessages = false;
  double distance = 0;
  Vector<double> normal;
  DiffractionFan fan;  // prepared when the event is a diffraction
  std::vector<SearchMessage> messages;

  Event event() const {
    Event e;
    e.type = type;
    e.distance = distance;
    e.normal = normal;
    return e;
  }
};

void searchRay(const SceneIndex& index, const Ray& ray, SearchResult& result) {
  Event event;
  result.messages.clear();
  index.findSurfaceEvent(ray, event, result.messages);
  index.findEdgeEvent(ray, event);
  if (event.type == EVENT_DIFFRACTION)
    prepareDiffractionFan(event.connection, event.edge, event.slitwidth, ray, static_cast<int>(RAY_NUM_DIFFRACTION),
                          result.fan);
  result.type = static_cast<std::int8_t>(event.type);
  result.distance = event.distance;
  result.normal = event.normal;
  result.hasMessages = !result.messages.empty();
  result.searched = true;
}

// A ring of result slots shared by the searching threads and the thread that applies the results.
// Job j is the search of ray active[j]; its result goes into slot j % size, whose state tells for
// which job the slot is free, being written, ready, or taken over. A searcher starts job j only once
// j < applied + size, so no slot is overwritten before its result has been used; it searches into
// its own scratch and moves the result into the slot only if the slot is still free for job j.
// The applying thread takes a job over, and searches it itself, when its searcher is slow to deliver
// (a searcher may be descheduled on a busy machine): the late result is then dropped.
class SearchPipeline {
 public:
  SearchPipeline(const SceneIndex& index, const std::vector<Ray>& rays, std::time_t starttime, std::size_t slots)
      : index_(index), rays_(rays), starttime_(starttime), slots_(slots) {}

  // Starts a generation over the given active rays.
  void reset(const std::vector<std::size_t>* active) {
    active_ = active;
    for (std::size_t i = 0; i < slots_.size(); ++i) slots_[i].state.store(code(i, FREE), std::memory_order_relaxed);
    next_.store(0, std::memory_order_relaxed);
    applied_.store(0, std::memory_order_relaxed);
    stop_.store(false, std::memory_order_release);
  }

  // Searches batches of jobs until all are claimed or the scan is stopped.
  void work() {
    SearchResult scratch;
    const std::size_t jobs = active_->size();
    for (;;) {
      std::size_t first = next_.fetch_add(kBatch);
      if (first >= jobs || stop_.load(std::memory_order_relaxed)) return;
      std::size_t last = std::min(jobs, first + kBatch);
      for (std::size_t j = first; j < last; ++j) {
        for (int waited = 0; j >= applied_.load(std::memory_order_acquire) + slots_.size(); ++waited) {
          if (stop_.load(std::memory_order_relaxed)) return;
          spinPause();
          if (waited % 64 == 63) std::this_thread::yield();
        }
        fill(j, scratch);
      }
    }
  }

  // The result of job j: from its slot, or searched here when nobody has claimed the job yet or
  // its searcher is slow to deliver.
  SearchResult& await(std::size_t j) {
    const std::size_t jobs = active_->size();
    std::atomic<long>& state = slots_[j % slots_.size()].state;
    for (int waited = 0;; ++waited) {
      long s = state.load(std::memory_order_acquire);
      // Job j - size was released before, so the slot is on job j, and only this thread takes over.
      LAUNCHER_INVARIANT(s == code(j, FREE) || s == code(j, WRITING) || s == code(j, READY));
      if (s == code(j, READY)) return slots_[j % slots_.size()].result;
      if (s == code(j, FREE)) {
        // Help with a batch that fits into the ring
        std::size_t first = next_.load(std::memory_order_relaxed);
        if (first < jobs && first + kBatch <= j + slots_.size() && next_.compare_exchange_weak(first, first + kBatch)) {
          std::size_t last = std::min(jobs, first + kBatch);
          for (std::size_t k = first; k < last; ++k) fill(k, own_);
          continue;
        }
        if (waited > kPatience && state.compare_exchange_strong(s, code(j, TAKEN))) {
          own_.searched = false;
          searchRay(index_, rays_[(*active_)[j]], own_);
          return own_;
        }
      }
      spinPause();
      if (waited % 1024 == 1023) std::this_thread::yield();
    }
  }

  // Job j is applied: its slot is free for job j + size. The searchers learn it every so many
  // jobs, which spares them a cache line that changes with every job.
  void release(std::size_t j) {
    LAUNCHER_INVARIANT(slots_[j % slots_.size()].state.load(std::memory_order_relaxed) == code(j, READY) ||
                       slots_[j % slots_.size()].state.load(std::memory_order_relaxed) == code(j, TAKEN));
    slots_[j % slots_.size()].state.store(code(j + slots_.size(), FREE), std::memory_order_release);
    if (j % kPublish == kPublish - 1) applied_.store(j + 1, std::memory_order_release);
  }
  void stop() { stop_.store(true, std::memory_order_relaxed); }

 private:
  static constexpr std::size_t kBatch = 4;
  static constexpr int kPatience = 20000;  // state reads before the applying thread takes a job over
  static constexpr std::size_t kPublish = 32;
  enum Phase { FREE = 0, WRITING = 1, READY = 2, TAKEN = 3 };
  static long code(std::size_t job, Phase phase) {
    // The job and its phase share one word: four codes a job.
    LAUNCHER_INVARIANT(job <= static_cast<std::size_t>(std::numeric_limits<long>::max() / 4) - 1);
    return static_cast<long>(job) * 4 + phase;
  }

  void fill(std::size_t j, SearchResult& scratch) {
    scratch.searched = false;
    // Once the budget is spent the scan ends at this ray or before it: the search would be wasted.
    if (!budgetSpent(starttime_)) searchRay(index_, rays_[(*active_)[j]], scratch);
    std::atomic<long>& state = slots_[j % slots_.size()].state;
    long expected = code(j, FREE);
    if (state.compare_exchange_strong(expected, code(j, WRITING), std::memory_order_acquire)) {
      std::swap(slots_[j % slots_.size()].result, scratch);
      state.store(code(j, READY), std::memory_order_release);
    }
  }

  // A slot's state and the first fields of its result share a cache line.
  struct alignas(64) Slot {
    std::atomic<long> state{0};
    SearchResult result;
  };

  const SceneIndex& index_;
  const std::vector<Ray>& rays_;
  const std::vector<std::size_t>* active_ = nullptr;
  const std::time_t starttime_;
  std::vector<Slot> slots_;
  SearchResult own_;  // the applying thread's scratch
  // Each counter on a cache line of its own: the searchers bump `next_`, the applying thread `applied_`.
  alignas(64) std::atomic<std::size_t> next_{0};
  alignas(64) std::atomic<std::size_t> applied_{0};
  alignas(64) std::atomic<bool> stop_{false};
};

}  // namespace

const PropagationStats& lastPropagationStats() { return stats; }

void propagateIndexed(std::vector<Ray>& rays, const Scene& scene, std::time_t starttime,
                      std::vector<InteractionKind>* kinds) {
  if (kinds) kinds->resize(rays.size(), KIND_LAUNCHED);
  SceneIndex index(scene);
  const int threads = std::max(1, omp_get_max_threads());
  stats = PropagationStats();
  stats.threads = threads;
  SearchPipeline pipeline(index, rays, starttime, std::max<std::size_t>(1024, 256 * threads));

  // The rays a generation traces: the active rays of the list (the initial fan), then the
  // successors of the generation before. Only a scan that the budget cut short leaves other active
  // rays behind; then they are looked up again.
  reserveUpFront(rays);

  std::vector<std::size_t> active;
  struct Closing {
    int type;
    double distance;
  };
  std::vector<Closing> closings;
  bool cut = true;
  bool budgetEnded = false;  // the budget ended a scan

  int lastGeneration = 0;
  for (int iteration = 0; iteration < MAX_ITERATIONS; ++iteration) {
    lastGeneration = iteration;
    bool done = true;
    RUNLOG(DEBUG) << "iteration:" << iteration << "  #rays:" << rays.size();
    const std::size_t count = rays.size();
    if (cut) {
      active.clear();
      for (std::size_t rayi = 0; rayi < count; ++rayi)
        if (rays[rayi].status == RAY_ACTIVE) active.push_back(rayi);
      cut = false;
    }
    // The successors follow the scanned rays, at most one per ray.
    makeRoom(rays, active.size());
    pipeline.reset(&active);
    closings.resize(active.size());
    std::size_t processed = 0;

    // Few rays are not worth waking many threads for.
    const int generationThreads =
        static_cast<int>(std::min<std::size_t>(threads, std::max<std::size_t>(1, active.size() / kRaysPerThread)));
#pragma omp parallel num_threads(generationThreads)
    {
      if (omp_get_thread_num() != 0) {
        pipeline.work();
      } else {
        // Apply the results in ray-index order, as the plain loop makes its events. Between two
        // active rays the plain loop only reads the clock, so reading it at each active ray ends
        // the scan at the same place.
        for (std::size_t job = 0; job < active.size(); ++job) {
          const std::size_t rayi = active[job];
          guardRayIndex(rayi);
          if (budgetSpent(starttime)) {
            cut = budgetEnded = true;
            break;
          }
          Ray& ray = rays[rayi];
          done = false;
          SearchResult& result = pipeline.await(job);
          // A search skipped for a budget that now reads as not spent (the clock went back)
          if (!result.searched) searchRay(index, ray, result);
          ++stats.surfaceSearches;
          if (result.hasMessages) emitSearchMessages(result.messages);
          // The successor goes into the room makeRoom made: the list must not move under the searchers.
          LAUNCHER_INVARIANT(rays.size() < rays.capacity());
          makeSuccessor(ray, static_cast<int>(rayi), result.event(), rays,
                        result.type == EVENT_DIFFRACTION ? &result.fan : nullptr, kinds);
          closings[job] = {result.type, result.distance};
          processed = job + 1;
          pipeline.release(job);
          if (job % kProgressEvery == 0) showPropagationProgress(iteration, stats.surfaceSearches, starttime);
        }
        pipeline.stop();
      }
    }
    // The plain scan goes on over the indices after the last active ray, and the budget can end it
    // there too.
    const std::size_t afterActive = active.empty() ? 0 : active.back() + 1;
    if (!cut && afterActive < count) {
      guardRayIndex(afterActive);
      if (budgetSpent(starttime)) cut = budgetEnded = true;
    }
    // The rays are closed after their generation, on all threads: nothing reads a ray of this
    // generation after its successor is made, and the searchers need not share its cache line.
#pragma omp parallel for num_threads(generationThreads) schedule(static)
    for (std::size_t job = 0; job < processed; ++job)
      closeRay(rays[active[job]], closings[job].type, closings[job].distance);
    // The plain scan meets every index of the generation, the inactive ones too.
    if (!cut && count > 0) guardRayIndex(count - 1);

    if (rays.size() > count) guardRayIndex(rays.size() - 1);
    active.resize(rays.size() - count);
    for (std::size_t i = 0; i < active.size(); ++i) active[i] = count + i;
    if (done) break;
  }
  if (progressShown()) {
    showPropagationProgress(lastGeneration, stats.surfaceSearches, starttime, true);
    endProgress();
  }
  if (budgetEnded) warnBudgetSpent(rays);
}

}  // namespace launcher
