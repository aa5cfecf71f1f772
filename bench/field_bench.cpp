// The field of one exact path (pathField) per path shape and antenna: what the paths run spends per
// solved path and the radio map per ray segment. Reports the time per path.
#include <benchmark/benchmark.h>

#include <vector>

#include "launcher/channel/Field.h"

using namespace launcher::channel;

namespace {

const std::vector<Material>& materials() {
  static const std::vector<Material> table = [] {
    Material concrete, ground;
    standardMaterial("concrete", &concrete);
    standardMaterial("medium_dry_ground", &ground);
    return std::vector<Material>{concrete, ground};
  }();
  return table;
}

Interaction reflection(const Vec3& point, const Vec3& normal, int material) {
  Interaction in;
  in.kind = InteractionKind::Reflection;
  in.point = point;
  in.normal = normal;
  in.material = material;
  return in;
}

Interaction edge() {
  Interaction in;
  in.kind = InteractionKind::Diffraction;
  in.point = {30, 0, 12};
  in.edgeDirection = {0, 1, 0};
  in.faceNormal0 = {-1, 0, 0};
  in.faceNormal1 = {0, 0, 1};
  return in;
}

// Path shapes: 0 line of sight, 1 ground reflection, 2 three reflections, 3 one edge, 4 edge and ground.
PathGeometry shape(int which) {
  PathGeometry p;
  p.tx = {0, 0, 25};
  p.rx = {80, 10, 1.5};
  if (which == 1) p.interactions = {reflection({73, 9, 0}, {0, 0, 1}, 1)};
  if (which == 2)
    p.interactions = {reflection({20, 15, 10}, {0, -1, 0}, 0), reflection({40, -15, 6}, {0, 1, 0}, 0),
                      reflection({60, 15, 3}, {0, -1, 0}, 0)};
  if (which == 3) p.interactions = {edge()};
  if (which == 4) p.interactions = {edge(), reflection({70, 8, 0}, {0, 0, 1}, 1)};
  return p;
}

void field(benchmark::State& state) {
  PathGeometry p = shape(static_cast<int>(state.range(0)));
  FieldSetup setup;
  setup.frequency = 3.5e9;
  setup.materials = &materials();
  if (state.range(1) == 1) {
    setup.tx = {AntennaPattern::Tr38901, 20, 8, Polarization::Plus45};
    setup.rx = {AntennaPattern::HalfWaveDipole, 0, 0, Polarization::V};
  } else if (state.range(1) == 2) {
    setup.tx = {AntennaPattern::Tr38901, 20, 8, Polarization::Dual};
    setup.rx = {AntennaPattern::ShortDipole, 0, 0, Polarization::Dual};
  }
  for (auto _ : state) {
    PathField f = pathField(p, setup);
    benchmark::DoNotOptimize(f);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Arguments: path shape (see shape), antennas (0 isotropic, 1 sector and dipole, 2 dual at both ends).
BENCHMARK(field)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2}});
BENCHMARK_MAIN();
