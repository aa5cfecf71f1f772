// The physical engine's configuration and materials readers: any text is read or refused with a
// message, never crashes; what is read holds only values the key table allows, and every material
// index of a materials file points into its table. The input is the TOML text; lines after a line
// "---" are --set overrides.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/channel/Antenna.h"
#include "launcher/channel/Config.h"
#include "launcher/channel/Materials.h"

using namespace launcher::channel;

namespace {

// A finding (the engine does not log, so this target needs none of the simulator's support).
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "finding: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string text = input;
  std::vector<std::string> sets;
  size_t split = input.find("\n---\n");
  if (split != std::string::npos) {
    text = input.substr(0, split);
    std::string rest = input.substr(split + 5);
    for (size_t start = 0; start <= rest.size();) {
      size_t end = rest.find('\n', start);
      if (end == std::string::npos) end = rest.size();
      sets.push_back(rest.substr(start, end - start));
      start = end + 1;
    }
  }

  ChannelConfig config;
  config.rays = -7;  // a mark: a refused text leaves the output alone
  std::string error;
  if (parseConfig(text, sets, &config, &error)) {
    AntennaPattern pattern;
    Polarization polarization;
    if (!parseAntennaPattern(config.txAntenna, &pattern) || !parseAntennaPattern(config.rxAntenna, &pattern))
      fail("an antenna outside the table: " + config.txAntenna + " / " + config.rxAntenna);
    if (!parsePolarization(config.txPolarization, &polarization) || !parsePolarization(config.rxPolarization, &polarization))
      fail("a polarisation outside the table");
    if (!(config.frequency >= 1) || config.rays < 1 || config.maxReflections < 0 || config.maxDiffractions < 0 ||
        !(config.captureDistance > 0) || config.threads < 0)
      fail("a value outside its key's range");
  } else {
    if (error.empty()) fail("a refused configuration without a message");
    if (config.rays != -7) fail("a refused configuration changed the output");
  }

  MaterialAssignment materials;
  error.clear();
  if (parseMaterials(text, "materials.toml", &materials, &error)) {
    int count = static_cast<int>(materials.materials.size());
    for (int file = 0; file < 2; ++file) {
      if (materials.fileMaterial[file] < 0 || materials.fileMaterial[file] >= count) fail("a file's material index");
      long previous = -1;
      for (const LineRange& r : materials.lineRanges[file]) {
        if (r.material < 0 || r.material >= count) fail("a line's material index");
        if (r.first <= previous || r.last < r.first) fail("line ranges not ascending and disjoint");
        if (materials.materialOf(file, static_cast<int>(r.first)) != r.material) fail("a range's first line");
        previous = r.last;
      }
    }
    for (const Material& m : materials.materials)
      if (m.laws.empty()) fail("a material without a frequency law: " + m.name);
    checkMaterials(materials, 2.4e9, &error);
  } else if (error.empty()) {
    fail("a refused materials file without a message");
  }
  return 0;
}
