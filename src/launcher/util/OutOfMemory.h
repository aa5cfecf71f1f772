#pragma once

#include <functional>
#include <string>

namespace launcher {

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
