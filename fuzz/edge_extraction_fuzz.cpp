// The hashed edge search against the exhaustive one: the same records, in the same order, to the
// last bit, on lattice and on continuous polygons.
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "Polygons.h"
#include "launcher/ExtractEdges.h"

using namespace launcher;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  bool lattice = in.ConsumeBool();
  std::vector<std::vector<double>> polygons = fuzz::polygons(in, lattice, 40);
  std::vector<std::vector<double>> hashed = extractEdges(polygons), exhaustive = extractEdgesExhaustive(polygons);
  if (hashed.size() != exhaustive.size())
    fuzz::fail("edges: " + std::to_string(hashed.size()) + " hashed, " + std::to_string(exhaustive.size()) +
               " exhaustive");
  for (std::size_t i = 0; i < hashed.size(); ++i)
    if (hashed[i].size() != exhaustive[i].size() ||
        std::memcmp(hashed[i].data(), exhaustive[i].data(), hashed[i].size() * sizeof(double)) != 0)
      fuzz::fail("edge " + std::to_string(i));
  return 0;
}
