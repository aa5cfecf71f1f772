#pragma once

#include <string>

#include "launcher/util/Log.h"
#include "launcher/Vector.h"
#include "launcher/run/RunSetup.h"

namespace launcher {

// "tmp/" + identifier + "/logs/" + identifier + "_launcher.log", relative to the working directory.
std::string runLogPath(const std::string& identifier);

// Configures the run log: every level to the log file, warnings also to standard output, debug
// messages only when `debug` is set, every line stamped with the transmitter text. When the log's
// folders cannot be created or its file cannot be opened for appending, says so on standard error
// and ends the process with status 1 before anything is written.
void configureRunLog(const std::string& identifier, const Vector<double>& transmitter, bool debug);

// Derives the run identifier, configures the run log and writes its start-up record.
void startRunLog(RunSetup& setup);

}  // namespace launcher
