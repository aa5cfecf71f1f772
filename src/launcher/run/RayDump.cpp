#include "launcher/run/RayDump.h"

#include <algorithm>
#include <cstdlib>

#include "launcher/Globals.h"
#include "launcher/util/Log.h"
#include "launcher/util/MemoryLimit.h"
#include "launcher/util/RunEnd.h"
#include "launcher/accel/ChunkedWrite.h"
#include "launcher/run/NumberText.h"

namespace launcher {

namespace {

// About a tenth of a megabyte of text per piece: enough to keep a core busy a while, and with a
// few pieces in flight per thread little to hold on many cores.
constexpr std::size_t kRaysPerChunk = 2048;

// Seven reals and the status, each followed by a blank or the line feed.
constexpr std::size_t kRayLineMax = 8 * (kNumberTextMax + 1);

char* writeField(char* out, double value, char separator) {
  out = writeDefault(out, value);
  *out++ = separator;
  return out;
}

// The line of print2file.
char* writeRayLine(char* out, const Ray& ray) {
  out = writeField(out, ray.origin.x, ' ');
  out = writeField(out, ray.origin.y, ' ');
  out = writeField(out, ray.origin.z, ' ');
  out = writeField(out, ray.direction.x, ' ');
  out = writeField(out, ray.direction.y, ' ');
  out = writeField(out, ray.direction.z, ' ');
  out = writeField(out, ray.energy, ' ');
  out = writeInteger(out, ray.status);
  *out++ = '\n';
  return out;
}

}  // namespace

bool writeRayDumpFile(const std::string& path, const std::vector<Ray>& rays) {
  std::size_t chunks = (rays.size() + kRaysPerChunk - 1) / kRaysPerChunk;
  return writeChunksAtomically(path, chunks, [&rays](std::size_t chunk, std::string& text) {
    std::size_t begin = chunk * kRaysPerChunk;
    std::size_t end = std::min(rays.size(), begin + kRaysPerChunk);
    char line[kRayLineMax];
    for (std::size_t i = begin; i < end; ++i) text.append(line, writeRayLine(line, rays[i]));
  });
}

void writeRayDump(const RunSetup& s, const std::vector<Ray>& rays) {
  if (!SAVERAYS) return;
  MemoryPhase phase("the ray dump");
  std::string path = rayDumpPath(s.rayfolder.c_str(), s.transmitter);
  if (!writeRayDumpFile(path, rays)) {
    RUNLOG(WARNING) << "Can't open " << path;
    endRun(1, RunFailure::WRITE_FAILED);
  }
}

}  // namespace launcher
