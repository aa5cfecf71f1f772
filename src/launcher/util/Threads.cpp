#include "launcher/util/Threads.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#include "launcher/util/HeapTuning.h"

namespace launcher {

namespace {

std::mutex limitMutex;
std::unique_ptr<tbb::global_control> limit;
int limited = 0;

// Pins each worker thread that enters the scheduler to the next CPU of the process's set, from
// the CPU after the calling thread's on; the calling thread stays free to move.
class Placement : public tbb::task_scheduler_observer {
 public:
  Placement() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &allowed)) cpus_.push_back(c);
    const int caller = sched_getcpu();
    for (std::size_t i = 0; i < cpus_.size(); ++i)
      if (cpus_[i] == caller) first_ = i + 1;
    observe(true);
  }
  ~Placement() override { observe(false); }

  void on_scheduler_entry(bool worker) override {
    if (!worker || cpus_.empty()) return;
    thread_local bool placed = false;
    if (placed) return;
    placed = true;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpus_[(first_ + next_.fetch_add(1)) % cpus_.size()], &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
  }

 private:
  std::vector<int> cpus_;
  std::size_t first_ = 0;
  std::atomic<std::size_t> next_{0};
};

int chosen = 0;

// The first number of an OpenMP list variable ("4" or "4,2"), 0 where there is none.
int leadingCount(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return 0;
  char* end = nullptr;
  const long count = std::strtol(value, &end, 10);
  return end != value && count > 0 && count <= (1 << 16) ? static_cast<int>(count) : 0;
}

int cpuCount() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  return std::max(1, CPU_COUNT(&allowed));
}

// The default count sampled at the run's start, 0 before the first sample.
int besideLoad = 0;

// The CPUs of the process's set that the other work leaves free now (all of them where the load
// cannot be read).
int sampleCpusBesideLoad() {
  const int cpus = cpuCount();
  char text[128];
  const int file = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (file < 0) return cpus;
  const ssize_t size = ::read(file, text, sizeof text);
  ::close(file);
  return size > 0 ? threadsBesideLoad(cpus, std::string_view(text, static_cast<std::size_t>(size))) : cpus;
}

}  // namespace

void setThreadCount(int threads) {
  std::lock_guard<std::mutex> lock(limitMutex);
  chosen = std::max(0, threads);
}

int threadCount() {
  std::lock_guard<std::mutex> lock(limitMutex);
  int threads = chosen > 0 ? chosen : leadingCount("OMP_NUM_THREADS");
  if (threads == 0 && !threadsFollowLoad()) threads = cpuCount();
  if (threads == 0) {
    if (besideLoad == 0) besideLoad = sampleCpusBesideLoad();
    threads = besideLoad;
  }
  if (const int most = leadingCount("OMP_THREAD_LIMIT")) threads = std::min(threads, most);
  if (threads != limited) {
    limit.reset();
    limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                  static_cast<std::size_t>(threads));
    limited = threads;
  }
  return threads;
}

void runAlone(const std::function<void()>& work) {
  static tbb::task_arena* const alone = new tbb::task_arena(1, 1);
  alone->execute(work);
}

void runOnThreads(int threads, const std::function<void()>& work) {
  if (threads <= 0) {
    work();
    return;
  }
  tbb::task_arena arena(threads);
  arena.execute(work);
}

int threadsBesideLoad(int cpus, std::string_view loadavg) {
  // "0.52 0.58 0.59 3/467 12345": the fourth field is runnable/existing threads
  std::size_t at = 0;
  for (int field = 0; field < 3; ++field) {
    at = loadavg.find(' ', at);
    if (at == std::string_view::npos) return cpus;
    at = loadavg.find_first_not_of(' ', at);
    if (at == std::string_view::npos) return cpus;
  }
  long runnable = 0;
  const char* end = loadavg.data() + loadavg.size();
  const auto [after, error] = std::from_chars(loadavg.data() + at, end, runnable);
  if (error != std::errc() || after == end || *after != '/' || runnable < 1) return cpus;
  const long others = runnable - 1;
  return std::max((cpus + 1) / 2, cpus - static_cast<int>(std::min<long>(others, cpus)));
}

bool threadsFollowLoad() {
  const char* value = std::getenv("OMP_DYNAMIC");
  return !value || strcasecmp(value, "false") != 0;
}

bool userPlacesThreads() {
  for (const char* name : {"OMP_PROC_BIND", "OMP_PLACES", "GOMP_CPU_AFFINITY", "KMP_AFFINITY"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    if (std::strcmp(name, "OMP_PROC_BIND") == 0 && strcasecmp(value, "false") == 0) continue;
    return true;
  }
  return false;
}

void startThreads() {
  {
    std::lock_guard<std::mutex> lock(limitMutex);
    besideLoad = sampleCpusBesideLoad();
  }
  shareOneHeapUnderAddressLimit();
  if (threadCount() < 2 || !userPlacesThreads()) return;
  // Made once, and kept: workers that start later are placed as they enter
  static Placement* const placement = new Placement();
  (void)placement;
}

}  // namespace launcher
