#include "launcher/util/HeapTuning.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include <sys/mman.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <oneapi/tbb/parallel_for.h>

namespace launcher {

namespace {

constexpr std::size_t kLargeBlock = 1 << 20;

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
  tbb::parallel_for(std::size_t(0), slices, populate);
#else
  (void)begin;
  (void)bytes;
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

}  // namespace launcher
