/*
 * Sets up the process-wide logging of a run. A static object registers a logger before main;
 * startRunLog then derives the identifier, has configureRunLog point the loggers at the file built
 * from it, and only then logs the run's input paths and receiver grid.
 */
#include "launcher/run/RunLog.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "launcher/Globals.h"
#include "launcher/Launcher.h"

// Defines the logging library's storage, once per program. It must stand above
// trivialLoggerRegistration, because objects of one source file are initialised in the order of
// their definition.
INITIALIZE_EASYLOGGINGPP

namespace launcher {

namespace {

// The logger exists from process start, so that anything logged before the run log is configured
// (the receiver files' warnings) goes out under the library's defaults.
struct TrivialLoggerRegistration {
  TrivialLoggerRegistration() { el::Loggers::getLogger("trivial"); }
} trivialLoggerRegistration;

const char* kStamp = "%datetime{%d/%M/%Y %H:%m:%s.%g}";

}  // namespace

std::string runLogPath(const std::string& identifier) {
  return "tmp/" + identifier + "/logs/" + identifier + "_launcher.log";
}

void configureRunLog(const std::string& identifier, const Vector<double>& transmitter, bool debug) {
  std::string path = runLogPath(identifier);
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  // Opening in append mode creates a missing file and keeps the content of an existing one.
  if (error || !std::ofstream(path, std::ios::app).is_open()) {
    std::cerr << "Can't open the run log " << path << std::endl;
    exit(1);
  }

  std::string tx = transmitter.toString();
  el::Configurations conf;
  // setGlobally writes a setting for all levels, so the settings for single levels must come after
  // these or they would be overwritten.
  conf.setGlobally(el::ConfigurationType::ToFile, "true");
  conf.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
  conf.setGlobally(el::ConfigurationType::Filename, path);
  conf.setGlobally(el::ConfigurationType::Format, std::string(kStamp) + " %level " + tx + " %msg");
  if (!debug) conf.set(el::Level::Debug, el::ConfigurationType::Enabled, "false");
  conf.set(el::Level::Warning, el::ConfigurationType::ToStandardOutput, "true");
  // The library names this level "WARNING"; the log writes "WARN".
  conf.set(el::Level::Warning, el::ConfigurationType::Format, std::string(kStamp) + " WARN " + tx + " %msg [%func]");
  el::Loggers::reconfigureLogger("default", conf);
  // Also reaches the logger registered at process start.
  el::Loggers::reconfigureAllLoggers(conf);
}

void startRunLog(RunSetup& s) {
  s.identifier = getIdentifier(s.buildingsPolygons);
  configureRunLog(s.identifier, s.transmitter, DEBUG);
  RUNLOG(DEBUG) << s.buildingsPolygons;
  RUNLOG(DEBUG) << s.buildingsEdges;
  RUNLOG(DEBUG) << s.terrainPolygons;
  RUNLOG(DEBUG) << s.terrainEdges;
  RUNLOG(DEBUG) << getWorkFolder(s.buildingsPolygons);
  RUNLOG(DEBUG) << "parseTypeResult: " << s.type << " " << s.rxmin << " " << s.rymin << " " << s.rzmin << " " << s.rxmax
                << " " << s.rymax << " " << s.rzmax << " " << 0 << " " << 0 << " " << 0;
  RUNLOG(DEBUG) << "Setpsizes: " << s.sx << " " << s.sy << " " << s.sz;
}

}  // namespace launcher
