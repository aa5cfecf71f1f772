#include "launcher/ThreadPlacement.h"

#include <pthread.h>
#include <sched.h>

#include <cstdlib>
#include <exception>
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
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace launcher
