// The Python module `launcher`: one run of the simulator from Python, with the receivers' values,
// the ray list and every receiver's paths returned as numpy arrays.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "launcher/Event.h"
#include "launcher/Globals.h"
#include "launcher/Launcher.h"
#include "launcher/util/Log.h"
#include "launcher/Scene.h"
#include "launcher/accel/IndexedPropagation.h"
#include "launcher/run/Coverage.h"
#include "launcher/run/PathsFile.h"
#include "launcher/run/ReceiverPaths.h"
#include "launcher/run/CommandLine.h"
#include "launcher/run/RunSequence.h"
#include "launcher/run/RunSetup.h"
#include "launcher/run/SceneReader.h"
#include "launcher/util/FileOutput.h"
#include "launcher/util/RunEnd.h"
#include "launcher/util/Threads.h"
#include "ChannelModule.h"

namespace py = pybind11;
using namespace launcher;

namespace {

// The run parameters as the process starts: every run begins from them.
const RunParameters& processDefaults() {
  // A function-local static is built on the first call only, so the copy holds whatever the
  // globals were at that moment. Module loading has to make that call, not the first run.
  static const RunParameters defaults;
  return defaults;
}

// One row of the ray list as numpy sees it.
struct RayRow {
  // PYBIND11_NUMPY_DTYPE turns these names into the column names, and run() fills a row by
  // position. A field that is added or moved must be changed in all three places.
  double origin[3];
  double direction[3];
  double energy;
  // On the usual 64-bit layout, status sits at byte 56 and totalDistance at 64, which leaves four
  // bytes of padding between them.
  std::int32_t status;
  double totalDistance;
  std::int32_t numReflections;
  std::int32_t predecessor;
  std::uint8_t kind;
};

// One run at a time: the run parameters, the random sequence and the log are the process's.
std::mutex runMutex;

// A run's end that would have ended the process, as the module throws it: why, and the warning
// that said so.
struct RunEnded {
  RunFailure why;
  std::string message;
};

// The last warning of the run, which names what went wrong.
class LastWarning : public el::LogDispatchCallback {
 public:
  static std::string& text() {
    static std::string last;
    return last;
  }

 protected:
  void handle(const el::LogDispatchData* data) override {
    if (data->logMessage()->level() == el::Level::Warning) text() = data->logMessage()->message();
  }
};

[[noreturn]] void throwRunEnded(int, RunFailure why) { throw RunEnded{why, LastWarning::text()}; }

// The Python exception of a failed run.
[[noreturn]] void raise(const RunEnded& end) {
  PyObject* type = PyExc_OSError;
  switch (end.why) {
    case RunFailure::UNREADABLE_FILE:
      type = PyExc_FileNotFoundError;
      break;
    case RunFailure::INVALID_INPUT:
      type = PyExc_ValueError;
      break;
    case RunFailure::OUT_OF_MEMORY:
      type = PyExc_MemoryError;
      break;
    case RunFailure::WRITE_FAILED:
      type = PyExc_OSError;
      break;
  }
  PyErr_SetString(type, end.message.c_str());
  throw py::error_already_set();
}

// A path as the program takes it: a C string, so an embedded NUL would cut it short.
std::string pathArgument(const std::string& path, const char* what) {
  if (path.find('\0') != std::string::npos)
    throw py::value_error(std::string(what) + " holds a NUL character: " + path.substr(0, path.find('\0')) + "...");
  return path;
}

// An input file that cannot be read is FileNotFoundError before the run starts; a folder too.
void requireReadable(const std::string& path, const char* what) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode) || ::access(path.c_str(), R_OK) != 0) {
    PyErr_SetString(PyExc_FileNotFoundError, ("Can't open the " + std::string(what) + " " + path).c_str());
    throw py::error_already_set();
  }
}

// Runs `work` on a thread of its own while this one, holding the interpreter between looks, asks
// it for pending signals every 50 ms: Ctrl-C stops the run at the propagation's next look at the
// clock, and its KeyboardInterrupt is raised once the run has ended. An exception of `work` is
// thrown here.
void runInterruptibly(const std::function<void()>& work) {
  requestRunStop(false);
  std::packaged_task<void()> task(work);
  std::future<void> done = task.get_future();
  std::thread worker(std::move(task));
  bool interrupted = false;
  while (true) {
    bool finished;
    {
      py::gil_scoped_release unlocked;
      finished = done.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
    }
    if (finished) break;
    if (!interrupted && PyErr_CheckSignals() != 0) {
      interrupted = true;
      requestRunStop(true);
    }
  }
  worker.join();
  requestRunStop(false);
  if (interrupted) {
    // The run's own failure, if any, gives way to the interrupt
    try {
      done.get();
    } catch (...) {
    }
    throw py::error_already_set();
  }
  try {
    done.get();
  } catch (const RunEnded& end) {
    raise(end);
  }
}

// A paths file that cannot be written is an OSError in Python, as for any file.
[[noreturn]] void pathsFileFailure(const std::string& path) { throw RunEnded{RunFailure::WRITE_FAILED, "Can't write " + path}; }

// Warnings on standard output as in the run log, nothing else and no file.
void configureQuietLog(const Vector<double>& transmitter) {
  // Loggers outlive a run, so each run configures them again; otherwise its warnings would carry
  // the previous transmitter's text.
  std::string tx = transmitter.toString();
  el::Configurations conf;
  conf.setGlobally(el::ConfigurationType::ToFile, "false");
  conf.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
  conf.set(el::Level::Debug, el::ConfigurationType::Enabled, "false");
  conf.set(el::Level::Warning, el::ConfigurationType::ToStandardOutput, "true");
  conf.set(el::Level::Warning, el::ConfigurationType::Format,
           "%datetime{%d/%M/%Y %H:%m:%s.%g} WARN " + tx + " %msg [%func]");
  el::Loggers::reconfigureLogger("default", conf);
  el::Loggers::reconfigureAllLoggers(conf);
}

// A step is checked only if its loop would run. With bounds from 5 down to 0 there is nothing to
// step through, and even a step of 0 is accepted.
void checkStep(bool loopRuns, const char* name, double step, double lo, double hi) {
  if (loopRuns && !stepAdvances(step, lo, hi))
    throw py::value_error(std::string("receiver grid step ") + name +
                          " must be greater than 0 and move the coordinate");
}

// A number as an argument that reads back as the same double.
std::string exactText(double value) {
  // Seventeen significant digits identify any finite double: 0.1 becomes 0.10000000000000001. The
  // longest result, such as -1.7976931348623157e+308, has 24 characters, so the buffer has room to
  // spare.
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The program's 28 arguments for the run of `s` with the current parameters, as a paths file
// records them: given to launcher_paths (with a ray folder), they make the same run.
std::vector<std::string> programArguments(const RunSetup& s) {
  // The arguments are positional: these 12, then 3 coordinates, 2 counts, 4 reals, the
  // interference flag, the range, 2 switches and 3 reals make 28. The parameters are read from the
  // globals, so the caller must have set them first.
  std::vector<std::string> a = {s.buildingsPolygons,
                                s.terrainPolygons,
                                s.buildingsEdges,
                                s.terrainEdges,
                                "",
                                s.typeString,
                                s.receiverFile,
                                "-",
                                "-",
                                "-",
                                "-",
                                "-"};
  for (double c : {s.transmitter.x, s.transmitter.y, s.transmitter.z}) a.push_back(exactText(c));
  a.push_back(std::to_string(RAY_NUM));
  a.push_back(std::to_string(MAX_ITERATIONS));
  // std::to_string would keep only six decimals and turn 1e-9 into 0.000000, so reals go through
  // exactText.
  for (double v : {RECEIVE_THRESHOLD, DIFFRACTION_THRESHOLD, REFLECTION_PART, WAVELENGTH}) a.push_back(exactText(v));
  a.push_back(INTERFERENCE ? "1" : "0");
  a.push_back(exactText(MAX_RANGE));
  a.push_back("0");  // no ray dump
  a.push_back("0");  // no debug messages
  for (double v : {DEAD_DISTANCE, SCATTERING_PART, TIMEOUT}) a.push_back(exactText(v));
  return a;
}

// Copies a flat vector into a new array: one-dimensional when cols is 0, otherwise rows of cols
// values, so 6 values with cols 3 get the shape (2, 3). The size must be a multiple of cols, since
// the shape rounds down while the copy takes every value. T must be trivially copyable.
template <typename T>
py::array_t<T> toArray(const std::vector<T>& values, std::size_t cols = 0) {
  std::vector<py::ssize_t> shape = {static_cast<py::ssize_t>(cols ? values.size() / cols : values.size())};
  if (cols) shape.push_back(static_cast<py::ssize_t>(cols));
  py::array_t<T> out(shape);
  // An empty vector may return a null pointer from data(), which memcpy must not be given even for
  // zero bytes.
  if (!values.empty()) std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(T));
  return out;
}

void pushVector(std::vector<double>& out, const Vector<double>& v) {
  out.push_back(v.x);
  out.push_back(v.y);
  out.push_back(v.z);
}

// The flat path tables of all receivers.
struct PathTables {
  // The columns have three different lengths. firstPath and pathCount grow by one entry per
  // receiver; kind, interactionRay and point grow per interaction; the others grow per path.
  // Vectors take three consecutive numbers per entry, which toDict folds into rows.
  std::vector<std::int64_t> firstPath;
  std::vector<std::int32_t> pathCount, receiver, ray, interactions, interactionRay;
  std::vector<double> energy, length, delay, phase, arrival, departure, point;
  std::vector<std::int64_t> firstInteraction;
  std::vector<std::uint8_t> kind;

  // Appends a block and turns its local offsets into offsets into the whole tables. Blocks must
  // arrive in receiver order without gaps, because the position in firstPath and pathCount is the
  // receiver's number; evaluatePaths delivers them that way.
  void append(const PathBlock& block) {
    // Both bases are taken before anything is pushed. With 10 paths already stored and pathStart
    // {0, 2, 2, 5}, the three receivers get first paths 10, 12, 12 and counts 2, 0, 3; a receiver
    // without paths still gets its entry.
    const std::int64_t pathBase = static_cast<std::int64_t>(receiver.size());
    // Counted on kind, which has one entry per interaction, whereas point has three.
    const std::int64_t interactionBase = static_cast<std::int64_t>(kind.size());
    for (std::size_t r = 0; r < block.values.size(); ++r) {
      firstPath.push_back(pathBase + static_cast<std::int64_t>(block.pathStart[r]));
      pathCount.push_back(static_cast<std::int32_t>(block.pathStart[r + 1] - block.pathStart[r]));
      for (std::size_t p = block.pathStart[r]; p < block.pathStart[r + 1]; ++p) {
        const ReceiverPath& path = block.list.paths[p];
        receiver.push_back(static_cast<std::int32_t>(block.firstReceiver + r));
        ray.push_back(path.ray);
        energy.push_back(path.energy);
        length.push_back(path.length);
        // Seconds, for a length in metres: 299.792458 m gives one microsecond.
        delay.push_back(path.length / kSpeedOfLight);
        phase.push_back(path.phase);
        pushVector(arrival, path.arrival);
        pushVector(departure, path.departure);
        interactions.push_back(path.interactionCount);
        firstInteraction.push_back(interactionBase + static_cast<std::int64_t>(path.firstInteraction));
      }
    }
    // Copied in block order, so that base plus local offset finds a path's first interaction: with
    // 7 stored before, local offset 2 becomes 9.
    for (const PathInteraction& at : block.list.interactions) {
      pushVector(point, at.point);
      kind.push_back(at.kind);
      interactionRay.push_back(at.ray);
    }
  }

  // Builds Python objects, so the interpreter lock must be held. The paths of receiver r are the
  // rows from first_path[r] up to, but not including, first_path[r] + path_count[r].
  py::dict toDict() const {
    py::dict d;
    d["receiver"] = toArray(receiver);
    d["ray"] = toArray(ray);
    d["energy"] = toArray(energy);
    d["length"] = toArray(length);
    d["delay"] = toArray(delay);
    d["phase"] = toArray(phase);
    d["arrival"] = toArray(arrival, 3);
    d["departure"] = toArray(departure, 3);
    d["interactions"] = toArray(interactions);
    d["first_interaction"] = toArray(firstInteraction);
    d["interaction_point"] = toArray(point, 3);
    d["interaction_kind"] = toArray(kind);
    d["interaction_ray"] = toArray(interactionRay);
    d["first_path"] = toArray(firstPath);
    d["path_count"] = toArray(pathCount);
    return d;
  }
};

py::object run(const std::string& buildings, const std::string& terrain,
               const std::optional<std::string>& buildingsEdges, const std::optional<std::string>& terrainEdges,
               const std::string& receivers, const std::optional<std::string>& receiverFile,
               const std::vector<double>& transmitter, int rays, int generations, double captureDistance,
               double diffractionThreshold, double reflectionPart, double wavelength, bool interference,
               double maxRange, double deadDistance, double scatteringPart, double timeout, bool withPaths,
               const std::optional<std::string>& pathsFile) {
  if (transmitter.size() != 3) throw py::value_error("transmitter must be three coordinates (x, y, z)");

  // One run at a time, waited for without holding the interpreter
  std::unique_lock<std::mutex> serial(runMutex, std::defer_lock);
  {
    py::gil_scoped_release unlocked;
    serial.lock();
  }
  LastWarning::text().clear();

  // Every run from the same start: the parameters as the process began, the random sequence anew
  processDefaults().apply();
  RAY_NUM = rays;
  MAX_ITERATIONS = generations;
  RECEIVE_THRESHOLD = captureDistance;
  DIFFRACTION_THRESHOLD = diffractionThreshold;
  REFLECTION_PART = reflectionPart;
  WAVELENGTH = wavelength;
  INTERFERENCE = interference;
  MAX_RANGE = maxRange;
  DEAD_DISTANCE = deadDistance;
  SCATTERING_PART = scatteringPart;
  TIMEOUT = timeout;
  srand(42);

  // The files, as C strings
  RunSetup s;
  s.buildingsPolygons = pathArgument(buildings, "buildings");
  s.terrainPolygons = pathArgument(terrain, "terrain");
  // A missing edge file means no edges
  s.buildingsEdges = buildingsEdges ? pathArgument(*buildingsEdges, "buildings_edges") : "/dev/null";
  s.terrainEdges = terrainEdges ? pathArgument(*terrainEdges, "terrain_edges") : "/dev/null";
  if (receiverFile) s.receiverFile = pathArgument(*receiverFile, "receiver_file");
  const std::string paths = pathsFile ? pathArgument(*pathsFile, "paths_file") : "";

  // Receivers, as the command line reads them
  s.transmitter = Vector<double>(transmitter[0], transmitter[1], transmitter[2]);
  configureQuietLog(s.transmitter);
  s.typeString = pathArgument(receivers, "receivers");
  if (parseType(s.typeString.c_str(), s.rxmin, s.rymin, s.rzmin, s.rxmax, s.rymax, s.rzmax, s.sx, s.sy, s.sz, s.type) !=
      0)
    throw py::value_error("receiver type string not understood: " + receivers);
  if (s.type == RECEIVER_LIST || s.type == RECEIVER_LINE) {
    if (!receiverFile) throw py::value_error("receiver types 1 and 4 need a receiver_file");
    requireReadable(s.receiverFile, "receiver file");
  } else if (s.type == RECEIVER_GRID_2D) {
    bool yRuns = s.rymin <= s.rymax;
    checkStep(yRuns, "sy", s.sy, s.rymin, s.rymax);
    checkStep(yRuns && s.rxmin <= s.rxmax, "sx", s.sx, s.rxmin, s.rxmax);
  } else if (s.type == RECEIVER_GRID_3D) {
    bool zRuns = s.rzmin <= s.rzmax, yRuns = zRuns && s.rymin <= s.rymax;
    checkStep(zRuns, "sz", s.sz, s.rzmin, s.rzmax);
    checkStep(yRuns, "sy", s.sy, s.rymin, s.rymax);
    checkStep(yRuns && s.rxmin <= s.rxmax, "sx", s.sx, s.rxmin, s.rxmax);
  }
  requireReadable(s.buildingsPolygons, "building polygon file");
  requireReadable(s.terrainPolygons, "terrain polygon file");
  requireReadable(s.buildingsEdges, "building edge file");
  requireReadable(s.terrainEdges, "terrain edge file");

  TracedRun traced;
  ReceiverRows rows;
  std::vector<double> values;
  PathTables tables;
  runInterruptibly([&] {
    readReceivers(s);
    // A run too large for memory, and a paths file in an input's place, before anything is done
    checkRunMemory(s);
    if (pathsFile) checkOutputsAreNotInputs(s, {paths});
    PathsFile file;
    if (pathsFile && !file.create(paths, programArguments(s), s.transmitter)) pathsFileFailure(paths);

    RunOptions options;
    options.kinds = true;
    startThreads();
    traced = traceRun(s, std::time(nullptr), options);
    // Nothing more after an interrupt: the paths file is removed, not finished
    if (runStopRequested()) return;
    rows = receiverRows(s);
    values = evaluateReceivers(rows, traced.rays, s.transmitter);
    bool written = true;
    if (withPaths || pathsFile)
      evaluatePaths(rows.points, traced.rays, traced.kinds, s.transmitter, [&](const PathBlock& block) {
        if (runStopRequested()) return;
        if (withPaths) tables.append(block);
        if (pathsFile) written = written && file.append(block, rows.points);
      });
    if (runStopRequested()) return;
    if (pathsFile && (!written || !file.finish())) pathsFileFailure(paths);
  });
  const std::vector<Ray>& rayList = traced.rays;
  const std::vector<InteractionKind>& kinds = traced.kinds;

  // Results as numpy arrays
  std::vector<double> positions;
  for (const Vector<double>& p : rows.points) pushVector(positions, p);
  py::array_t<RayRow> rayArray(static_cast<py::ssize_t>(rayList.size()));
  RayRow* row = rayArray.mutable_data();
  /* padding too, so that equal runs give equal bytes */
  if (!rayList.empty()) std::memset(static_cast<void*>(row), 0, rayList.size() * sizeof(RayRow));
  for (std::size_t i = 0; i < rayList.size(); ++i, ++row) {
    const Ray& r = rayList[i];
    *row = RayRow{{r.origin.x, r.origin.y, r.origin.z},
                  {r.direction.x, r.direction.y, r.direction.z},
                  r.energy,
                  r.status,
                  r.totalDistance,
                  r.numReflections,
                  r.predecessor,
                  kinds[i]};
  }
  py::dict result;
  result["receivers"] = toArray(positions, 3);
  result["values"] = toArray(values);
  result["rays"] = rayArray;
  result["paths"] = withPaths ? py::object(tables.toDict()) : py::object(py::none());
  result["rows"] = toArray(std::vector<std::int64_t>(rows.rowEnds.begin(), rows.rowEnds.end()));
  return py::module_::import("types").attr("SimpleNamespace")(**result);
}

}  // namespace

PYBIND11_MODULE(launcher, m) {
  m.doc() = "One run of the ray-launching simulator, with its results as numpy arrays.";
  processDefaults();  // taken before any run writes the parameters
  // A failed run raises an exception instead of ending the interpreter, and the interpreter's own
  // signal handlers stay (a temporary file of a failed or interrupted run is removed by its owner)
  setRunEndHandler(throwRunEnded);
  setSignalCleanup(false);
  el::Helpers::installLogDispatchCallback<LastWarning>("LastWarning");
  PYBIND11_NUMPY_DTYPE(RayRow, origin, direction, energy, status, totalDistance, numReflections, predecessor, kind);
  m.attr("SPEED_OF_LIGHT") = kSpeedOfLight;
  m.attr("KINDS") = py::make_tuple("launched", "reflection", "scattering", "diffraction");
  registerChannelModule(m);
  m.def("run", &run, py::kw_only(), py::arg("buildings"), py::arg("terrain"), py::arg("buildings_edges") = py::none(),
        py::arg("terrain_edges") = py::none(), py::arg("receivers"), py::arg("receiver_file") = py::none(), py::arg("transmitter"),
        py::arg("rays") = 1000, py::arg("generations") = 50, py::arg("capture_distance") = 1.0,
        py::arg("diffraction_threshold") = 0.0, py::arg("reflection_part") = 1.0, py::arg("wavelength") = 0.125,
        py::arg("interference") = false, py::arg("max_range") = 0.0, py::arg("dead_distance") = 0.5,
        py::arg("scattering_part") = 0.0, py::arg("timeout") = 10.0, py::arg("paths") = true,
        py::arg("paths_file") = py::none(),
        R"(Runs the simulator once, as the program runs with the same arguments, and writes no file
unless paths_file names one (the paths in HDF5, as launcher_paths writes them).

Scene files as the program reads them; buildings_edges and terrain_edges may be None for no
edges. receivers is the receiver type string ("0 x y z", "2 ...", ...); types 1 and 4 read
receiver_file. Returns a namespace with
  receivers  (m, 3) receiver points in the order of the coverage file
  values     (m,)   the received values, the numbers of the coverage file
  rows       (r,)   index one past the last receiver of each coverage file line
  rays       structured array of the ray list (origin, direction, energy, status,
             totalDistance, numReflections, predecessor, kind)
  paths      dict of the path tables (None with paths=False): receiver, ray, energy, length,
             delay, phase, arrival, departure, interactions, first_interaction,
             interaction_point, interaction_kind, interaction_ray, first_path, path_count
Every run starts from the same parameters and reseeds the random sequence with 42, so equal
arguments give equal results. Runs from several threads take turns (one at a time, each with
the result it has alone). A failed run raises FileNotFoundError (an input that cannot be
read), ValueError (an input that makes no run, a path holding a NUL), MemoryError (a run
larger than the memory available) or OSError (a paths file that cannot be written); Ctrl-C
stops the run within a second with KeyboardInterrupt, leaving no paths file.)");
}
