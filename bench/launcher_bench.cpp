// A complete run in-process, timed phase by phase:
//
//   launcher_bench [--plain] [--threads N] [--dump-repeats N] ARG1 ... ARG28
//
// The 28 arguments are those of the simulator, and the run writes the same files. --plain runs the
// reference algorithms (every ray against every polygon and edge, every receiver against every
// ray) on one thread; otherwise the indexed searches and the indexed reception run on N threads
// (default: OMP_NUM_THREADS or all cores). --dump-repeats N writes the ray dump N times more after
// the run and reports the fastest of all its writes as well (the disk's page cache and the
// machine's other work make single writes vary). The figures go to standard output, one
// "name: value" per line.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <omp.h>

#include "launcher/Globals.h"
#include "launcher/Launcher.h"
#include "launcher/Scene.h"
#include "launcher/accel/IndexedPropagation.h"
#include "launcher/accel/ReceptionIndex.h"
#include "launcher/accel/SceneIndex.h"
#include "launcher/run/CommandLine.h"
#include "launcher/run/Coverage.h"
#include "launcher/run/Propagation.h"
#include "launcher/run/RayDump.h"
#include "launcher/run/RunLog.h"
#include "launcher/run/SceneReader.h"

using namespace launcher;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The reception time, measured inside the evaluation that writeCoverage calls.
double receptionSeconds = 0;

std::vector<double> timedPlain(const ReceiverRows& rows, const std::vector<Ray>& rays, const Vector<double>& tr) {
  Clock::time_point start = Clock::now();
  std::vector<double> values = evaluateReceiversPlain(rows, rays, tr);
  receptionSeconds = secondsSince(start);
  return values;
}

std::vector<double> timedIndexed(const ReceiverRows& rows, const std::vector<Ray>& rays, const Vector<double>& tr) {
  Clock::time_point start = Clock::now();
  std::vector<double> values = evaluateReceivers(rows, rays, tr);
  receptionSeconds = secondsSince(start);
  return values;
}

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--plain] [--threads N] [--dump-repeats N] ARG1 ... ARG28\n", program);
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Benchmark options, then the simulator's own arguments
  bool plain = false;
  int threads = 0;
  int dumpRepeats = 0;
  int first = 1;
  for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first) {
    if (std::strcmp(argv[first], "--plain") == 0) {
      plain = true;
    } else if (std::strcmp(argv[first], "--threads") == 0 && first + 1 < argc) {
      threads = std::atoi(argv[++first]);
      if (threads < 1) return usage(argv[0]);
    } else if (std::strcmp(argv[first], "--dump-repeats") == 0 && first + 1 < argc) {
      dumpRepeats = std::atoi(argv[++first]);
      if (dumpRepeats < 0) return usage(argv[0]);
    } else {
      return usage(argv[0]);
    }
  }
  if (plain) threads = 1;
  if (threads > 0) omp_set_num_threads(threads);
  std::vector<const char*> args = {argv[0]};
  for (int i = first; i < argc; ++i) args.push_back(argv[i]);

  // The run, phase by phase as the simulator's main
  srand(42);
  RunSetup setup = readCommandLine(static_cast<int>(args.size()), args.data());
  checkRunSetup(setup);
  startRunLog(setup);
  std::time_t starttime = std::time(nullptr);

  Clock::time_point start = Clock::now();
  std::vector<Ray> rays;
  launch_rays(&rays, setup.transmitter, 1.0, false, Vector<double>(0, 0, 0), false, Vector<double>(0, 0, 0), 0, 0, -1,
              RAY_NUM);
  Scene scene = readScene(setup.buildingsPolygons, setup.terrainPolygons, setup.buildingsEdges, setup.terrainEdges);
  double sceneSeconds = secondsSince(start);

  Clock::time_point phase = Clock::now();
  if (plain)
    propagate(rays, scene, starttime);
  else
    propagateIndexed(rays, scene, starttime);
  double propagationSeconds = secondsSince(phase);

  phase = Clock::now();
  writeCoverage(setup, rays, starttime, plain ? timedPlain : timedIndexed);
  double coverageSeconds = secondsSince(phase) - receptionSeconds;
  phase = Clock::now();
  writeRayDump(setup, rays);
  double rayDumpSeconds = secondsSince(phase);
  double outputSeconds = coverageSeconds + rayDumpSeconds;
  double totalSeconds = secondsSince(start);

  // One surface search per ray traced or escaped: every ray is searched in the one generation in
  // which it is active.
  long searches = 0;
  for (const Ray& r : rays) searches += r.status != RAY_ACTIVE;
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  struct stat dump;
  off_t rayDumpBytes = 0;
  if (SAVERAYS && ::stat(rayDumpPath(setup.rayfolder.c_str(), setup.transmitter).c_str(), &dump) == 0)
    rayDumpBytes = dump.st_size;
  double rayDumpBestSeconds = rayDumpSeconds;
  for (int k = 0; SAVERAYS && k < dumpRepeats; ++k) {
    phase = Clock::now();
    writeRayDump(setup, rays);
    rayDumpBestSeconds = std::min(rayDumpBestSeconds, secondsSince(phase));
  }

  // The scene index alone, built once more after the run, for its figures
  SceneIndex sceneIndex(scene);

  // The reception index alone, built once more after the run, for its build time and size
  Clock::time_point indexStart = Clock::now();
  ReceptionIndex index(rays, receiverRows(setup).points, setup.transmitter);
  double indexSeconds = secondsSince(indexStart);

  std::printf("mode: %s\n", plain ? "plain" : "indexed");
  std::printf("threads: %d\n", plain ? 1 : omp_get_max_threads());
  std::printf("polygons: %zu\n", scene.polygons.size());
  std::printf("edges: %zu\n", scene.edges.size());
  std::printf("fully_tested_polygons: %zu\n", sceneIndex.fullyTestedPolygons());
  std::printf("hierarchy_boxes: %zu\n", sceneIndex.hierarchyBoxes());
  std::printf("rays: %zu\n", rays.size());
  std::printf("receivers: %zu\n", receiverRows(setup).points.size());
  std::printf("scene_s: %.6f\n", sceneSeconds);
  std::printf("propagation_s: %.6f\n", propagationSeconds);
  std::printf("reception_s: %.6f\n", receptionSeconds);
  std::printf("output_s: %.6f\n", outputSeconds);
  std::printf("coverage_write_s: %.6f\n", coverageSeconds);
  std::printf("ray_dump_s: %.6f\n", rayDumpSeconds);
  std::printf("ray_dump_bytes: %jd\n", static_cast<std::intmax_t>(rayDumpBytes));
  std::printf("ray_dump_mb_per_s: %.1f\n", rayDumpSeconds > 0 ? rayDumpBytes / 1e6 / rayDumpSeconds : 0.0);
  std::printf("ray_dump_best_s: %.6f\n", rayDumpBestSeconds);
  std::printf("ray_dump_best_mb_per_s: %.1f\n", rayDumpBestSeconds > 0 ? rayDumpBytes / 1e6 / rayDumpBestSeconds : 0.0);
  std::printf("total_s: %.6f\n", totalSeconds);
  std::printf("closest_hit_queries: %ld\n", searches);
  std::printf("closest_hit_queries_per_s: %.0f\n", searches / propagationSeconds);
  std::printf("rays_per_s: %.0f\n", rays.size() / totalSeconds);
  if (!plain) {
    const PropagationStats& stats = lastPropagationStats();
    std::printf("ordered_s: %.6f\n", stats.orderedSeconds);
    std::printf("ordered_ns_per_ray: %.1f\n", 1e9 * stats.orderedSeconds / std::max(1L, stats.surfaceSearches));
    std::printf("append_ns_per_ray: %.1f\n", 1e9 * stats.appendSeconds / std::max(1L, stats.surfaceSearches));
  }
  std::printf("reception_index_build_s: %.6f\n", indexSeconds);
  std::printf("reception_index_cells: %zu\n", index.cellCount());
  std::printf("reception_index_entries: %zu\n", index.entryCount());
  std::printf("reception_always_tested: %zu\n", index.alwaysTestedCount());
  std::printf("peak_memory_kib: %ld\n", usage.ru_maxrss);
  std::printf("ray_list_kib: %zu\n", rays.capacity() * sizeof(Ray) / 1024);
  std::size_t sceneValues = 0;
  for (const std::vector<double>& p : scene.polygons) sceneValues += p.size();
  for (const std::vector<double>& e : scene.edges) sceneValues += e.size();
  std::printf("scene_kib: %zu\n", sceneValues * sizeof(double) / 1024);
  return 0;
}
