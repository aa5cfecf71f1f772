#include "launcher/util/RunEnd.h"

#include <atomic>
#include <cstdlib>

namespace launcher {

namespace {
std::atomic<RunEndHandler> handler{nullptr};
}

void setRunEndHandler(RunEndHandler h) { handler.store(h); }

void endRun(int status, RunFailure why) {
  if (RunEndHandler h = handler.load()) h(status, why);
  std::exit(status);
}

}  // namespace launcher
