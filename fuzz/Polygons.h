#pragma once

// Polygons made from fuzz input, their vertices drawn from a small pool so that sides are shared:
// on a coarse lattice, where polygons also lie in one plane with others, or at continuous
// coordinates (zero of either sign among them).
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

namespace launcher::fuzz {

inline double coordinate(FuzzedDataProvider& in, bool lattice) {
  if (lattice) return 10.0 * in.ConsumeIntegralInRange<int>(0, 4);
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
      return 0.0;
    case 1:
      return -0.0;
    default:
      return in.ConsumeFloatingPointInRange<double>(-5.0, 45.0);
  }
}

// Up to `most` polygons of 1 to 6 vertices (too short ones too), some closed (the first vertex
// again at the end).
inline std::vector<std::vector<double>> polygons(FuzzedDataProvider& in, bool lattice, int most) {
  std::vector<double> pool;
  int points = in.ConsumeIntegralInRange<int>(1, 12);
  for (int i = 0; i < 3 * points; ++i) pool.push_back(coordinate(in, lattice));
  std::vector<std::vector<double>> out;
  int count = in.ConsumeIntegralInRange<int>(0, most);
  for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    int vertices = in.ConsumeIntegralInRange<int>(1, 6);
    bool closed = in.ConsumeBool();
    std::vector<double> p;
    for (int v = 0; v < vertices; ++v) {
      int k = in.ConsumeIntegralInRange<int>(0, points - 1);
      p.insert(p.end(), pool.begin() + 3 * k, pool.begin() + 3 * k + 3);
    }
    if (closed)
      for (int a = 0; a < 3; ++a) p.push_back(p[a]);
    out.push_back(p);
  }
  return out;
}

}  // namespace launcher::fuzz
