#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace launcher {

// The memory this process can still take, in bytes: the least of what its address-space limit
// (ulimit -v) leaves beside the address space in use, what the memory limits of its control
// groups leave beside their use, and the physical memory.
double availableMemory();

// The memory this process may take in all: the least of its address-space limit, its control
// groups' memory limits and the physical memory.
double memoryLimit();

// The least of what the memory limits of the control groups listed in `groupsFile` (as
// /proc/self/cgroup lists them) leave beside their use, or with `whole` the least of the limits,
// from each group up to the root of the hierarchies mounted at `mount` (cgroup v2 memory.max and
// memory.current; v1 memory/.../memory.limit_in_bytes and memory.usage_in_bytes). A container
// sees its own group as the root, so the root's files count too. Infinite without a limit.
double controlGroupRoom(const std::string& groupsFile, const std::string& mount, bool whole);

// A memory size for messages: "1.5 GiB", "20 MiB", "300 KiB", "12 bytes".
std::string memoryText(double bytes);

// The message for a part of a run that cannot fit: WHAT needs about BYTES of memory, more than the
// AVAILABLE available to the run.
std::string tooLargeMessage(const std::string& what, double bytes, double available);

// Memory that one receiver point takes through a run, about: the point, its value, its text in
// the coverage file and its entries in the reception index.
constexpr double kBytesPerReceiver = 64;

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

// While it lives, the heap's free top holds room for about `bytes` of small blocks that the
// calling thread is about to make, its pages touched beforehand on all cores: a phase that makes
// many small lists, such as a generation's working lists, then takes no page fault of its own (on
// a virtual machine a new page costs microseconds at its first touch, and the touches spread over
// the cores). The room it does not use is handed back when the heap is next trimmed. Nothing
// changes below 1 MiB, or where the C library's heap cannot grow by such a block.
class HeapRoom {
 public:
  explicit HeapRoom(std::size_t bytes);
  ~HeapRoom();
  HeapRoom(const HeapRoom&) = delete;
  HeapRoom& operator=(const HeapRoom&) = delete;

  // The bytes of the room whose pages were touched (0 where none were)
  std::size_t touched() const { return touched_; }

 private:
  bool kept_ = false;
  std::size_t touched_ = 0;
};

// Gives the pages of [begin, begin + bytes) to the process now, on all cores (as tasks when
// called in a parallel region, on one thread in a region of one), where the system offers it: a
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

// A count for messages: whole up to 10^15, else in exponent form.
std::string countText(double count);

// What the process is doing, named in the message when memory runs out; the previous phase is
// back when the object goes, unless it goes because of an exception, which the message then
// places in this phase.
class MemoryPhase {
 public:
  explicit MemoryPhase(const char* what);
  ~MemoryPhase();
  MemoryPhase(const MemoryPhase&) = delete;
  MemoryPhase& operator=(const MemoryPhase&) = delete;

 private:
  const char* previous_;
  int exceptions_;
};

// Runs `body` and returns its status. When memory runs out anywhere in it, on any thread, `report`
// receives one message naming the phase and the memory that was available, temporary files are
// removed and the process ends with status 1 at once: nothing is written after that.
int runGuardingMemory(const char* phase, void (*report)(const std::string& message), const std::function<int()>& body);

}  // namespace launcher
