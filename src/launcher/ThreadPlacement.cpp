#include "launcher/ThreadPlacement.h"

#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <vector>

#include <omp.h>

namespace launcher {

namespace {

bool userPlacesThreads() {
  for (const char* name : {"OMP_PROC_BIND", "OMP_PLACES", "GOMP_CPU_AFFINITY", "KMP_AFFINITY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

void spreadWorkerThreads() {
  if (omp_get_max_threads() < 2 || omp_in_parallel() || userPlacesThreads()) return;
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  // A team smaller than the CPU set is one of several runs or programs that share the machine:
  // the scheduler shares it out better than fixed CPUs would
  if (cpus.size() < 2 || static_cast<std::size_t>(omp_get_max_threads()) < cpus.size()) return;
  // The workers from the CPU after the caller's, so that none starts beside it
  const int callerCpu = sched_getcpu();
  std::size_t first = 0;
  for (std::size_t i = 0; i < cpus.size(); ++i)
    if (cpus[i] == callerCpu) first = i;
#pragma omp parallel
  {
    const int thread = omp_get_thread_num();
    if (thread > 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpus[(first + static_cast<std::size_t>(thread)) % cpus.size()], &one);
      pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    }
  }
}

}  // namespace launcher
