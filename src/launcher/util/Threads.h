#pragma once

#include <functional>

namespace launcher {

// The threads that the run's parallel phases use at most: the OpenMP thread count (OMP_NUM_THREADS,
// or what omp_set_num_threads set; OMP_THREAD_LIMIT caps it), else every CPU of the process's CPU set. Also sets the
// task scheduler's limit to it, so call it from the run's own thread, outside parallel work.
int threadCount();

// Applies the thread count (and the heap's sharing under an address-space limit), and pins the task scheduler's worker threads one to a CPU when the
// user asks for placed threads (OMP_PROC_BIND other than "false", OMP_PLACES, GOMP_CPU_AFFINITY or
// KMP_AFFINITY set); otherwise they are left to the system's scheduler, which shares the machine
// with other work. Called as a run starts, before any parallel work.
void startThreads();

// Runs `work` on the calling thread alone, its parallel loops and tasks included: for work too
// small to pay for waking other threads.
void runAlone(const std::function<void()>& work);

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
