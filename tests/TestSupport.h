#pragma once

#include <string>
#include <vector>

namespace launcher::test {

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
  struct Saved;
  Saved* saved_;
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
