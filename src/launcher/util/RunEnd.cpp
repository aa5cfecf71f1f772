/*
 * Keeps the run's stop flag and its end handler in process-wide atomics, so that different threads
 * can set and read them.
 */
#include "launcher/util/RunEnd.h"

#include <atomic>
#include <cstdlib>

namespace launcher {

namespace {
std::atomic<RunEndHandler> handler{nullptr};
std::atomic<bool> stopRequested{false};
}  // namespace

void requestRunStop(bool stop) { stopRequested.store(stop); }

bool runStopRequested() { return stopRequested.load(std::memory_order_relaxed); }

void setRunEndHandler(RunEndHandler h) { handler.store(h); }

void endRun(int status, RunFailure why) {
  // Should a handler return after all, exit still follows, which keeps the noreturn promise.
  if (RunEndHandler h = handler.load()) h(status, why);
  std::exit(status);
}

}  // namespace launcher
