#include "launcher/run/Coverage.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include <omp.h>

#include "launcher/Globals.h"
#include "launcher/Launcher.h"
#include "launcher/util/Log.h"
#include "launcher/util/MemoryLimit.h"
#include "launcher/util/RunEnd.h"
#include "launcher/accel/ChunkedWrite.h"
#include "launcher/accel/ReceptionIndex.h"
#include "launcher/run/NumberText.h"

namespace launcher {

namespace {

// The values from `from` to `to` that repeated addition of `step` gives, counted by the same
// additions.
std::size_t valuesFromTo(double from, double to, double step) {
  std::size_t n = 0;
  for (double v = from; v <= to; v = step + v) ++n;
  return n;
}

// Room for the grid's points and rows, so that the list (often the largest of a run after the
// rays) is made at its size rather than grown by doubling. A loop is counted only where it runs:
// the step of a loop that never runs is not checked and may not advance.
void reserveGrid(ReceiverRows& rows, const RunSetup& s, std::size_t layers) {
  const std::size_t rowCount = layers > 0 ? layers * valuesFromTo(s.rymin, s.rymax, s.sy) : 0;
  const std::size_t perRow = rowCount > 0 ? valuesFromTo(s.rxmin, s.rxmax, s.sx) : 0;
  rows.points.reserve(rowCount * perRow);
  rows.rowEnds.reserve(rowCount);
}

void appendGridRows(ReceiverRows& rows, const RunSetup& s, double z) {
  for (double y = s.rymin; y <= s.rymax; y = s.sy + y) {
    for (double x = s.rxmin; x <= s.rxmax; x = s.sx + x) rows.points.push_back(Vector<double>(x, y, z));
    rows.rowEnds.push_back(rows.points.size());
  }
}

// About a tenth of a megabyte of text per piece of the coverage file at most (a few pieces per
// thread are in flight), and two pieces per thread down to pieces of kLeastValuesPerChunk, so that
// even a small grid's pieces are formatted on all cores.
constexpr std::size_t kValuesPerChunk = 8192;
constexpr std::size_t kLeastValuesPerChunk = 512;

std::size_t valuesPerChunk(std::size_t values) {
  const std::size_t threads = static_cast<std::size_t>(std::max(1, omp_get_max_threads()));
  return std::min(kValuesPerChunk, std::max(kLeastValuesPerChunk, values / (2 * threads)));
}

// Appends values [begin, end) of the coverage text, each followed by a blank, with the line end of
// every row that ends in that range; from 0 on, first those of the rows that end before any value.
void appendCoverageText(const ReceiverRows& rows, const std::vector<double>& values, std::size_t begin, std::size_t end,
                        std::string& text) {
  const std::vector<std::size_t>& ends = rows.rowEnds;
  // The first row whose line end is not written yet
  std::size_t row = begin == 0 ? 0 : std::upper_bound(ends.begin(), ends.end(), begin) - ends.begin();
  for (; row < ends.size() && ends[row] == begin; ++row) text += '\n';
  char number[kNumberTextMax + 1];
  for (std::size_t i = begin; i < end; ++i) {
    char* e = writeScientific(number, values[i]);
    *e++ = ' ';
    text.append(number, e);
    for (; row < ends.size() && ends[row] == i + 1; ++row) text += '\n';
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
      reserveGrid(rows, s, 1);
      appendGridRows(rows, s, s.rzmin);
      break;
    case RECEIVER_GRID_3D:
      reserveGrid(rows, s, valuesFromTo(s.rzmin, s.rzmax, s.sz));
      for (double z = s.rzmin; z <= s.rzmax; z = s.sz + z) appendGridRows(rows, s, z);
      break;
    default:
      break;
  }
  return rows;
}

std::string formatCoverage(const ReceiverRows& rows, const std::vector<double>& values) {
  std::string text;
  appendCoverageText(rows, values, 0, values.size(), text);
  return text;
}

bool writeCoverageFile(const std::string& path, const ReceiverRows& rows, const std::vector<double>& values) {
  // One piece at least, for the line ends of a list without values
  const std::size_t perChunk = valuesPerChunk(values.size());
  std::size_t chunks = std::max<std::size_t>(1, (values.size() + perChunk - 1) / perChunk);
  return writeChunksAtomically(path, chunks, [&rows, &values, perChunk](std::size_t chunk, std::string& text) {
    std::size_t begin = chunk * perChunk;
    appendCoverageText(rows, values, begin, std::min(values.size(), begin + perChunk), text);
  });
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
  MemoryPhase phase("the receivers' evaluation");
  ReceiverRows rows = receiverRows(s);
  std::vector<double> values = evaluate(rows, rays, s.transmitter);
  std::string path = coveragePath(s);
  RUNLOG(DEBUG) << "coveragename" << path << "\n" << s.transmitter.toString();
  if (!writeCoverageFile(path, rows, values)) {
    RUNLOG(WARNING) << "Can't open " << path;
    endRun(1, RunFailure::WRITE_FAILED);
  }
  RUNLOG(DEBUG) << "runtime (just ray launching): " << runtime;
  runtime = std::difftime(std::time(nullptr), starttime);
  RUNLOG(INFO) << "total runtime: " << runtime;
}

}  // namespace launcher
