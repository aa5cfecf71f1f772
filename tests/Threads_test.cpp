#include "launcher/util/Threads.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <oneapi/tbb/parallel_for.h>

#include "TestSupport.h"

namespace launcher {
namespace {

using test::ScopedEnvironment;
using test::ThreadCountGuard;

int allowedCpus() {
  cpu_set_t set;
  sched_getaffinity(0, sizeof set, &set);
  return CPU_COUNT(&set);
}

// The CPU sets of the threads that run tasks of a parallel loop, and how many threads those are:
// each task waits a little, so that idle threads take the others.
struct LoopThreads {
  std::vector<cpu_set_t> sets;
  std::size_t threads = 0;
};
LoopThreads loopThreads(int tasks) {
  std::mutex mutex;
  std::set<std::thread::id> ids;
  LoopThreads seen;
  tbb::parallel_for(
      0, tasks,
      [&](int) {
        cpu_set_t set;
        pthread_getaffinity_np(pthread_self(), sizeof set, &set);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard<std::mutex> lock(mutex);
        if (ids.insert(std::this_thread::get_id()).second) seen.sets.push_back(set);
      },
      tbb::simple_partitioner());
  seen.threads = ids.size();
  return seen;
}

// The thread count limits the threads that run a loop's tasks, and follows a change of it.
// The parallel sort gives std::sort's order for sizes around its piece size and odd piece
// counts, with equal keys among them, on one thread and on many.
TEST(Threads, ParallelSortGivesTheSortedOrder) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{1} << 15, (std::size_t{1} << 15) + 1,
                              5 * (std::size_t{1} << 15) + 7}) {
    std::vector<std::pair<int, int>> values(n);
    unsigned state = 12345;
    for (std::size_t i = 0; i < n; ++i) {
      state = state * 1103515245u + 12345u;
      values[i] = {static_cast<int>((state >> 16) % 1000), static_cast<int>(i % 7)};
    }
    std::vector<std::pair<int, int>> expected = values;
    std::sort(expected.begin(), expected.end());
    for (int threads : {1, 8}) {
      std::vector<std::pair<int, int>> sorted = values;
      launcher::runOnThreads(threads, [&] { launcher::parallelSort(sorted.begin(), sorted.end()); });
      EXPECT_EQ(sorted, expected) << n << " values on " << threads << " threads";
    }
  }
}

TEST(Threads, TheThreadCountLimitsTheThreadsOfALoop) {
  if (allowedCpus() < 3) GTEST_SKIP() << "fewer than three CPUs";
  for (int threads : {1, 2, 3}) {
    ThreadCountGuard guard(threads);
    EXPECT_EQ(threadCount(), threads);
    EXPECT_LE(loopThreads(64).threads, static_cast<std::size_t>(threads)) << threads << " threads";
  }
  ThreadCountGuard guard(2);
  std::set<std::thread::id> ids;
  runAlone([&] {
    tbb::parallel_for(0, 64, [&](int) { ids.insert(std::this_thread::get_id()); });
  });
  EXPECT_EQ(ids, std::set<std::thread::id>{std::this_thread::get_id()}) << "alone: the calling thread only";
}

// OMP_NUM_THREADS (its first number, as batch scripts give it), capped by OMP_THREAD_LIMIT, unless
// the count was set; without either every CPU of the process's set.
TEST(Threads, TheCountComesFromTheEnvironmentUnlessSet) {
  ThreadCountGuard restore;
  setThreadCount(0);
  struct Case {
    const char *threads, *limit;
    int expected;  // 0: the CPUs of the process's set
  } cases[] = {{"", "", 0}, {"3", "", 3}, {"5,2", "", 5}, {"6", "4", 4}, {"junk", "", 0}, {"0", "", 0}, {"", "1", 1}};
  ScopedEnvironment fixed("OMP_DYNAMIC", "false");
  for (const Case& c : cases) {
    ScopedEnvironment threads("OMP_NUM_THREADS", c.threads), limit("OMP_THREAD_LIMIT", c.limit);
    EXPECT_EQ(threadCount(), c.expected > 0 ? c.expected : allowedCpus()) << c.threads << " / " << c.limit;
  }
  ScopedEnvironment threads("OMP_NUM_THREADS", "3");
  setThreadCount(2);
  EXPECT_EQ(threadCount(), 2) << "a count set wins over the environment";
}

// The CPUs that the other runnable threads leave free, from /proc/loadavg's text (its fourth
// field counts the reader too), at least half of them; all of them where the text holds no count.
TEST(Threads, TheDefaultLeavesTheCpusThatOtherWorkTakes) {
  struct Case {
    int cpus;
    const char* loadavg;
    int expected;
  } cases[] = {
      {15, "0.52 0.58 0.59 1/467 12345\n", 15},    // the reader alone
      {15, "4.10 2.00 1.00 5/467 12345\n", 11},    // four others
      {15, "7.00 7.00 7.00 8/467 12345\n", 8},     // seven others
      {15, "20.0 20.0 20.0 12/900 1\n", 8},        // eleven others: half the CPUs
      {15, "20.0 20.0 20.0 16/900 1\n", 8},        // as many others as CPUs
      {15, "40.0 40.0 40.0 41/900 1\n", 8},        // more
      {14, "9.00 9.00 9.00 8/900 1\n", 7},
      {2, "9.00 9.00 9.00 8/900 1\n", 1},
      {8, "1.00  1.00  1.00  3/100 7", 6},          // spaces doubled, no line end
      {1, "0.00 0.00 0.00 1/10 7\n", 1},
      {15, "", 15},                                 // nothing read
      {15, "0.52 0.58 0.59\n", 15},                // no count
      {15, "0.52 0.58 0.59 x/467 1\n", 15},        // not a number
      {15, "0.52 0.58 0.59 7 1\n", 15},            // no total after it
      {15, "0.52 0.58 0.59 0/467 1\n", 15},        // the reader not counted: not this text
      {15, "0.52 0.58 0.59 99999999999999999999/1 1\n", 15},  // out of range
  };
  for (const Case& c : cases)
    EXPECT_EQ(threadsBesideLoad(c.cpus, c.loadavg), c.expected) << c.cpus << " CPUs, \"" << c.loadavg << "\"";
}

// Without a count given, the run takes the CPUs that the busy processes beside it leave (sampled
// as it starts); OMP_DYNAMIC=false gives every CPU of the set back.
TEST(Threads, TheDefaultCountFollowsTheLoadAtTheRunsStart) {
  const int cpus = allowedCpus();
  if (cpus < 4) GTEST_SKIP() << "fewer than four CPUs";
  ThreadCountGuard restore;
  setThreadCount(0);
  ScopedEnvironment threads("OMP_NUM_THREADS", ""), limit("OMP_THREAD_LIMIT", ""), dynamic("OMP_DYNAMIC", "");
  {
    const test::BusyProcesses busy(2);
    startThreads();
    EXPECT_GE(threadCount(), 1);
    EXPECT_LE(threadCount(), std::max((cpus + 1) / 2, cpus - 2)) << "two busy processes beside the run";
    EXPECT_GE(threadCount(), (cpus + 1) / 2);
    ScopedEnvironment fixed("OMP_DYNAMIC", "FALSE");
    EXPECT_FALSE(threadsFollowLoad());
    EXPECT_EQ(threadCount(), cpus) << "OMP_DYNAMIC=false";
  }
  ScopedEnvironment given("OMP_NUM_THREADS", "3");
  EXPECT_EQ(threadCount(), 3) << "a count given is kept";
}

// By default no thread is pinned: every worker may run on every CPU of the process's set, so that
// the system's scheduler moves it away from a CPU that other work takes.
TEST(Threads, WorkersAreLeftFreeUnlessTheUserPlacesThreads) {
  if (allowedCpus() < 2) GTEST_SKIP() << "one CPU: nothing to place";
  ScopedEnvironment bind("OMP_PROC_BIND", ""), places("OMP_PLACES", ""), gnu("GOMP_CPU_AFFINITY", ""),
      llvm("KMP_AFFINITY", "");
  ThreadCountGuard guard(allowedCpus());
  cpu_set_t all;
  sched_getaffinity(0, sizeof all, &all);
  startThreads();
  for (const cpu_set_t& set : loopThreads(4 * allowedCpus()).sets) EXPECT_TRUE(CPU_EQUAL(&set, &all));
}

// Asked for (in a process of its own, as the placement stays for the process): each worker on one
// CPU of the set, no two on the same one; the calling thread stays free.
TEST(ThreadsDeathTest, WorkersArePinnedWhenTheUserPlacesThreads) {
  if (allowedCpus() < 3) GTEST_SKIP() << "fewer than three CPUs";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* name : {"OMP_PROC_BIND", "OMP_PLACES"}) {
    ScopedEnvironment set(name, std::string(name) == "OMP_PROC_BIND" ? "true" : "cores");
    EXPECT_EXIT(
        {
          ThreadCountGuard guard(allowedCpus());
          cpu_set_t all;
          sched_getaffinity(0, sizeof all, &all);
          startThreads();
          const LoopThreads seen = loopThreads(8 * allowedCpus());
          std::set<int> cpus;
          bool callerFree = false;
          int pinned = 0;
          for (const cpu_set_t& set : seen.sets) {
            if (CPU_EQUAL(&set, &all)) callerFree = true;
            if (CPU_COUNT(&set) != 1) continue;
            ++pinned;
            for (int c = 0; c < CPU_SETSIZE; ++c)
              if (CPU_ISSET(c, &set)) cpus.insert(c);
          }
          std::fprintf(stderr, "caller free %d, pinned %d of %zu threads, on %zu CPUs\n", callerFree, pinned,
                       seen.sets.size(), cpus.size());
          std::exit(callerFree && pinned + 1 == static_cast<int>(seen.sets.size()) && pinned > 0 &&
                            static_cast<int>(cpus.size()) == pinned
                        ? 0
                        : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << name;
  }
  ScopedEnvironment off("OMP_PROC_BIND", "false");
  EXPECT_FALSE(userPlacesThreads()) << "OMP_PROC_BIND=false places nothing";
}

}  // namespace
}  // namespace launcher
