#include "launcher/run/RayDump.h"

#include <cstdlib>

#include "launcher/Globals.h"
#include "launcher/Log.h"

namespace launcher {

void writeRayDump(const RunSetup& s, const std::vector<Ray>& rays) {
  if (!SAVERAYS) return;
  if (!save_rays(rays, s.rayfolder.c_str(), s.transmitter)) {
    RUNLOG(WARNING) << "Can't open " << rayDumpPath(s.rayfolder.c_str(), s.transmitter);
    exit(1);
  }
}

}  // namespace launcher
