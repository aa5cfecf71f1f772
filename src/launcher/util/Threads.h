#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_group.h>

namespace launcher {

// ---- Hand-offs that ThreadSanitizer cannot see -----------------------------------------------
// The task scheduler passes work between threads inside its own library, which ThreadSanitizer
// does not instrument: in that build the loops, task groups and pipeline stages below tell it that
// what a thread did before handing work over happens before the work, and the work before the
// wait for it. Elsewhere they cost nothing.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LAUNCHER_TSAN_HANDOFFS 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define LAUNCHER_TSAN_HANDOFFS 1
#endif

#if defined(LAUNCHER_TSAN_HANDOFFS)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
inline void handedOver(const void* at) { __tsan_release(const_cast<void*>(at)); }
inline void takenOver(const void* at) { __tsan_acquire(const_cast<void*>(at)); }
#else
inline void handedOver(const void*) {}
inline void takenOver(const void*) {}
#endif

// The two edges of work handed to other threads: from the caller to the work, from the work to
// the caller's wait (never between two pieces of the work, so races between them stay visible).
// The caller's side is joined when the object goes, also when the work threw.
class HandOff {
 public:
  HandOff() = default;
  ~HandOff() { join(); }
  HandOff(const HandOff&) = delete;
  HandOff& operator=(const HandOff&) = delete;

  void give() const { handedOver(&start_); }
  void begin() const { takenOver(&start_); }
  void end() const { handedOver(&end_); }
  void join() const { takenOver(&end_); }

  // Takes the work over now and hands it back when it goes, also when the work throws.
  class Piece {
   public:
    explicit Piece(const HandOff& handOff) : handOff_(handOff) { handOff_.begin(); }
    ~Piece() { handOff_.end(); }
    Piece(const Piece&) = delete;
    Piece& operator=(const Piece&) = delete;

   private:
    const HandOff& handOff_;
  };

 private:
  char start_ = 0, end_ = 0;
};

// tbb::parallel_for over a range, `body(range)` for each piece, with its hand-offs. (The loop's
// closure is copied into the scheduler's task, so no thread reads the caller's frame before the
// hand-off.)
template <class Value, class Body>
void parallelFor(const tbb::blocked_range<Value>& range, const Body& body) {
  HandOff handOff;
  handOff.give();
  tbb::parallel_for(range, [&handOff, &body](const tbb::blocked_range<Value>& piece) {
    const HandOff::Piece taken(handOff);
    body(piece);
  });
  handOff.join();
}

// The same over [first, last), `body(i)` for each index.
template <class Index, class Body>
void parallelFor(Index first, Index last, const Body& body) {
  HandOff handOff;
  handOff.give();
  tbb::parallel_for(tbb::blocked_range<Index>(first, last, 1), [&handOff, &body](const tbb::blocked_range<Index>& piece) {
    const HandOff::Piece taken(handOff);
    for (Index i = piece.begin(); i < piece.end(); ++i) body(i);
  });
  handOff.join();
}

// Sorts [first, last) by `less` on the parallel loops above: pieces sorted at once, then merged
// pairwise, round by round. The result is the one std::sort gives wherever `less` is a total order.
template <class Iterator, class Less = std::less<>>
void parallelSort(Iterator first, Iterator last, Less less = Less()) {
  const std::size_t n = static_cast<std::size_t>(last - first);
  constexpr std::size_t kPiece = 1 << 15;
  if (n <= kPiece) {
    std::sort(first, last, less);
    return;
  }
  const std::size_t pieces = (n + kPiece - 1) / kPiece;
  auto at = [&](std::size_t piece) { return first + static_cast<std::ptrdiff_t>(std::min(n, piece * kPiece)); };
  parallelFor(std::size_t{0}, pieces, [&](std::size_t p) { std::sort(at(p), at(p + 1), less); });
  for (std::size_t width = 1; width < pieces; width *= 2)
    parallelFor(std::size_t{0}, (pieces + 2 * width - 1) / (2 * width), [&](std::size_t m) {
      const std::size_t a = 2 * width * m;
      std::inplace_merge(at(a), at(a + width), at(a + 2 * width), less);
    });
}

// A tbb::task_group whose tasks carry their hand-offs.
class TaskGroup {
 public:
  template <class F>
  void run(F&& f) {
    handOff_.give();
    group_.run([this, f = std::forward<F>(f)] {
      const HandOff::Piece taken(handOff_);
      f();
    });
  }
  void wait() {
    group_.wait();
    handOff_.join();
  }

 private:
  tbb::task_group group_;
  HandOff handOff_;
};

// The threads that the run's parallel phases use at most: what setThreadCount set, else the first
// number of OMP_NUM_THREADS, else the CPUs of the process's CPU set that other work left free as
// the run started (see startThreads; every CPU of the set with OMP_DYNAMIC=false); OMP_THREAD_LIMIT
// caps it.
// Also sets the task scheduler's limit to it, so call it from the run's own thread, outside
// parallel work. (The OpenMP runtime is not asked: with OMP_PROC_BIND set, starting it would bind
// the calling thread to one CPU.)
int threadCount();

// Sets the thread count for the rest of the process; 0 gives the default back.
void setThreadCount(int threads);

// Of `cpus` CPUs, those that the other runnable threads counted in `loadavg` (the text of
// /proc/loadavg, whose fourth field counts the runnable threads, the reader among them) leave
// free, but at least half of them (a count read at one instant also holds work that ends at
// once); `cpus` where the text holds no such count.
int threadsBesideLoad(int cpus, std::string_view loadavg);

// Whether the default thread count follows the machine's load: unless OMP_DYNAMIC is false.
bool threadsFollowLoad();

// Samples the machine's load for the default thread count (threadsBesideLoad on the process's
// CPU set), applies the thread count (and the heap's sharing under an address-space limit), and pins the task scheduler's worker threads one to a CPU when the
// user asks for placed threads (OMP_PROC_BIND other than "false", OMP_PLACES, GOMP_CPU_AFFINITY or
// KMP_AFFINITY set); otherwise they are left to the system's scheduler, which shares the machine
// with other work. Called as a run starts, before any parallel work.
void startThreads();

// Runs `work` on the calling thread alone, its parallel loops and tasks included: for work too
// small to pay for waking other threads.
void runAlone(const std::function<void()>& work);

// Runs `work` on at most `threads` threads where `threads` > 0, else on the run's thread count.
void runOnThreads(int threads, const std::function<void()>& work);

// Runs `work` on the calling thread alone where `alone`, else on all threads.
inline void runAloneIf(bool alone, const std::function<void()>& work) {
  if (alone)
    runAlone(work);
  else
    work();
}

// Whether the environment asks for placed threads (see startThreads).
bool userPlacesThreads();

}  // namespace launcher
