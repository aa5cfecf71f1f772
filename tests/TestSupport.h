#pragma once

// What the tests share: temporary folders and runs of the built programs, the run parameters and
// the log captured, thread counts and environment restored, rays, scenes and bit comparisons.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "launcher/Globals.h"
#include "launcher/Ray.h"
#include "launcher/Scene.h"
#include "launcher/Vector.h"

namespace launcher::test {

// Whether the build runs under ThreadSanitizer, whose own mappings fault (SIGBUS) under a file-size
// limit: the tests of such a limit skip there.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// A fresh temporary folder, removed again when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& relative) const { return path_ + "/" + relative; }
  void write(const std::string& relative, const std::string& content) const;  // creates folders
  std::string read(const std::string& relative) const;
  bool exists(const std::string& relative) const;

 private:
  std::string path_;
};

struct RunResult {
  int status = 0;  // exit status as the shell sees it
  std::string out;
  std::string err;
};

// Runs a program with the arguments in `dir` as working directory, capturing its output.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& dir);

// Runs the built simulator with `args` in `dir`.
RunResult runLauncher(const TempDir& dir, const std::vector<std::string>& args);

// Every file and folder below `dir`, as paths relative to it: equal before and after a run
// when the run wrote nothing.
std::set<std::string> listTree(const TempDir& dir);

// The run log of run `run` started in `dir`.
std::string runLogOf(const std::string& run);

// The stamp that starts every line of the run log, "dd/mm/yyyy hh:mm:ss.mmm ", with its day,
// month, year, hours, minutes, seconds and milliseconds captured.
constexpr const char* kLogStampPattern = R"(^(\d\d)/(\d\d)/(\d{4}) (\d\d):(\d\d):(\d\d)\.(\d{3}) )";

// A whole run log line: the stamp's seven groups, then the level (8), the transmitter (9) and the
// message (10): "dd/mm/yyyy hh:mm:ss.mmm LEVEL [x, y, z] message".
extern const std::string kLogLinePattern;

// What follows the stamp of a run log line ("LEVEL [x, y, z] message"); false for a line without
// a stamp.
bool afterStamp(const std::string& line, std::string& rest);

// The library's own line layout before the run log is configured: "yyyy-mm-dd hh:mm:ss,mmm LEVEL [logger] message".
constexpr const char* kEarlyLinePattern = R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} WARNING \[trivial\] (.*)$)";

// When standard output holds exactly one line and it is a warning in the library's own layout,
// its message; otherwise nothing.
bool singleEarlyWarning(const std::string& out, std::string& message);

// The 28 arguments of a run of tmp/<run>/ in a folder laid out by writeRunFolder: the scene files,
// rays/ as ray folder, the type string, the receiver file, and the run parameters as given.
struct RunArgs {
  std::string run = "run1";
  std::string typeString = "0 10 20 1.5";
  std::string receiverFile = "receivers.txt";
  std::string tx = "0", ty = "0", tz = "10";
  std::string rayNum = "100", maxIterations = "5", receiveThreshold = "1", diffractionThreshold = "0";
  std::string reflectionPart = "1", wavelength = "0.125", interference = "0", maxRange = "0";
  std::string saveRays = "0", debug = "0", deadDistance = "0.5", scatteringPart = "0", timeout = "100";
  std::vector<std::string> list() const;
};

// Lays out tmp/<run>/ with the four scene files and coverage/, and rays/ beside tmp.
void writeRunFolder(const TempDir& dir, const std::string& run, const std::string& buildings = "",
                    const std::string& terrain = "", const std::string& buildingEdges = "",
                    const std::string& terrainEdges = "");

std::vector<std::string> lines(const std::string& text);

// Sets an environment variable while it lives (an empty value unsets it) and restores what was
// there before when it goes, also when the test fails half way; the programs a test starts see it.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::string& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  bool hadValue_ = false;
  std::string oldValue_;
};

// Polygons in the scene file form: values separated by single blanks, exact to the last bit.
std::string polygonLines(const std::vector<std::vector<double>>& polygons);

}  // namespace launcher::test

namespace launcher::test {

// Restores every run parameter of the Globals unit when it goes, so that a test may set them freely.
class RunParametersGuard {
 public:
  RunParametersGuard();
  ~RunParametersGuard();
  RunParametersGuard(const RunParametersGuard&) = delete;
  RunParametersGuard& operator=(const RunParametersGuard&) = delete;

 private:
  RunParameters saved_;
};

// Records the messages of the run's logger "trivial" while it lives, as "LEVEL message" (DEBUG,
// INFO, WARNING), with every level enabled and nothing on standard output; restores the logger's
// configuration when it goes.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<std::string> messages() const;
  // The messages that start with `prefix`.
  std::vector<std::string> messagesStartingWith(const std::string& prefix) const;
};

}  // namespace launcher::test

namespace launcher::test {

// Sets the number of threads of the parallel regions while it lives and restores the number there
// was before when it goes, also when the test fails half way.
class ThreadCountGuard {
 public:
  ThreadCountGuard();
  explicit ThreadCountGuard(int threads);
  ~ThreadCountGuard();
  ThreadCountGuard(const ThreadCountGuard&) = delete;
  ThreadCountGuard& operator=(const ThreadCountGuard&) = delete;
  void set(int threads) const;

 private:
  int saved_;
};

// ---- Rays ----------------------------------------------------------------------------------------

// Rays as the loops make them; a traced ray holds its whole segment in place of the direction.
Ray activeRay(const Vector<double>& origin, const Vector<double>& direction, double energy, double totalDistance = 0,
              int numReflections = 0, int predecessor = -1);
Ray escapedRay(const Vector<double>& origin, const Vector<double>& direction, double energy, double totalDistance = 0,
               int numReflections = 0, int predecessor = -1);
Ray tracedRay(const Vector<double>& origin, const Vector<double>& segment, double energy, double totalDistance = 0,
              int numReflections = 0, int predecessor = -1);

// The vector scaled to unit length.
Vector<double> unit(Vector<double> v);

// Each component within `tolerance` of the expected one (0: equal).
void expectVector(const Vector<double>& actual, const Vector<double>& expected, double tolerance = 0);

// ---- Bit comparisons -----------------------------------------------------------------------------

std::uint64_t bitsOf(double v);
bool sameBits(double a, double b);
bool sameBits(const Vector<double>& a, const Vector<double>& b);
bool sameBits(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b);
// Every member of the two rays, floating-point members bit for bit.
bool sameBits(const Ray& a, const Ray& b);
// The two ray lists are equal bit for bit; names the first ray that differs.
void expectSameRays(const std::vector<Ray>& expected, const std::vector<Ray>& actual);

// ---- Scenes --------------------------------------------------------------------------------------

// A scene of the polygons and edges with their planes prepared.
Scene sceneOf(std::vector<std::vector<double>> polygons, std::vector<std::vector<double>> edges = {});

// Appends the closed quad a-b-c-d-a.
void addQuad(std::vector<std::vector<double>>& polygons, const double a[3], const double b[3], const double c[3],
             const double d[3]);

// The corners of the box over [x0, x1] x [y0, y1] x [z0, z1]: 0-3 the floor from (x0, y0)
// counter-clockwise seen from above, 4-7 the corners above them.
struct BoxCorners {
  double p[8][3];
};
BoxCorners boxCorners(double x0, double y0, double z0, double x1, double y1, double z1);

// Appends the box's walls (-y, +x, +y, -x) and roof, all facing outwards.
void addBoxFaces(std::vector<std::vector<double>>& polygons, const BoxCorners& box);

// The generated city of blocks x blocks boxes on its ground tiles (buildings first, terrain
// after) with the edges extracted from the buildings.
Scene generatedCityScene(int blocks);

// ---- Files ---------------------------------------------------------------------------------------

// The whole content of a file, empty when it cannot be read.
std::string fileContents(const std::string& path);

}  // namespace launcher::test
