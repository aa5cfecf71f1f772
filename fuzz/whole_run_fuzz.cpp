// A whole run in-process, plain against indexed: the fan from a transmitter, the propagation on a
// scene of lattice or continuous polygons with their edges, then the receivers; the ray lists, the
// random sequence after the propagation and the received values must be the same to the last bit.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <omp.h>

#include "FuzzSupport.h"
#include "Polygons.h"
#include "launcher/ExtractEdges.h"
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

Vector<double> point(FuzzedDataProvider& in, bool lattice) {
  double shift = lattice ? 5 : 0;
  double x = fuzz::coordinate(in, lattice) + shift, y = fuzz::coordinate(in, lattice) + shift;
  return Vector<double>(x, y, fuzz::coordinate(in, lattice) + shift);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceLogging();
  omp_set_num_threads(3);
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
  // The transmitter and the receivers off the lattice's planes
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
  if (plain.size() != indexed.size())
    fuzz::fail("rays: " + std::to_string(plain.size()) + " plain, " + std::to_string(indexed.size()) + " indexed");
  for (std::size_t i = 0; i < plain.size(); ++i)
    if (!sameRay(plain[i], indexed[i])) fuzz::fail("ray " + std::to_string(i));
  if (plainDraw != indexedDraw) fuzz::fail("the random sequence");
  std::vector<double> plainValues = evaluateReceiversPlain(rows, plain, transmitter);
  std::vector<double> indexedValues = evaluateReceivers(rows, plain, transmitter);
  for (std::size_t i = 0; i < plainValues.size(); ++i)
    if (!fuzz::sameBits(plainValues[i], indexedValues[i])) fuzz::fail("receiver " + std::to_string(i));
  return 0;
}
