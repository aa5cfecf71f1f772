/*
 * Tells the propagation when to stop and afterwards warns of rays left active; a requested stop
 * ends the run but silences the warning.
 */
#include "launcher/TimeBudget.h"

#include <algorithm>

#include "launcher/Globals.h"
#include "launcher/util/Log.h"
#include "launcher/util/RunEnd.h"

namespace launcher {

bool budgetSpent(std::time_t starttime) {
  // The comparison is strict: with a TIMEOUT of 10, a difference of 10 s goes on and 11 s stops.
  return runStopRequested() || std::difftime(std::time(nullptr), starttime) > TIMEOUT;
}

void warnBudgetSpent(const std::vector<Ray>& rays) {
  // A run stopped on request is no result at all
  if (runStopRequested()) return;
  const auto active = std::count_if(rays.begin(), rays.end(), [](const Ray& ray) { return ray.status == RAY_ACTIVE; });
  // The budget can run out after the last ray has finished, and then nothing is missing.
  if (active == 0) return;
  RUNLOG(WARNING) << "time budget of " << TIMEOUT << " s spent: " << active << " of " << rays.size()
                  << " rays not traced, the results are partial";
}

}  // namespace launcher
