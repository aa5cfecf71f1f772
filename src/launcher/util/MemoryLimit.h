#pragma once

#include <cstddef>
#include <string>

// The units of the out-of-memory guard and of the heap's use, which many callers take with this one
#include "launcher/util/HeapTuning.h"
#include "launcher/util/OutOfMemory.h"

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

// A count for messages: whole up to 10^15, else in exponent form.
std::string countText(double count);

}  // namespace launcher
