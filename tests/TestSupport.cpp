#include "TestSupport.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

#include <easylogging++.h>

#include "launcher/Globals.h"

namespace fs = std::filesystem;

namespace launcher::test {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "launcher-test-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& relative, const std::string& content) const {
  fs::path p = fs::path(path_) / relative;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::string TempDir::read(const std::string& relative) const {
  std::ifstream in(fs::path(path_) / relative, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool TempDir::exists(const std::string& relative) const { return fs::exists(fs::path(path_) / relative); }

namespace {
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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

RunResult runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& dir) {
  TempDir capture;
  std::string cmd = "cd " + shellQuote(dir) + " && " + shellQuote(program);
  for (const std::string& a : args) cmd += " " + shellQuote(a);
  cmd += " >" + shellQuote(capture.file("out")) + " 2>" + shellQuote(capture.file("err")) + " </dev/null";
  int raw = std::system(cmd.c_str());
  RunResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(capture.file("out"));
  r.err = slurp(capture.file("err"));
  return r;
}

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
  fs::create_directories(fs::path(dir.path()) / base / "coverage");
  fs::create_directories(fs::path(dir.path()) / "rays");
}

std::string polygonLines(const std::vector<std::vector<double>>& polygons) {
  std::ostringstream out;
  out.precision(17);
  for (const std::vector<double>& p : polygons) {
    for (std::size_t i = 0; i < p.size(); ++i) out << (i ? " " : "") << p[i];
    out << "\n";
  }
  return out.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) out.push_back(line);
  return out;
}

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

struct RunParametersGuard::Saved {
  double epsilon = EPSILON;
  int rayNum = RAY_NUM;
  int maxIterations = MAX_ITERATIONS;
  double receiveThreshold = RECEIVE_THRESHOLD;
  double diffractionThreshold = DIFFRACTION_THRESHOLD;
  double reflectionPart = REFLECTION_PART;
  double wavelength = WAVELENGTH;
  bool interference = INTERFERENCE;
  double maxRange = MAX_RANGE;
  bool saveRays = SAVERAYS;
  bool debug = DEBUG;
  double deadDistance = DEAD_DISTANCE;
  double scatteringPart = SCATTERING_PART;
  double timeout = TIMEOUT;
  double rayNumDiffraction = RAY_NUM_DIFFRACTION;
};

RunParametersGuard::RunParametersGuard() : saved_(new Saved) {}

RunParametersGuard::~RunParametersGuard() {
  EPSILON = saved_->epsilon;
  RAY_NUM = saved_->rayNum;
  MAX_ITERATIONS = saved_->maxIterations;
  RECEIVE_THRESHOLD = saved_->receiveThreshold;
  DIFFRACTION_THRESHOLD = saved_->diffractionThreshold;
  REFLECTION_PART = saved_->reflectionPart;
  WAVELENGTH = saved_->wavelength;
  INTERFERENCE = saved_->interference;
  MAX_RANGE = saved_->maxRange;
  SAVERAYS = saved_->saveRays;
  DEBUG = saved_->debug;
  DEAD_DISTANCE = saved_->deadDistance;
  SCATTERING_PART = saved_->scatteringPart;
  TIMEOUT = saved_->timeout;
  RAY_NUM_DIFFRACTION = saved_->rayNumDiffraction;
  delete saved_;
}

// ---- Log capture ---------------------------------------------------------------------------------

namespace {

const char* kCaptureId = "launcher-test-capture";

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
  void handle(const el::LogDispatchData* data) override {
    const el::LogMessage* m = data->logMessage();
    if (m->logger()->id() != "trivial") return;
    capturedMessages().push_back(std::string(el::LevelHelper::convertToString(m->level())) + " " + m->message());
  }
};

}  // namespace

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

std::vector<std::string> LogCapture::messagesStartingWith(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& m : capturedMessages())
    if (m.compare(0, prefix.size(), prefix) == 0) out.push_back(m);
  return out;
}

}  // namespace launcher::test
