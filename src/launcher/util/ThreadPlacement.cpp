#include "launcher/util/ThreadPlacement.h"

#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <exception>
#include <vector>

#include <omp.h>

#include "launcher/util/MemoryLimit.h"

namespace launcher {

namespace {

// Each worker's heap is grown by this much as the team starts (see growThreadHeap): turned
// 20,000-polygon city, 15 cores, whole run 35.9 to 32.9 ms (medians of nine alternating runs;
// the scene files 7.9 to 6.6 ms, the index 13.5 to 11.9), footprints 40.8 to 37.0, flat 29.4 to
// 25.8. 2 to 6 MiB gave the same; 16 MiB less (its own growth outlasted the setup).
constexpr std::size_t kWorkerHeapBytes = 4u << 20;

bool userPlacesThreads() {
  for (const char* name : {"OMP_PROC_BIND", "OMP_PLACES", "GOMP_CPU_AFFINITY", "KMP_AFFINITY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// The CPU of each worker of the team by thread number (none for the calling thread, number 0),
// from the CPU after the caller's on, so that none starts beside it; empty where the workers are
// left where they are.
std::vector<int> workerCpus() {
  if (userPlacesThreads()) return {};
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  // A team smaller than the CPU set is one of several runs or programs that share the machine:
  // the scheduler shares it out better than fixed CPUs would
  if (cpus.size() < 2 || static_cast<std::size_t>(omp_get_max_threads()) < cpus.size()) return {};
  const int callerCpu = sched_getcpu();
  std::size_t first = 0;
  for (std::size_t i = 0; i < cpus.size(); ++i)
    if (cpus[i] == callerCpu) first = i;
  std::vector<int> workers(static_cast<std::size_t>(omp_get_max_threads()));
  for (std::size_t t = 1; t < workers.size(); ++t) workers[t] = cpus[(first + t) % cpus.size()];
  return workers;
}

}  // namespace

void startWorkersDuring(const std::function<void()>& work) {
  if (omp_get_max_threads() < 2 || omp_in_parallel()) {
    work();
    return;
  }
  const std::vector<int> cpus = workerCpus();
  // The size from which a block is mapped apart, fixed before the workers grow their heaps below it
  keepLargeBlocksMapped();
  std::exception_ptr failure;
#pragma omp parallel
  {
    const int thread = omp_get_thread_num();
    if (thread == 0) {
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
    } else if (static_cast<std::size_t>(thread) < cpus.size()) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpus[static_cast<std::size_t>(thread)], &one);
      pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    }
    if (thread != 0) growThreadHeap(kWorkerHeapBytes);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace launcher
