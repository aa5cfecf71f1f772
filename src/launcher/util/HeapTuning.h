#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// How the run uses the C library's heap: what it hands back, when, and which pages it takes ahead.

namespace launcher {

// Hands the pages of freed heap memory back to the system when the heap's free blocks hold at
// least kReleasedFreeBytes. The C library keeps freed blocks for later requests, so a phase's
// temporaries, freed among blocks that stay in use, would otherwise stay resident through the rest
// of the run; below that much, what handing them back costs (a system call per free block, and on
// a virtual machine an interrupt to every core that the process runs on: milliseconds after the
// scene index's build on 15 cores) outweighs the memory, which the next phases reuse.
void releaseFreedMemory();
constexpr std::size_t kReleasedFreeBytes = 16u << 20;

// Makes the calling thread's heap able to give about `bytes` of blocks below the size from which
// blocks are mapped apart (keepLargeBlocksMapped) without asking the system again, and leaves it
// counting no more free memory than before; its pages stay untouched. The C library grows a
// thread's heap by each block's own need, by a call that takes the process's address-space lock
// for writing: threads that make many small lists at once (the scene files' lines, the
// classification's boxes) waited on each other there (some 1,000 calls in a run of the turned
// 20,000-polygon city, 105 after growing each worker's heap by 4 MiB).
void growThreadHeap(std::size_t bytes);

// Large blocks each in a mapping of their own from a fixed size on (see MemoryLimit.cpp); set
// as a run starts.
void keepLargeBlocksMapped();

// Gives the pages of [begin, begin + bytes) to the process now, in slices as tasks, where the
// system offers it: a
// list that one thread is about to fill or initialise then takes no page faults on that thread (on
// a virtual machine a new page costs microseconds at its first touch, and the touches spread over
// the cores). Nothing happens for less than 64 KiB, or where the system does not offer it.
void populatePages(const void* begin, std::size_t bytes);

// Resizes `list` to `size` elements (value-initialised), its new elements' pages given first.
template <class T>
void resizeOnNewPages(std::vector<T>& list, std::size_t size) {
  list.reserve(size);
  if (size > list.size()) populatePages(list.data() + list.size(), (size - list.size()) * sizeof(T));
  list.resize(size);
}

// Records an object that the process ends with: reachable from here to the end, so that leak
// checkers do not count it as lost.
void keepReachable(const void* object);

// `value`, moved to where it stays until the process ends, never destroyed: the system takes its
// memory back with the process at once, where freeing it piece by piece takes time at the end of
// every run (the scene's lists and the ray list: some 4 ms after a run of the turned city of
// 20,000 polygons, while the process's other threads wait).
template <class T>
T& keepUntilExit(T&& value) {
  T* kept = new T(std::move(value));
  keepReachable(kept);
  return *kept;
}

}  // namespace launcher
