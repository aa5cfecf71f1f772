#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "launcher/Ray.h"
#include "launcher/run/RunSetup.h"

namespace launcher {

// The receiver points of a run in the order of the coverage file, with the end of every row.
struct ReceiverRows {
  std::vector<Vector<double>> points;
  std::vector<std::size_t> rowEnds;  // index one past the last point of each row
};

// Types 0, 1 and 4: one row of the receiver list. Type 2: a row per y at z = rzmin. Type 3: a row
// per (z, y). The grids advance by repeated addition of the step, the bounds inclusive.
ReceiverRows receiverRows(const RunSetup& setup);

// Every value in scientific notation followed by one blank, each row ended by a line feed.
std::string formatCoverage(const ReceiverRows& rows, const std::vector<double>& values);

// Writes the text of formatCoverage at `path`, formatted on all cores and written in order; the
// file appears whole or not at all. Returns false when it cannot be written.
bool writeCoverageFile(const std::string& path, const ReceiverRows& rows, const std::vector<double>& values);

// work folder + "coverage/" + transmitter text + ".txt"
std::string coveragePath(const RunSetup& setup);

// The received value at every receiver point, through the reception index on all cores.
std::vector<double> evaluateReceivers(const ReceiverRows& rows, const std::vector<Ray>& rays,
                                      const Vector<double>& transmitter);

// The reference: getEnergy at every receiver point, one after the other.
std::vector<double> evaluateReceiversPlain(const ReceiverRows& rows, const std::vector<Ray>& rays,
                                           const Vector<double>& transmitter);

using ReceiverEvaluation = std::vector<double> (*)(const ReceiverRows&, const std::vector<Ray>&, const Vector<double>&);

// Evaluates the receivers with `evaluate`, writes the coverage file (whole or not at all; a
// warning and status 1 when it cannot be written) and logs the run times.
void writeCoverage(const RunSetup& setup, const std::vector<Ray>& rays, std::time_t starttime,
                   ReceiverEvaluation evaluate = evaluateReceivers);

}  // namespace launcher
