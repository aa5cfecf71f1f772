// A complete run in-process, timed phase by phase (--help says more):
//
//   launcher_bench [--plain] [--threads N] [--dump-repeats N] ARG1 ... ARG28
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <omp.h>
#include <CLI/CLI.hpp>

#include "ToolCommandLine.h"
#include "launcher/Globals.h"
#include "launcher/Launcher.h"
#include "launcher/Scene.h"
#include "launcher/util/ThreadPlacement.h"
#include "launcher/accel/IndexedPropagation.h"
#include "launcher/accel/ReceptionIndex.h"
#include "launcher/accel/SceneIndex.h"
#include "launcher/run/CommandLine.h"
#include "launcher/run/Coverage.h"
#include "launcher/run/Propagation.h"
#include "launcher/run/RayDump.h"
#include "launcher/run/RunLog.h"
#include "launcher/run/RunSequence.h"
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

const char* kExplanation =
    "ARG1 ... ARG28 are the simulator's arguments, and the run writes the same files. --plain runs\n"
    "the reference algorithms (every ray against every polygon and edge, every receiver against\n"
    "every ray) on one thread; otherwise the indexed searches and the indexed reception run on N\n"
    "threads (default: OMP_NUM_THREADS or all cores). --dump-repeats N writes the ray dump N times\n"
    "more after the run and reports the fastest of all its writes as well (the disk's page cache\n"
    "and the machine's other work make single writes vary). The figures go to standard output, one\n"
    "\"name: value\" per line.";

// The usage line names the simulator's arguments, which the command line passes on unread.
class BenchFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, std::move(name));
    return usage.insert(usage.find('\n'), " ARG1 ... ARG28");
  }
};

struct BenchOptions {
  bool plain = false;
  int threads = 0;                     // 0: OMP_NUM_THREADS or all cores
  int dumpRepeats = 0;                 // writes of the ray dump after the run's own
  std::string program;                 // the name the benchmark was started by
  std::vector<std::string> simulator;  // the simulator's arguments
};

// The benchmark's options, then the simulator's arguments as they are: the first argument that is
// no option of the benchmark starts them. -1 to go on, or the status the benchmark ends with.
int parseOptions(int argc, char** argv, BenchOptions& options) {
  CLI::App app;
  app.formatter(std::make_shared<BenchFormatter>());
  describeTool(app, "launcher_bench", kExplanation);
  app.prefix_command();
  app.add_flag("--plain", options.plain, "the reference algorithms on one thread");
  app.add_option("--threads", options.threads, "threads of the indexed run")->check(CLI::Range(1, 1 << 16));
  app.add_option("--dump-repeats", options.dumpRepeats, "writes of the ray dump after the run's own")
      ->check(CLI::Range(0, 1 << 20));
  // An option the benchmark does not know, where the simulator's arguments would start
  app.parse_complete_callback([&app] {
    const std::vector<std::string> rest = app.remaining();
    if (!rest.empty() && rest.front().rfind("--", 0) == 0 && rest.front() != "--")
      throw CLI::ExtrasError(app.get_name(), {rest.front()});
  });
  int status = parseToolCommandLine(app, argc, argv);
  options.program = argv[0];
  options.simulator = app.remaining();
  if (!options.simulator.empty() && options.simulator.front() == "--")
    options.simulator.erase(options.simulator.begin());
  return status;
}

// What the timed run measured, in seconds.
struct PhaseTimes {
  double scene = 0;  // the initial fan and the scene files
  double fan = 0;    // of which the initial fan
  double propagation = 0;
  double reception = 0;
  double coverageWrite = 0;
  double rayDump = 0;
  double rayDumpBest = 0;  // the fastest of the ray dump's writes
  double total = 0;
  // The peak memory (resident) so far at the end of the scene reading and of the propagation
  long peakAfterSceneKib = 0;
  long peakAfterPropagationKib = 0;
};

long peakKib() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The bytes that a list of lists holds: its elements' storage and each element's own.
std::size_t heldBytes(const std::vector<std::vector<double>>& lists) {
  std::size_t bytes = lists.capacity() * sizeof(std::vector<double>);
  for (const std::vector<double>& l : lists) bytes += l.capacity() * sizeof(double);
  return bytes;
}

// The run, phase by phase as the simulator's main runs it.
PhaseTimes runTimed(const BenchOptions& options, RunSetup& setup, std::vector<Ray>& rays, Scene& scene) {
  std::vector<const char*> args = {options.program.c_str()};
  for (const std::string& a : options.simulator) args.push_back(a.c_str());
  srand(42);
  // As the simulator's main: the setup while the worker threads start. The run is timed from the
  // setup's end on, so that a wait for threads that the setup did not hide is counted in it.
  Clock::time_point start;
  setup = startRun(static_cast<int>(args.size()), args.data(), "", [&] { start = Clock::now(); });
  std::time_t starttime = std::time(nullptr);

  PhaseTimes times;
  Clock::time_point phase = Clock::now();
  RunOptions run;
  run.plain = options.plain;
  run.indexAfter = IndexAfterRun::KEPT_IF_SMALL;
  run.evaluate = options.plain ? timedPlain : timedIndexed;
  run.after = [&](RunPhase done) {
    switch (done) {
      case RunPhase::FAN:
        times.fan = secondsSince(start);
        break;
      case RunPhase::SCENE:
        times.scene = secondsSince(start);
        times.peakAfterSceneKib = peakKib();
        break;
      case RunPhase::PROPAGATION:
        times.propagation = secondsSince(phase);
        times.peakAfterPropagationKib = peakKib();
        break;
      case RunPhase::COVERAGE:
        times.reception = receptionSeconds;
        times.coverageWrite = secondsSince(phase) - receptionSeconds;
        break;
      case RunPhase::RAY_DUMP:
        times.rayDump = secondsSince(phase);
        break;
    }
    phase = Clock::now();
  };
  TracedRun traced = traceRun(setup, starttime, run);
  writeRunFiles(setup, traced, starttime, run);
  times.total = secondsSince(start);
  rays = std::move(traced.rays);
  scene = std::move(traced.scene);
  return times;
}

// The fastest of the ray dump's writes: the run's own and `repeats` more.
double bestRayDumpSeconds(const RunSetup& setup, const std::vector<Ray>& rays, double first, int repeats) {
  double best = first;
  for (int k = 0; SAVERAYS && k < repeats; ++k) {
    Clock::time_point phase = Clock::now();
    writeRayDump(setup, rays);
    best = std::min(best, secondsSince(phase));
  }
  return best;
}

// The figures of the run, with the scene index and the reception index built once more after it.
void printFigures(const BenchOptions& options, const RunSetup& setup, const std::vector<Ray>& rays, const Scene& scene,
                  const PhaseTimes& times) {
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

  // The scene index alone, for its figures and its build time
  Clock::time_point sceneIndexStart = Clock::now();
  SceneIndex sceneIndex(scene);
  double sceneIndexSeconds = secondsSince(sceneIndexStart);

  // The reception index alone, for its build time and size
  Clock::time_point indexStart = Clock::now();
  ReceptionIndex index(rays, receiverRows(setup).points, setup.transmitter);
  double indexSeconds = secondsSince(indexStart);

  const double outputSeconds = times.coverageWrite + times.rayDump;
  std::printf("mode: %s\n", options.plain ? "plain" : "indexed");
  std::printf("threads: %d\n", options.plain ? 1 : omp_get_max_threads());
  std::printf("polygons: %zu\n", scene.polygons.size());
  std::printf("edges: %zu\n", scene.edges.size());
  std::printf("fully_tested_polygons: %zu\n", sceneIndex.fullyTestedPolygons());
  std::printf("hierarchy_boxes: %zu\n", sceneIndex.hierarchyBoxes());
  std::printf("scene_index_kib: %zu\n", sceneIndex.heldBytes() / 1024);
  std::printf("rays: %zu\n", rays.size());
  std::printf("receivers: %zu\n", receiverRows(setup).points.size());
  std::printf("scene_s: %.6f\n", times.scene);
  std::printf("fan_s: %.6f\n", times.fan);
  std::printf("propagation_s: %.6f\n", times.propagation);
  std::printf("reception_s: %.6f\n", times.reception);
  std::printf("output_s: %.6f\n", outputSeconds);
  std::printf("coverage_write_s: %.6f\n", times.coverageWrite);
  std::printf("ray_dump_s: %.6f\n", times.rayDump);
  std::printf("ray_dump_bytes: %jd\n", static_cast<std::intmax_t>(rayDumpBytes));
  std::printf("ray_dump_mb_per_s: %.1f\n", times.rayDump > 0 ? rayDumpBytes / 1e6 / times.rayDump : 0.0);
  std::printf("ray_dump_best_s: %.6f\n", times.rayDumpBest);
  std::printf("ray_dump_best_mb_per_s: %.1f\n", times.rayDumpBest > 0 ? rayDumpBytes / 1e6 / times.rayDumpBest : 0.0);
  std::printf("total_s: %.6f\n", times.total);
  std::printf("closest_hit_queries: %ld\n", searches);
  std::printf("closest_hit_queries_per_s: %.0f\n", searches / times.propagation);
  std::printf("rays_per_s: %.0f\n", rays.size() / times.total);
  if (!options.plain) {
    const PropagationStats& stats = lastPropagationStats();
    std::printf("ordered_s: %.6f\n", stats.orderedSeconds);
    std::printf("ordered_ns_per_ray: %.1f\n", 1e9 * stats.orderedSeconds / std::max(1L, stats.surfaceSearches));
    std::printf("append_ns_per_ray: %.1f\n", 1e9 * stats.appendSeconds / std::max(1L, stats.surfaceSearches));
  }
  std::printf("scene_index_build_s: %.6f\n", sceneIndexSeconds);
  std::printf("reception_index_build_s: %.6f\n", indexSeconds);
  std::printf("reception_index_cells: %zu\n", index.cellCount());
  std::printf("reception_index_entries: %zu\n", index.entryCount());
  std::printf("reception_always_tested: %zu\n", index.alwaysTestedCount());
  std::printf("peak_memory_kib: %ld\n", usage.ru_maxrss);
  std::printf("peak_after_scene_kib: %ld\n", times.peakAfterSceneKib);
  std::printf("peak_after_propagation_kib: %ld\n", times.peakAfterPropagationKib);
  // The ray list's rays and the scene's lists as held (the storage the lists own, not the room
  // reserved beyond their rays)
  std::printf("ray_list_held_kib: %zu\n", rays.size() * sizeof(Ray) / 1024);
  std::printf(
      "scene_held_kib: %zu\n",
      (heldBytes(scene.polygons) + heldBytes(scene.edges) + scene.planes.capacity() * sizeof(PolygonPlane)) / 1024);
  std::printf("ray_list_kib: %zu\n", rays.capacity() * sizeof(Ray) / 1024);
  std::size_t sceneValues = 0;
  for (const std::vector<double>& p : scene.polygons) sceneValues += p.size();
  for (const std::vector<double>& e : scene.edges) sceneValues += e.size();
  std::printf("scene_kib: %zu\n", sceneValues * sizeof(double) / 1024);
}

}  // namespace

int main(int argc, char* argv[]) {
  BenchOptions options;
  int status = parseOptions(argc, argv, options);
  if (status >= 0) return status;
  if (options.plain) options.threads = 1;
  if (options.threads > 0) omp_set_num_threads(options.threads);

  RunSetup setup;
  std::vector<Ray> rays;
  Scene scene;
  PhaseTimes times = runTimed(options, setup, rays, scene);
  times.rayDumpBest = bestRayDumpSeconds(setup, rays, times.rayDump, options.dumpRepeats);
  printFigures(options, setup, rays, scene, times);
  return 0;
}
