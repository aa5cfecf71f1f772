#include "launcher/util/MemoryLimit.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>

#include <sys/mman.h>
#include <sys/resource.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <unistd.h>

#include <omp.h>

#include "launcher/util/FileOutput.h"
#include "launcher/util/TaskLoops.h"

namespace launcher {

namespace {

// A number from the first line of a file; false when the file is missing or holds none (such as
// "max", a cgroup without a limit).
bool readNumber(const std::string& path, double& value) {
  std::ifstream in(path);
  unsigned long long number = 0;
  if (!(in >> number)) return false;
  value = static_cast<double>(number);
  return true;
}

double cgroupRoom(bool whole = false) { return controlGroupRoom("/proc/self/cgroup", "/sys/fs/cgroup", whole); }

double addressSpaceLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return INFINITY;
  return static_cast<double>(limit.rlim_cur);
}

// What the address-space limit leaves beside the address space in use.
double addressSpaceRoom() {
  double limit = addressSpaceLimit();
  if (limit == INFINITY) return INFINITY;
  double pages = 0;
  double inUse = readNumber("/proc/self/statm", pages) ? pages * static_cast<double>(sysconf(_SC_PAGESIZE)) : 0;
  return std::max(0.0, limit - inUse);
}

double physicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? static_cast<double>(pages) * static_cast<double>(size) : INFINITY;
}

// ---- Running out of memory ----------------------------------------------------------------------

std::atomic<const char*> currentPhase{"the run"};
void (*reportTo)(const std::string&) = nullptr;
// Set aside at the start and given back when memory runs out, so that the message can be made.
char* reserve = nullptr;
std::atomic<bool> outOfMemory{false};
thread_local bool reporting = false;
std::terminate_handler previousTerminate = nullptr;

[[noreturn]] void endOutOfMemory() {
  static const char kShortText[] = "Out of memory\n";
  if (reporting) {
    // Out of memory again while this thread makes the message
    ssize_t ignored = ::write(1, kShortText, sizeof kShortText - 1);
    (void)ignored;
    std::_Exit(1);
  }
  // Another thread that ran out at the same time reports and ends the process.
  if (outOfMemory.exchange(true))
    for (;;) pause();
  reporting = true;
  delete[] reserve;
  reserve = nullptr;
  removeTemporaryFiles();
  try {
    std::string message = std::string("Out of memory in ") + currentPhase.load() + ": it needs more than the " +
                          memoryText(memoryLimit()) + " of memory the run may take";
    if (reportTo) reportTo(message);
    std::cout.flush();
  } catch (...) {
    ssize_t ignored = ::write(1, kShortText, sizeof kShortText - 1);
    (void)ignored;
  }
  std::fflush(nullptr);
  std::_Exit(1);
}

// Memory that runs out on a worker thread (a parallel region, a thread of the index build) ends
// the process through std::terminate, with the exception still at hand. Failing allocations throw
// as usual, so that code that can do with less (a reservation that is only a head start) still
// catches them.
[[noreturn]] void onTerminate() {
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      endOutOfMemory();
    } catch (const std::length_error&) {
      endOutOfMemory();
    } catch (...) {
    }
  }
  if (previousTerminate) previousTerminate();
  std::abort();
}

}  // namespace

double controlGroupRoom(const std::string& groupsFile, const std::string& mount, bool whole) {
  double room = INFINITY;
  std::ifstream groups(groupsFile);
  std::string line;
  while (std::getline(groups, line)) {
    // "0::/path" for v2, "4:memory:/path" for the v1 memory controller
    std::size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    bool v2 = controllers.empty();
    if (!v2 && controllers.find("memory") == std::string::npos) continue;
    std::string base = v2 ? mount : mount + "/memory";
    const char* limitFile = v2 ? "/memory.max" : "/memory.limit_in_bytes";
    const char* useFile = v2 ? "/memory.current" : "/memory.usage_in_bytes";
    for (;;) {
      std::string folder = base + (path == "/" ? "" : path);
      double limit = 0, use = 0;
      if (readNumber(folder + limitFile, limit) && readNumber(folder + useFile, use))
        room = std::min(room, whole ? limit : std::max(0.0, limit - use));
      if (path.empty() || path == "/") break;
      std::size_t slash = path.rfind('/');
      path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
  }
  return room;
}

double memoryLimit() { return std::min({addressSpaceLimit(), cgroupRoom(true), physicalMemory()}); }

double availableMemory() { return std::min({addressSpaceRoom(), cgroupRoom(), physicalMemory()}); }

std::string memoryText(double bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  std::ostringstream text;
  if (!(bytes >= 1024)) {
    text << bytes << " bytes";
    return text.str();
  }
  int unit = 0;
  for (bytes /= 1024; bytes >= 1024 && unit < 5; ++unit) bytes /= 1024;
  text.precision(bytes < 10 ? 2 : 3);
  text << bytes << " " << kUnits[unit];
  return text.str();
}

namespace {

// The C library's own trim threshold, restored after a HeapRoom
constexpr int kDefaultTrimThreshold = 128 * 1024;
constexpr std::size_t kLargeBlock = 1 << 20;
// The most a block can take from the heap rather than a mapping of its own (the library's limit)
constexpr std::size_t kMostHeapBlock = 32u << 20;

}  // namespace

void keepLargeBlocksMapped() {
#if defined(__GLIBC__)
  // The C library raises the size from which a block gets a mapping of its own to that of every
  // large block freed (up to 32 MiB): once the initial fan's and the scene files' large
  // temporaries are freed, the scene index's would come from the threads' heaps and stay resident
  // there among the blocks in use (some 20 MiB on the heavy run of the 100,000-polygon city on 15
  // threads). From a fixed 1 MiB they are mapped apart and given back when freed; smaller blocks
  // are still reused from the heaps without new page faults (at the library's default of 128 KiB
  // the 20,000-polygon run took a third more of them, and 10 % longer).
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlock));
#endif
}

void growThreadHeap(std::size_t bytes) {
#if defined(__GLIBC__)
  // Blocks below the size from which each gets a mapping of its own, freed again at once: the
  // heap keeps its grown extent (freed pages are handed back, not unmapped), so later blocks up
  // to that size are carved without another call. The list of blocks lives on the stack: a block
  // of the heap made for it among them would keep the freed blocks from the heap's free top.
  constexpr std::size_t kBlock = kLargeBlock - 64 * 1024, kMostBlocks = 32;
  void* blocks[kMostBlocks];
  std::size_t made = 0;
  for (; made < kMostBlocks && made * kBlock < bytes; ++made) {
    blocks[made] = malloc(kBlock);
    if (!blocks[made]) break;
  }
  // In the order made: the last merges them all into the heap's free top, handed back at once
  for (std::size_t b = 0; b < made; ++b) free(blocks[b]);
#else
  (void)bytes;
#endif
}

void populatePages(const void* begin, std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
  // Slices of 512 KiB: threads that fill pages under one page table (2 MiB) wait on its lock, and
  // a waiting core of a virtual machine is halted and woken by the host (3 MB took 7.5 ms in 64
  // KiB slices at times, 0.8 ms in 512 KiB slices)
  constexpr std::uintptr_t kPage = 4096, kSlice = 512 * 1024, kLeast = 64 * 1024;
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t from = (at + kPage - 1) / kPage * kPage, to = (at + bytes) / kPage * kPage;
  if (to <= from || to - from < kLeast) return;
  const std::size_t slices = (to - from + kSlice - 1) / kSlice;
  auto populate = [from, to](std::size_t slice) {
    const std::uintptr_t a = from + slice * kSlice, b = std::min(to, a + kSlice);
    madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);
  };
  // Inside a region, as tasks (an inactive region runs them on its one thread): a parallel region
  // nested in it would start a team of new threads
  if (omp_get_level() > 0) {
#pragma omp taskloop num_tasks(loopTasks(slices, 1))
    for (std::size_t slice = 0; slice < slices; ++slice) populate(slice);
  } else {
#pragma omp parallel for schedule(dynamic, 1)
    for (std::size_t slice = 0; slice < slices; ++slice) populate(slice);
  }
#else
  (void)begin;
  (void)bytes;
#endif
}

HeapRoom::HeapRoom(std::size_t bytes) {
#if defined(__GLIBC__)
  if (bytes < kLargeBlock) return;
  const std::size_t room = std::min(bytes, kMostHeapBlock - kLargeBlock);
  // The heap grows by a block as large as the room, which then goes back to the heap's free top:
  // a free top that large is kept until the destructor (not handed back at every free), and the
  // blocks made meanwhile are carved from it, in the order they are asked for.
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  kept_ = true;
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMostHeapBlock));
  char* block = static_cast<char*>(malloc(room));
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlock));
  if (!block) return;
  char* top = static_cast<char*>(sbrk(0));
  // Only a block of the heap itself (below its end): the library maps the block apart when the
  // heap cannot grow
  if (top != reinterpret_cast<char*>(-1) && block < top && block + room <= top) {
    constexpr std::size_t kPage = 4096;
    volatile char* const touch = block;
    const std::size_t pages = (room + kPage - 1) / kPage;
#pragma omp parallel for schedule(static) if (pages >= 64)
    for (std::size_t p = 0; p < pages; ++p) touch[p * kPage] = 0;
    touched_ = room;
  }
  free(block);
#else
  (void)bytes;
#endif
}

HeapRoom::~HeapRoom() {
#if defined(__GLIBC__)
  if (kept_) mallopt(M_TRIM_THRESHOLD, kDefaultTrimThreshold);
#endif
}

void releaseFreedMemory() {
#if defined(__GLIBC__)
  if (mallinfo2().fordblks >= kReleasedFreeBytes) malloc_trim(0);
#endif
}

void keepReachable(const void* object) {
  // A list made once and never destroyed (a list destroyed at exit would free its blocks then)
  static std::vector<const void*>* const kept = new std::vector<const void*>();
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  kept->push_back(object);
}

std::string countText(double count) {
  std::ostringstream text;
  if (count < 1e15)
    text << static_cast<long long>(count);
  else
    text << count;
  return text.str();
}

std::string tooLargeMessage(const std::string& what, double bytes, double available) {
  return what + " needs about " + memoryText(bytes) + " of memory, more than the " + memoryText(available) +
         " available to the run";
}

MemoryPhase::MemoryPhase(const char* what)
    : previous_(currentPhase.exchange(what)), exceptions_(std::uncaught_exceptions()) {}

MemoryPhase::~MemoryPhase() {
  if (std::uncaught_exceptions() <= exceptions_) currentPhase.store(previous_);
}

int runGuardingMemory(const char* phase, void (*report)(const std::string&), const std::function<int()>& body) {
  currentPhase.store(phase);
  reportTo = report;
  reserve = new char[1 << 20];
  previousTerminate = std::set_terminate(onTerminate);
  try {
    return body();
  } catch (const std::bad_alloc&) {
    endOutOfMemory();
  } catch (const std::length_error&) {
    // A list asked to grow beyond what the library can address
    endOutOfMemory();
  }
}

}  // namespace launcher
