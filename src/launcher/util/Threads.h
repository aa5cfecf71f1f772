#pragma once

#include <functional>

namespace launcher {

// The threads that the run's parallel phases use at most: the OpenMP thread count (OMP_NUM_THREADS,
// or what omp_set_num_threads set), else every CPU of the process's CPU set. Also sets the
// task scheduler's limit to it, so call it from the run's own thread, outside parallel work.
int threadCount();

// Runs `work` (the run's setup) on the calling thread while the task scheduler starts its worker
// threads. Workers are pinned one to a CPU only when the user asks for placed threads
// (OMP_PROC_BIND other than "false", OMP_PLACES, GOMP_CPU_AFFINITY or KMP_AFFINITY set); otherwise
// they are left to the system's scheduler, which shares the machine with other work. An exception
// that `work` throws is thrown again here once the workers have started.
void startWorkersDuring(const std::function<void()>& work);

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

// Whether the environment asks for placed threads (see startWorkersDuring).
bool userPlacesThreads();

}  // namespace launcher
