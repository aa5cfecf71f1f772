#include "launcher/util/HeapTuning.h"

#include <mutex>

#include <sys/resource.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace launcher {

void releaseFreedMemory() {
#if defined(__GLIBC__)
  if (mallinfo2().fordblks >= kReleasedFreeBytes) malloc_trim(0);
#endif
}

void shareOneHeapUnderAddressLimit() {
#if defined(__GLIBC__)
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) mallopt(M_ARENA_MAX, 1);
#endif
}

void keepReachable(const void* object) {
  // A list made once and never destroyed (a list destroyed at exit would free its blocks then)
  static std::vector<const void*>* const kept = new std::vector<const void*>();
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  kept->push_back(object);
}

}  // namespace launcher
