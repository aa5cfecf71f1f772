/*
 * Traces by generation over a growing ray list: successors are gathered apart and appended only
 * after a scan, so references into the list stay valid during it and new rays wait for the next
 * generation.
 */
#include "launcher/run/Propagation.h"

#include <cstdlib>

#include "launcher/Globals.h"
#include "launcher/Launcher.h"
#include "launcher/util/Log.h"
#include "launcher/TimeBudget.h"

namespace launcher {

void propagate(std::vector<Ray>& rays, const Scene& scene, std::time_t starttime, std::vector<InteractionKind>* kinds) {
  if (kinds) kinds->resize(rays.size(), KIND_LAUNCHED);
  std::vector<InteractionKind> newkinds;
  bool budgetEnded = false;  // the budget ended a scan
  for (int iteration = 0; iteration < MAX_ITERATIONS; ++iteration) {
    bool done = true;
    RUNLOG(DEBUG) << "iteration:" << iteration << "  #rays:" << rays.size();
    std::vector<Ray> newrays;
    newkinds.clear();
    for (std::size_t rayi = 0; rayi < rays.size(); ++rayi) {
      guardRayIndex(rayi);
      if (budgetSpent(starttime)) {
        // The successors gathered so far are still appended below, so the list keeps what the cut
        // scan produced.
        budgetEnded = true;
        break;
      }
      Ray& ray = rays[rayi];
      // Every scan starts at index 0, so a ray left active would be traced again.
      if (ray.status != RAY_ACTIVE) continue;
      done = false;
      Event event;
      findSurfaceEvent(ray, scene, event);
      findEdgeEvent(ray, scene, event);
      handleEvent(ray, static_cast<int>(rayi), event, newrays, kinds ? &newkinds : nullptr);
    }
    for (const Ray& ray : newrays) {
      guardRayIndex(rays.size());
      rays.push_back(ray);
    }
    if (kinds) kinds->insert(kinds->end(), newkinds.begin(), newkinds.end());
    if (done) break;
  }
  if (budgetEnded) warnBudgetSpent(rays);
}

}  // namespace launcher
