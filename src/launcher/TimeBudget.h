#pragma once

#include <ctime>
#include <vector>

#include "launcher/Ray.h"

namespace launcher {

// The propagation's time budget: spent once more than TIMEOUT whole seconds have passed since
// `starttime`, or once the run's host asked it to stop (requestRunStop).
bool budgetSpent(std::time_t starttime);

// Called once after a propagation loop whose scan the budget ended: when rays are still active,
// says through the run log's warning level that the results are partial. Both propagation loops
// call it, so the warning's text and function are the same whichever loop ran.
void warnBudgetSpent(const std::vector<Ray>& rays);

}  // namespace launcher
