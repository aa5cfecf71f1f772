#include "launcher/TimeBudget.h"

#include <algorithm>

#include "launcher/Globals.h"
#include "launcher/util/Log.h"

namespace launcher {

bool budgetSpent(std::time_t starttime) { return std::difftime(std::time(nullptr), starttime) > TIMEOUT; }

void warnBudgetSpent(const std::vector<Ray>& rays) {
  const auto active = std::count_if(rays.begin(), rays.end(), [](const Ray& ray) { return ray.status == RAY_ACTIVE; });
  if (active == 0) return;
  RUNLOG(WARNING) << "time budget of " << TIMEOUT << " s spent: " << active << " of " << rays.size()
                  << " rays not traced, the results are partial";
}

}  // namespace launcher
