#pragma once

#include <easylogging++.h>

namespace launcher {

// Points the library's logger "trivial" at the tool's console: with `verbose` every message
// (debug ones included) goes to standard output as "LEVEL message"; without it nothing is shown.
// Either way no log file is written.
inline void configureToolLog(bool verbose) {
  el::Configurations conf;
  conf.setGlobally(el::ConfigurationType::Enabled, verbose ? "true" : "false");
  conf.setGlobally(el::ConfigurationType::ToFile, "false");
  conf.setGlobally(el::ConfigurationType::ToStandardOutput, verbose ? "true" : "false");
  conf.setGlobally(el::ConfigurationType::Format, "%level %msg");
  el::Loggers::reconfigureLogger("trivial", conf);
}

}  // namespace launcher
