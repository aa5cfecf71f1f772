#pragma once

#include <string>
#include <vector>

#include "launcher/Ray.h"
#include "launcher/run/RunSetup.h"

namespace launcher {

// Writes the ray dump file at `path`: the lines of save_rays, byte for byte, formatted on all
// cores and written in list order; the file appears whole or not at all. Returns false when it
// cannot be written.
bool writeRayDumpFile(const std::string& path, const std::vector<Ray>& rays);

// Writes the ray dump (rayfolder + transmitter text + ".txt") when SAVERAYS is set; a warning and
// status 1 when it cannot be written.
void writeRayDump(const RunSetup& s, const std::vector<Ray>& rays);

}  // namespace launcher
