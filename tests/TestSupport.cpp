#include "TestSupport.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <easylogging++.h>
#include <gtest/gtest.h>

#include "SceneGenerator.h"
#include "launcher/ExtractEdges.h"
#include "launcher/Globals.h"
#include "launcher/util/Threads.h"

namespace fs = std::filesystem;

namespace launcher::test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "launcher-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy; the real
  // folder name is read back from the same buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

// Owner rights are added first so that a test may leave the folder itself read-only and it can
// still be emptied. The error_code overloads keep a failed cleanup from throwing out of a
// destructor.
TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& relative, const std::string& content) const {
  fs::path p = fs::path(path_) / relative;
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, so the content is on disk before a
  // program is started. An existing file is replaced.
  std::ofstream(p, std::ios::binary) << content;
}

std::string TempDir::read(const std::string& relative) const { return fileContents(file(relative)); }

bool TempDir::exists(const std::string& relative) const { return fs::exists(fs::path(path_) / relative); }

std::string fileContents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {
// Makes one shell word of any text: inside single quotes only the quote itself is special, so it
// is closed, escaped and reopened. For example it's becomes 'it'\''s', and an empty argument
// becomes '' and still counts as one.
std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}
}  // namespace

// The output goes to a folder of its own, so the capture files never show up in a listTree of
// `dir`. The cd comes first, so a relative program path is resolved against `dir`. If the cd
// fails, the program does not run and both output strings stay empty.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& dir) {
  TempDir capture;
  std::string cmd = "cd " + shellQuote(dir) + " && " + shellQuote(program);
  for (const std::string& a : args) cmd += " " + shellQuote(a);
  cmd += " >" + shellQuote(capture.file("out")) + " 2>" + shellQuote(capture.file("err")) + " </dev/null";
  int raw = std::system(cmd.c_str());
  RunResult r;
  // -1 lies outside the exit codes 0 to 255, so it marks a shell that did not exit normally.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  // Both files must be read before `capture` goes out of scope and deletes them.
  r.out = fileContents(capture.file("out"));
  r.err = fileContents(capture.file("err"));
  return r;
}

RunResult runLauncher(const TempDir& dir, const std::vector<std::string>& args) {
  return runProgram(LAUNCHER_BINARY, args, dir.path());
}

// The set sorts the paths, so two listings compare equal whatever order the file system returns.
// Contents are not looked at: a rewritten file leaves the listing unchanged.
std::set<std::string> listTree(const TempDir& dir) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
    out.insert(fs::relative(entry.path(), dir.path()).string());
  return out;
}

// The result is relative to the run's folder and fits TempDir::read; "run1" gives
// tmp/run1/logs/run1_launcher.log.
std::string runLogOf(const std::string& run) { return "tmp/" + run + "/logs/" + run + "_launcher.log"; }

// Built during static initialization, so initializers of globals in other source files must not
// rely on it. The bracket group stops at the first closing bracket, which leaves later brackets to
// the message.
const std::string kLogLinePattern = std::string(kLogStampPattern) + R"((DEBUG|INFO|WARN) (\[[^\]]*\]) (.*)$)";

// The pattern is compiled once, on the first call. `rest` is left untouched when the result is
// false.
bool afterStamp(const std::string& line, std::string& rest) {
  static const std::regex stamp(kLogStampPattern);
  std::smatch m;
  if (!std::regex_search(line, m, stamp)) return false;
  rest = m.suffix();
  return true;
}

bool singleEarlyWarning(const std::string& out, std::string& message) {
  std::vector<std::string> found = lines(out);
  std::smatch m;
  // The size test comes first, so found[0] exists when it is matched. The match refers to the text
  // in `found`, which therefore has to outlive `m`.
  if (found.size() != 1 || !std::regex_match(found[0], m, std::regex(kEarlyLinePattern))) return false;
  message = m[1];
  return true;
}

// The program receives these by position: tx is the 13th entry and timeout the 28th. Inserting an
// entry shifts each one after it.
std::vector<std::string> RunArgs::list() const {
  std::string base = "tmp/" + run + "/";
  return {base + "buildings.txt",
          base + "terrain.txt",
          base + "buildings_edges.txt",
          base + "terrain_edges.txt",
          "rays/",
          typeString,
          receiverFile,
          "",
          "",
          "",
          "",
          "",
          tx,
          ty,
          tz,
          rayNum,
          maxIterations,
          receiveThreshold,
          diffractionThreshold,
          reflectionPart,
          wavelength,
          interference,
          maxRange,
          saveRays,
          debug,
          deadDistance,
          scatteringPart,
          timeout};
}

void writeRunFolder(const TempDir& dir, const std::string& run, const std::string& buildings,
                    const std::string& terrain, const std::string& buildingEdges, const std::string& terrainEdges) {
  std::string base = "tmp/" + run + "/";
  dir.write(base + "buildings.txt", buildings);
  dir.write(base + "terrain.txt", terrain);
  dir.write(base + "buildings_edges.txt", buildingEdges);
  dir.write(base + "terrain_edges.txt", terrainEdges);
  // These two folders start out empty, so no write() creates them as a side effect, as happens for
  // tmp/<run>/.
  fs::create_directories(fs::path(dir.path()) / base / "coverage");
  fs::create_directories(fs::path(dir.path()) / "rays");
}

std::string polygonLines(const std::vector<std::vector<double>>& polygons) {
  std::ostringstream out;
  // 17 significant digits are enough for any double to read back as the same value; 0.1 is written
  // as 0.10000000000000001.
  out.precision(17);
  for (const std::vector<double>& p : polygons) {
    for (std::size_t i = 0; i < p.size(); ++i) out << (i ? " " : "") << p[i];
    out << "\n";
  }
  return out.str();
}

// A final newline adds no extra entry: "a\nb\n" gives two lines and an empty text gives none.
// Blank lines in between are kept.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) out.push_back(line);
  return out;
}

// The old value is copied before the change because setenv or unsetenv may invalidate the pointer
// from getenv. hadValue_ tells a variable that was unset from one that was set but empty.
ScopedEnvironment::ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    hadValue_ = true;
    oldValue_ = old;
  }
  if (value.empty())
    unsetenv(name_.c_str());
  else
    setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() {
  if (hadValue_)
    setenv(name_.c_str(), oldValue_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

// ---- Run parameters ------------------------------------------------------------------------------

RunParametersGuard::RunParametersGuard() = default;

// saved_ is built together with the guard and not refreshed later, so create the guard before
// changing a parameter.
RunParametersGuard::~RunParametersGuard() { saved_.apply(); }

// ---- Log capture ---------------------------------------------------------------------------------

namespace {

const char* kCaptureId = "launcher-test-capture";

// The logging library creates the callback object itself, so the callback has no link to the
// LogCapture; this shared list connects them.
std::vector<std::string>& capturedMessages() {
  static std::vector<std::string> messages;
  return messages;
}

el::Configurations& savedLoggerConfiguration() {
  static el::Configurations saved;
  return saved;
}

class CaptureCallback : public el::LogDispatchCallback {
 protected:
  // Callbacks receive the messages of every logger, hence the filter on the id. The text is stored
  // without stamp or layout, only with the level name in front.
  void handle(const el::LogDispatchData* data) override {
    const el::LogMessage* m = data->logMessage();
    if (m->logger()->id() != "trivial") return;
    capturedMessages().push_back(std::string(el::LevelHelper::convertToString(m->level())) + " " + m->message());
  }
};

}  // namespace

// The configuration is copied before the logger is silenced, since the copy is what the destructor
// puts back. Enabled must be true because a disabled level never reaches the callbacks, whereas
// turning off file and standard output does not stop them.
LogCapture::LogCapture() {
  capturedMessages().clear();
  el::Logger* logger = el::Loggers::getLogger("trivial");
  savedLoggerConfiguration() = *logger->configurations();
  el::Configurations quiet;
  quiet.setGlobally(el::ConfigurationType::Enabled, "true");
  quiet.setGlobally(el::ConfigurationType::ToFile, "false");
  quiet.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
  el::Loggers::reconfigureLogger("trivial", quiet);
  el::Helpers::installLogDispatchCallback<CaptureCallback>(kCaptureId);
}

LogCapture::~LogCapture() {
  el::Helpers::uninstallLogDispatchCallback<CaptureCallback>(kCaptureId);
  el::Loggers::reconfigureLogger("trivial", savedLoggerConfiguration());
}

std::vector<std::string> LogCapture::messages() const { return capturedMessages(); }

// The level is part of the stored text, so the prefix "WARNING " selects by level. A message
// shorter than the prefix does not match, and an empty prefix matches everything.
std::vector<std::string> LogCapture::messagesStartingWith(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& m : capturedMessages())
    if (m.compare(0, prefix.size(), prefix) == 0) out.push_back(m);
  return out;
}

}  // namespace launcher::test

namespace launcher::test {

// ---- Thread counts -------------------------------------------------------------------------------

BusyProcesses::BusyProcesses(int count) {
  for (int k = 0; k < count; ++k) {
    const pid_t pid = fork();
    if (pid == 0)
      for (volatile unsigned long spin = 0;; spin = spin + 1) {
      }
    if (pid > 0) pids_.push_back(pid);
  }
}

BusyProcesses::~BusyProcesses() {
  for (int pid : pids_) kill(pid, SIGKILL);
  for (int pid : pids_) waitpid(pid, nullptr, 0);
}

ThreadCountGuard::ThreadCountGuard() : saved_(threadCount()) {}
ThreadCountGuard::ThreadCountGuard(int threads) : ThreadCountGuard() { set(threads); }
ThreadCountGuard::~ThreadCountGuard() { set(saved_); }
void ThreadCountGuard::set(int threads) const {
  setThreadCount(threads);
  threadCount();
}

// ---- Rays ----------------------------------------------------------------------------------------

namespace {
// Takes the status first, while the Ray constructor expects it after the energy; the order is
// translated in this one place.
Ray rayOf(int status, const Vector<double>& origin, const Vector<double>& direction, double energy,
          double totalDistance, int numReflections, int predecessor) {
  return Ray(origin.x, origin.y, origin.z, direction.x, direction.y, direction.z, energy, status, totalDistance,
             numReflections, predecessor);
}
}  // namespace

Ray activeRay(const Vector<double>& origin, const Vector<double>& direction, double energy, double totalDistance,
              int numReflections, int predecessor) {
  return rayOf(RAY_ACTIVE, origin, direction, energy, totalDistance, numReflections, predecessor);
}

Ray escapedRay(const Vector<double>& origin, const Vector<double>& direction, double energy, double totalDistance,
               int numReflections, int predecessor) {
  return rayOf(RAY_ESCAPED, origin, direction, energy, totalDistance, numReflections, predecessor);
}

// The segment is passed on unscaled: a ray from (0, 0, 10) to the ground below it has (0, 0, -10),
// not (0, 0, -1).
Ray tracedRay(const Vector<double>& origin, const Vector<double>& segment, double energy, double totalDistance,
              int numReflections, int predecessor) {
  return rayOf(RAY_TRACED, origin, segment, energy, totalDistance, numReflections, predecessor);
}

Vector<double> unit(Vector<double> v) {
  v.normalize();
  return v;
}

// Non-fatal checks, so one failure still reports the other components. With tolerance 0, 0.0 and
// -0.0 pass as equal, unlike in sameBits.
void expectVector(const Vector<double>& actual, const Vector<double>& expected, double tolerance) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// ---- Bit comparisons -----------------------------------------------------------------------------

std::uint64_t bitsOf(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Stricter than == for zeros, as 0.0 and -0.0 differ, but a NaN equals another NaN with the same
// bits.
bool sameBits(double a, double b) { return bitsOf(a) == bitsOf(b); }

bool sameBits(const Vector<double>& a, const Vector<double>& b) {
  return sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.z, b.z);
}

// Row lengths count as well as values: {{1, 2}, {3}} and {{1}, {2, 3}} differ at the first row.
bool sameBits(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k].size() != b[k].size()) return false;
    for (std::size_t i = 0; i < a[k].size(); ++i)
      if (!sameBits(a[k][i], b[k][i])) return false;
  }
  return true;
}

// Member by member: a comparison of the whole records would compare their padding too.
bool sameBits(const Ray& a, const Ray& b) {
  // A member added to Ray has to be added here too, or differences in it go unnoticed.
  return sameBits(a.origin, b.origin) && sameBits(a.direction, b.direction) && sameBits(a.energy, b.energy) &&
         a.status == b.status && sameBits(a.totalDistance, b.totalDistance) && a.numReflections == b.numReflections &&
         a.predecessor == b.predecessor;
}

// The size check keeps the index valid for both lists. A fatal failure leaves only this function;
// the calling test continues unless it checks for it.
void expectSameRays(const std::vector<Ray>& expected, const std::vector<Ray>& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_TRUE(sameBits(expected[i], actual[i])) << "ray " << i;
}

// ---- Scenes --------------------------------------------------------------------------------------

Scene sceneOf(std::vector<std::vector<double>> polygons, std::vector<std::vector<double>> edges) {
  Scene scene;
  scene.polygons = std::move(polygons);
  scene.edges = std::move(edges);
  // Has to follow the assignment of the polygons, from which the planes are prepared.
  preparePlanes(scene);
  return scene;
}

// Stores 15 numbers: four corners, then the first again to close the ring. The corner order
// decides which way the face points.
void addQuad(std::vector<std::vector<double>>& polygons, const double a[3], const double b[3], const double c[3],
             const double d[3]) {
  polygons.push_back({a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2], d[0], d[1], d[2], a[0], a[1], a[2]});
}

BoxCorners boxCorners(double x0, double y0, double z0, double x1, double y1, double z1) {
  return BoxCorners{
      {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}, {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}}};
}

// Each face runs counter-clockwise seen from outside. For the first, p0 to p1 is +x and p1 to p5
// is +z, whose cross product points to -y. This holds only if x0 < x1, y0 < y1 and z0 < z1. No
// floor is added, so a box gives five polygons.
void addBoxFaces(std::vector<std::vector<double>>& polygons, const BoxCorners& box) {
  const auto& p = box.p;
  addQuad(polygons, p[0], p[1], p[5], p[4]);  // -y
  addQuad(polygons, p[1], p[2], p[6], p[5]);  // +x
  addQuad(polygons, p[2], p[3], p[7], p[6]);  // +y
  addQuad(polygons, p[3], p[0], p[4], p[7]);  // -x
  addQuad(polygons, p[4], p[5], p[6], p[7]);  // roof
}

Scene generatedCityScene(int blocks) {
  CityOptions options;
  options.blocksX = options.blocksY = blocks;
  GeneratedScene city = generateCity(options);
  // A copy, because city.buildings is needed again for the edges after this list has been moved
  // into the scene. Appending the terrain leaves the buildings' indices unchanged.
  std::vector<std::vector<double>> polygons = city.buildings;
  polygons.insert(polygons.end(), city.terrain.begin(), city.terrain.end());
  return sceneOf(std::move(polygons), extractEdges(city.buildings));
}

}  // namespace launcher::test
