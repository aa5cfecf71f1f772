#include "launcher/util/OutOfMemory.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <stdexcept>

#include <unistd.h>

#include "launcher/util/FileOutput.h"
#include "launcher/util/MemoryLimit.h"

namespace launcher {

namespace {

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
