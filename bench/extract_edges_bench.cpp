// Edge extraction time on generated cities: the hashed search at several sizes, the exhaustive
// reference at the smallest for comparison. Argument: polygons of the city (buildings and ground).
#include <vector>

#include <benchmark/benchmark.h>
#include <easylogging++.h>

#include "SceneGenerator.h"
#include "launcher/ExtractEdges.h"

namespace {

std::vector<std::vector<double>> cityPolygons(std::size_t polygons) {
  launcher::GeneratedScene city = launcher::generateCity(launcher::cityOfSize(polygons, 1));
  std::vector<std::vector<double>> all = city.buildings;
  all.insert(all.end(), city.terrain.begin(), city.terrain.end());
  return all;
}

// The extraction's messages would only measure the console.
void silenceLog() {
  el::Configurations off;
  off.setGlobally(el::ConfigurationType::Enabled, "false");
  el::Loggers::reconfigureLogger("trivial", off);
}

template <std::vector<std::vector<double>> (*Extract)(const std::vector<std::vector<double>>&)>
void extraction(benchmark::State& state) {
  silenceLog();
  std::vector<std::vector<double>> polygons = cityPolygons(static_cast<std::size_t>(state.range(0)));
  std::size_t edges = 0;
  for (auto _ : state) {
    std::vector<std::vector<double>> found = Extract(polygons);
    edges = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["polygons"] = static_cast<double>(polygons.size());
  state.counters["edges"] = static_cast<double>(edges);
}

void BM_ExtractEdgesHashed(benchmark::State& state) { extraction<launcher::extractEdges>(state); }
void BM_ExtractEdgesExhaustive(benchmark::State& state) { extraction<launcher::extractEdgesExhaustive>(state); }

}  // namespace

BENCHMARK(BM_ExtractEdgesHashed)->Arg(2000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractEdgesExhaustive)->Arg(2000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
