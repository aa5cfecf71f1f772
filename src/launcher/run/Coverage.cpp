#include "launcher/run/Coverage.h"

#include <cstdlib>
#include <sstream>

#include "launcher/FileOutput.h"
#include "launcher/Globals.h"
#include "launcher/Launcher.h"
#include "launcher/Log.h"
#include "launcher/accel/ReceptionIndex.h"

namespace launcher {

namespace {

void appendGridRows(ReceiverRows& rows, const RunSetup& s, double z) {
  for (double y = s.rymin; y <= s.rymax; y = s.sy + y) {
    for (double x = s.rxmin; x <= s.rxmax; x = s.sx + x) rows.points.push_back(Vector<double>(x, y, z));
    rows.rowEnds.push_back(rows.points.size());
  }
}

}  // namespace

ReceiverRows receiverRows(const RunSetup& s) {
  ReceiverRows rows;
  switch (s.type) {
    case RECEIVER_POINT:
    case RECEIVER_LIST:
    case RECEIVER_LINE:
      rows.points = s.receivers;
      rows.rowEnds.push_back(rows.points.size());
      break;
    case RECEIVER_GRID_2D:
      appendGridRows(rows, s, s.rzmin);
      break;
    case RECEIVER_GRID_3D:
      for (double z = s.rzmin; z <= s.rzmax; z = s.sz + z) appendGridRows(rows, s, z);
      break;
    default:
      break;
  }
  return rows;
}

std::string formatCoverage(const ReceiverRows& rows, const std::vector<double>& values) {
  std::ostringstream res;
  res << std::scientific;
  std::size_t i = 0;
  for (std::size_t end : rows.rowEnds) {
    for (; i < end; ++i) res << values[i] << " ";
    res << "\n";
  }
  return res.str();
}

std::string coveragePath(const RunSetup& s) {
  std::ostringstream name;
  name << getWorkFolder(s.buildingsPolygons) << "coverage/" << s.transmitter << ".txt";
  return name.str();
}

std::vector<double> evaluateReceivers(const ReceiverRows& rows, const std::vector<Ray>& rays,
                                      const Vector<double>& transmitter) {
  return evaluateReceiversIndexed(rows.points, rays, transmitter);
}

std::vector<double> evaluateReceiversPlain(const ReceiverRows& rows, const std::vector<Ray>& rays,
                                           const Vector<double>& transmitter) {
  std::vector<double> values(rows.points.size());
  for (std::size_t i = 0; i < rows.points.size(); ++i) values[i] = getEnergy(rows.points[i], rays, transmitter);
  return values;
}

void writeCoverage(const RunSetup& s, const std::vector<Ray>& rays, std::time_t starttime,
                   ReceiverEvaluation evaluate) {
  double runtime = std::difftime(std::time(nullptr), starttime);
  RUNLOG(DEBUG) << "Calculating signal strength";
  ReceiverRows rows = receiverRows(s);
  std::string text = formatCoverage(rows, evaluate(rows, rays, s.transmitter));
  std::string path = coveragePath(s);
  RUNLOG(DEBUG) << "coveragename" << path << "\n" << s.transmitter.toString();
  if (!writeFileAtomically(path, [&text](std::ostream& out) { out << text; })) {
    RUNLOG(WARNING) << "Can't open " << path;
    exit(1);
  }
  RUNLOG(DEBUG) << "runtime (just ray launching): " << runtime;
  runtime = std::difftime(std::time(nullptr), starttime);
  RUNLOG(INFO) << "total runtime: " << runtime;
}

}  // namespace launcher
