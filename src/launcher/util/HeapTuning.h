#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// How the run uses the C library's heap: what it hands back, and what it leaves to the process's end.

namespace launcher {

// Hands the pages of freed heap memory back to the system when the heap's free blocks hold at
// least kReleasedFreeBytes, so that a phase's large temporaries do not stay resident through the
// rest of the run; below that, handing them back costs more than the memory, which later phases reuse.
void releaseFreedMemory();
constexpr std::size_t kReleasedFreeBytes = 16u << 20;

// Under a limit on the address space (ulimit -v), makes every thread allocate from the one heap:
// each further heap reserves 64 MiB of address space as it is made, so the limit would otherwise
// decide differently for every thread count. Called as a run starts, before other threads allocate.
void shareOneHeapUnderAddressLimit();

// Records an object that the process ends with: reachable from here to the end, so that leak
// checkers do not count it as lost.
void keepReachable(const void* object);

// `value`, moved to where it stays until the process ends, never destroyed: the system takes its
// memory back with the process at once, where freeing it piece by piece takes time at every run's end.
template <class T>
T& keepUntilExit(T&& value) {
  T* kept = new T(std::move(value));
  keepReachable(kept);
  return *kept;
}

}  // namespace launcher
