// A whole run in-process, plain against indexed: the fan from a transmitter, the propagation on a
// scene of lattice or continuous polygons with their edges, then the receivers; the ray lists, the
// random sequence after the propagation and the received values must be the same to the last bit.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>


#include "FuzzSupport.h"
#include "Polygons.h"
#include "launcher/ExtractEdges.h"
#include "launcher/util/Threads.h"
#include "launcher/Globals.h"
#include "launcher/Launcher.h"
#include "launcher/Scene.h"
#include "launcher/accel/IndexedPropagation.h"
#include "launcher/run/Coverage.h"
#include "launcher/run/Propagation.h"

using namespace launcher;

namespace {

bool sameRay(const Ray& x, const Ray& y) {
  return std::memcmp(&x.origin, &y.origin, sizeof x.origin) == 0 &&
         std::memcmp(&x.direction, &y.direction, sizeof x.direction) == 0 && fuzz::sameBits(x.energy, y.energy) &&
         x.status == y.status && fuzz::sameBits(x.totalDistance, y.totalDistance) &&
         x.numReflections == y.numReflections && x.predecessor == y.predecessor;
}

std::vector<Ray> propagation(const Scene& scene, const Vector<double>& transmitter, bool indexed, int& nextDraw) {
  srand(42);
  std::vector<Ray> rays;
  launch_rays(&rays, transmitter, 1.0, false, Vector<double>(), false, Vector<double>(), 0, 0, -1, RAY_NUM);
  std::time_t start = std::time(nullptr);
  if (indexed)
    propagateIndexed(rays, scene, start);
  else
    propagate(rays, scene, start);
  nextDraw = rand();
  return rays;
}

// The run in the scene file forms and the run's parameters, for the report of a finding.
std::string describe(const Scene& scene, const Vector<double>& transmitter, const ReceiverRows& rows) {
  std::ostringstream out;
  out.precision(17);
  out << "RAY_NUM " << RAY_NUM << " MAX_ITERATIONS " << MAX_ITERATIONS << " REFLECTION_PART " << REFLECTION_PART
      << " SCATTERING_PART " << SCATTERING_PART << " DIFFRACTION_THRESHOLD " << DIFFRACTION_THRESHOLD
      << " RECEIVE_THRESHOLD " << RECEIVE_THRESHOLD << " INTERFERENCE " << INTERFERENCE << " MAX_RANGE " << MAX_RANGE
      << "\ntransmitter " << transmitter.x << " " << transmitter.y << " " << transmitter.z << "\nreceivers";
  for (const Vector<double>& p : rows.points) out << "  " << p.x << " " << p.y << " " << p.z;
  out << "\npolygons (" << scene.polygons.size() << "):\n";
  for (const std::vector<double>& polygon : scene.polygons) {
    for (double v : polygon) out << v << " ";
    out << "\n";
  }
  out << "edges: " << scene.edges.size();
  return out.str();
}

// A point between the lattice's planes, shifted by the same amount on each axis or by a different
// one. Equal shifts put lattice transmitters on the lines from the crossing count's far point
// through the polygons' vertices (x = y, x = z, y = z), where the count takes a vertex twice and
// reports polygons hit far from their outlines: by rays from the transmitter a hair ahead, by the
// fan's vertical rays and those that keep to such a line, and by their successors. Unequal shifts
// keep the points off those lines.
Vector<double> point(FuzzedDataProvider& in, bool lattice) {
  const bool equalShifts = lattice && in.ConsumeBool();
  double x = fuzz::coordinate(in, lattice) + (lattice ? (equalShifts ? 5 : 4.375) : 0);
  double y = fuzz::coordinate(in, lattice) + (lattice ? (equalShifts ? 5 : 5.625) : 0);
  return Vector<double>(x, y, fuzz::coordinate(in, lattice) + (lattice ? (equalShifts ? 5 : 3.125) : 0));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceLogging();
  setThreadCount(3);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  bool lattice = in.ConsumeBool();
  RAY_NUM = in.ConsumeIntegralInRange<int>(0, 200);
  MAX_ITERATIONS = in.ConsumeIntegralInRange<int>(0, 6);
  REFLECTION_PART = in.ConsumeProbability<double>();
  SCATTERING_PART = in.ConsumeProbability<double>();
  DIFFRACTION_THRESHOLD = in.ConsumeIntegralInRange<int>(0, 4);
  RECEIVE_THRESHOLD = in.ConsumeFloatingPointInRange<double>(0.1, 5.0);
  INTERFERENCE = in.ConsumeBool();
  MAX_RANGE = in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(1.0, 60.0) : 0;
  WAVELENGTH = 0.125;
  DEAD_DISTANCE = 0.5;
  TIMEOUT = 1e9;
  Vector<double> transmitter = point(in, lattice);
  ReceiverRows rows;
  int receivers = in.ConsumeIntegralInRange<int>(1, 6);
  for (int i = 0; i < receivers; ++i) rows.points.push_back(point(in, lattice));
  rows.rowEnds.push_back(rows.points.size());
  Scene scene;
  scene.polygons = fuzz::polygons(in, lattice, 24);
  scene.edges = extractEdges(scene.polygons);
  preparePlanes(scene);

  int plainDraw = 0, indexedDraw = 0;
  std::vector<Ray> plain = propagation(scene, transmitter, false, plainDraw);
  std::vector<Ray> indexed = propagation(scene, transmitter, true, indexedDraw);
  const std::string run = "\n" + describe(scene, transmitter, rows);
  if (plain.size() != indexed.size())
    fuzz::fail("rays: " + std::to_string(plain.size()) + " plain, " + std::to_string(indexed.size()) + " indexed" +
               run);
  for (std::size_t i = 0; i < plain.size(); ++i)
    if (!sameRay(plain[i], indexed[i])) fuzz::fail("ray " + std::to_string(i) + run);
  if (plainDraw != indexedDraw) fuzz::fail("the random sequence" + run);
  std::vector<double> plainValues = evaluateReceiversPlain(rows, plain, transmitter);
  std::vector<double> indexedValues = evaluateReceivers(rows, plain, transmitter);
  for (std::size_t i = 0; i < plainValues.size(); ++i)
    if (!fuzz::sameBits(plainValues[i], indexedValues[i])) fuzz::fail("receiver " + std::to_string(i) + run);
  return 0;
}
