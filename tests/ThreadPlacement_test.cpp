#include "launcher/util/ThreadPlacement.h"

#include <pthread.h>
#include <sched.h>

#include <set>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

#include "TestSupport.h"

namespace launcher {
namespace {

using test::ScopedEnvironment;

// Each thread's CPU set of a team of `threads`, by thread number.
std::vector<cpu_set_t> teamCpuSets(int threads) {
  std::vector<cpu_set_t> sets(static_cast<std::size_t>(threads));
#pragma omp parallel num_threads(threads)
  pthread_getaffinity_np(pthread_self(), sizeof(cpu_set_t), &sets[static_cast<std::size_t>(omp_get_thread_num())]);
  return sets;
}

int allowedCpus() {
  cpu_set_t set;
  sched_getaffinity(0, sizeof set, &set);
  return CPU_COUNT(&set);
}

// A team of one thread per CPU, as a run has by default; the old size back afterwards.
class ThreadPlacement : public ::testing::Test {
 protected:
  void SetUp() override {
    if (allowedCpus() < 2) GTEST_SKIP() << "one CPU: nothing to place";
    threads_ = allowedCpus();
    omp_set_num_threads(threads_);
  }
  void TearDown() override { omp_set_num_threads(previous_); }
  int threads_ = 0;
  const int previous_ = omp_get_max_threads();
};

TEST_F(ThreadPlacement, WorkersTakeACpuEachAndTheCallerStaysFree) {
  ScopedEnvironment bind("OMP_PROC_BIND", ""), places("OMP_PLACES", ""), gnu("GOMP_CPU_AFFINITY", ""),
      llvm("KMP_AFFINITY", "");
  cpu_set_t before;
  sched_getaffinity(0, sizeof before, &before);
  startWorkersDuring([] {});
  std::vector<cpu_set_t> sets = teamCpuSets(threads_);
  cpu_set_t caller;
  sched_getaffinity(0, sizeof caller, &caller);
  EXPECT_TRUE(CPU_EQUAL(&caller, &before)) << "the calling thread is left free";
  std::set<int> cpus;
  for (int t = 1; t < threads_; ++t) {
    const cpu_set_t& set = sets[static_cast<std::size_t>(t)];
    ASSERT_EQ(CPU_COUNT(&set), 1) << "worker " << t;
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) {
        EXPECT_TRUE(CPU_ISSET(c, &before)) << "a CPU of the process's set";
        cpus.insert(c);
      }
  }
  EXPECT_EQ(cpus.size(), static_cast<std::size_t>(threads_ - 1)) << "one CPU to each worker";
}

// The setup runs once, on the calling thread, while the workers take their CPUs; what it throws
// comes out once the team has met.
TEST_F(ThreadPlacement, TheSetupRunsOnTheCallerWhileTheWorkersArePlaced) {
  ScopedEnvironment bind("OMP_PROC_BIND", ""), places("OMP_PLACES", ""), gnu("GOMP_CPU_AFFINITY", ""),
      llvm("KMP_AFFINITY", "");
  const pthread_t caller = pthread_self();
  int runs = 0;
  bool onCaller = false;
  startWorkersDuring([&] {
    ++runs;
    onCaller = pthread_equal(pthread_self(), caller) != 0;
  });
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(onCaller);
  std::vector<cpu_set_t> sets = teamCpuSets(threads_);
  for (int t = 1; t < threads_; ++t) EXPECT_EQ(CPU_COUNT(&sets[static_cast<std::size_t>(t)]), 1) << "worker " << t;
  EXPECT_THROW(startWorkersDuring([] { throw std::runtime_error("setup failed"); }), std::runtime_error);
}

// Placed by the user, or a team smaller than the CPU set (runs side by side): as they were.
TEST_F(ThreadPlacement, ThreadsThatTheUserPlacesOrOfASmallerTeamAreLeftAlone) {
  cpu_set_t all;
  sched_getaffinity(0, sizeof all, &all);
  auto expectLeftAlone = [&](int threads, const char* why) {
    // Workers free to run anywhere first, as a team is made
    omp_set_num_threads(threads_);
#pragma omp parallel
    pthread_setaffinity_np(pthread_self(), sizeof all, &all);
    omp_set_num_threads(threads);
    startWorkersDuring([] {});
    for (const cpu_set_t& set : teamCpuSets(threads)) EXPECT_TRUE(CPU_EQUAL(&set, &all)) << why;
  };
  for (const char* name : {"OMP_PROC_BIND", "OMP_PLACES", "GOMP_CPU_AFFINITY", "KMP_AFFINITY"}) {
    ScopedEnvironment set(name, "1");
    expectLeftAlone(threads_, name);
  }
  ScopedEnvironment bind("OMP_PROC_BIND", ""), places("OMP_PLACES", ""), gnu("GOMP_CPU_AFFINITY", ""),
      llvm("KMP_AFFINITY", "");
  if (threads_ >= 3) expectLeftAlone(threads_ - 1, "a team smaller than the CPU set");
}

}  // namespace
}  // namespace launcher
