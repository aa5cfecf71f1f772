#pragma once

#include <vector>

#include "launcher/Ray.h"
#include "launcher/run/RunSetup.h"

namespace launcher {

// Writes the ray dump through save_rays when SAVERAYS is set; a warning and status 1 when it
// cannot be written.
void writeRayDump(const RunSetup& s, const std::vector<Ray>& rays);

}  // namespace launcher
