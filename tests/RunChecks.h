#pragma once

// Helpers for tests that run the built simulator in a temporary folder.

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace launcher::test {

// Runs the built simulator with `args` in `dir`.
inline RunResult runLauncher(const TempDir& dir, const std::vector<std::string>& args) {
  return runProgram(LAUNCHER_BINARY, args, dir.path());
}

// Every file and folder below `dir`, as paths relative to it: equal before and after a run
// when the run wrote nothing.
inline std::set<std::string> listTree(const TempDir& dir) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
    out.insert(std::filesystem::relative(entry.path(), dir.path()).string());
  return out;
}

// The run log of run `run` started in `dir`.
inline std::string runLogOf(const std::string& run) { return "tmp/" + run + "/logs/" + run + "_launcher.log"; }

// The stamp, level and transmitter of every log line, split from the message:
// "dd/mm/yyyy hh:mm:ss.mmm LEVEL [x, y, z] message".
constexpr const char* kLogLinePattern =
    R"(^(\d\d)/(\d\d)/(\d{4}) (\d\d):(\d\d):(\d\d)\.(\d{3}) (DEBUG|INFO|WARN) (\[[^\]]*\]) (.*)$)";

// The library's own line layout before the run log is configured: "yyyy-mm-dd hh:mm:ss,mmm LEVEL [logger] message".
constexpr const char* kEarlyLinePattern = R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} WARNING \[trivial\] (.*)$)";

// When standard output holds exactly one line and it is a warning in the library's own layout,
// its message; otherwise nothing.
inline bool singleEarlyWarning(const std::string& out, std::string& message) {
  std::vector<std::string> found = lines(out);
  std::smatch m;
  if (found.size() != 1 || !std::regex_match(found[0], m, std::regex(kEarlyLinePattern))) return false;
  message = m[1];
  return true;
}

}  // namespace launcher::test
