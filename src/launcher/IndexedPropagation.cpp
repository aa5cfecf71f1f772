#include "launcher/IndexedPropagation.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include <omp.h>

#include "launcher/Globals.h"
#include "launcher/Launcher.h"
#include "launcher/Propagation.h"
#include "launcher/RunLog.h"
#include "launcher/SceneIndex.h"

namespace launcher {

namespace {

PropagationStats stats;

bool budgetSpent(std::time_t starttime) { return std::difftime(std::time(nullptr), starttime) > TIMEOUT; }

// The outcome of one ray's search, computed ahead of its turn.
struct SearchResult {
  Event event;
  DiffractionFan fan;  // prepared when the event is a diffraction
  std::vector<SearchMessage> messages;
  bool searched = false;
};

void searchRay(const SceneIndex& index, const Ray& ray, SearchResult& result) {
  result.event = Event();
  result.messages.clear();
  index.findSurfaceEvent(ray, result.event, result.messages);
  index.findEdgeEvent(ray, result.event);
  if (result.event.type == EVENT_DIFFRACTION)
    prepareDiffractionFan(result.event.connection, result.event.edge, result.event.slitwidth, ray,
                          static_cast<int>(RAY_NUM_DIFFRACTION), result.fan);
  result.searched = true;
}

// A ring of result slots shared by the searching threads and the thread that applies the results.
// Job j is the search of ray active[j]; slot j % size holds its result once `ready` says j. A
// searcher may fill job j only while j < applied + size, so no slot is overwritten before its
// result has been used.
class SearchPipeline {
 public:
  SearchPipeline(const SceneIndex& index, const std::vector<Ray>& rays, const std::vector<std::size_t>& active,
                 std::time_t starttime, std::size_t slots)
      : index_(index), rays_(rays), active_(active), starttime_(starttime), slots_(slots), ready_(slots) {
    for (auto& r : ready_) r.store(-1, std::memory_order_relaxed);
  }

  // Searches batches of jobs until all are claimed or the scan is stopped.
  void work() {
    for (;;) {
      std::size_t first = next_.fetch_add(kBatch);
      if (first >= active_.size() || stop_.load(std::memory_order_relaxed)) return;
      std::size_t last = std::min(active_.size(), first + kBatch);
      for (std::size_t j = first; j < last; ++j) {
        while (j >= applied_.load(std::memory_order_acquire) + slots_.size()) {
          if (stop_.load(std::memory_order_relaxed)) return;
          std::this_thread::yield();
        }
        fill(j);
      }
    }
  }

  // The result of job j, searched here when no other thread has claimed it yet.
  SearchResult& await(std::size_t j) {
    std::atomic<long>& r = ready_[j % slots_.size()];
    while (r.load(std::memory_order_acquire) != static_cast<long>(j)) {
      // Help with a batch that fits into the ring, or wait for the thread that has job j.
      std::size_t first = next_.load(std::memory_order_relaxed);
      if (first < active_.size() && first + kBatch <= j + slots_.size() &&
          next_.compare_exchange_weak(first, first + kBatch)) {
        std::size_t last = std::min(active_.size(), first + kBatch);
        for (std::size_t k = first; k < last; ++k) fill(k);
      } else {
        std::this_thread::yield();
      }
    }
    return slots_[j % slots_.size()];
  }

  void release(std::size_t j) { applied_.store(j + 1, std::memory_order_release); }
  void stop() { stop_.store(true, std::memory_order_relaxed); }

 private:
  static constexpr std::size_t kBatch = 8;

  void fill(std::size_t j) {
    SearchResult& slot = slots_[j % slots_.size()];
    slot.searched = false;
    // Once the budget is spent the scan ends at this ray or before it: the search would be wasted.
    if (!budgetSpent(starttime_)) searchRay(index_, rays_[active_[j]], slot);
    ready_[j % slots_.size()].store(static_cast<long>(j), std::memory_order_release);
  }

  const SceneIndex& index_;
  const std::vector<Ray>& rays_;
  const std::vector<std::size_t>& active_;
  const std::time_t starttime_;
  std::vector<SearchResult> slots_;
  std::vector<std::atomic<long>> ready_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> applied_{0};
  std::atomic<bool> stop_{false};
};

}  // namespace

const PropagationStats& lastPropagationStats() { return stats; }

void propagateIndexed(std::vector<Ray>& rays, const Scene& scene, std::time_t starttime) {
  SceneIndex index(scene);
  const int threads = std::max(1, omp_get_max_threads());
  stats = PropagationStats();
  stats.threads = threads;

  for (int iteration = 0; iteration < MAX_ITERATIONS; ++iteration) {
    bool done = true;
    RUNLOG(DEBUG) << "iteration:" << iteration << "  #rays:" << rays.size();
    std::vector<Ray> newrays;
    const std::size_t count = rays.size();
    std::vector<std::size_t> active;
    for (std::size_t rayi = 0; rayi < count; ++rayi)
      if (rays[rayi].status == RAY_ACTIVE) active.push_back(rayi);
    SearchPipeline pipeline(index, rays, active, starttime, std::max<std::size_t>(1024, 256 * threads));

#pragma omp parallel num_threads(threads)
    {
      if (omp_get_thread_num() != 0) {
        pipeline.work();
      } else {
        // Apply the results in ray-index order, as the plain loop makes its events.
        std::size_t job = 0;
        for (std::size_t rayi = 0; rayi < count; ++rayi) {
          if (rayi > static_cast<std::size_t>(kMaxRayIndex)) exit(-42);
          if (budgetSpent(starttime)) break;
          Ray& ray = rays[rayi];
          if (ray.status != RAY_ACTIVE) continue;
          done = false;
          SearchResult& result = pipeline.await(job);
          // A search skipped for a budget that now reads as not spent (the clock went back)
          if (!result.searched) searchRay(index, ray, result);
          ++stats.surfaceSearches;
          emitSearchMessages(result.messages);
          handleEvent(ray, static_cast<int>(rayi), result.event, newrays,
                      result.event.type == EVENT_DIFFRACTION ? &result.fan : nullptr);
          pipeline.release(job++);
        }
        pipeline.stop();
      }
    }

    for (const Ray& ray : newrays) {
      if (rays.size() > static_cast<std::size_t>(kMaxRayIndex)) exit(-42);
      rays.push_back(ray);
    }
    if (done) break;
  }
}

}  // namespace launcher
