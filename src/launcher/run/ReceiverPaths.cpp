#include "launcher/run/ReceiverPaths.h"

#include <algorithm>

#include <oneapi/tbb/enumerable_thread_specific.h>

#include "launcher/RayReception.h"
#include "launcher/util/Threads.h"

namespace launcher {

namespace {

Vector<double> unitDirection(const Ray& ray) {
  Vector<double> direction = ray.direction;
  return direction / direction.length();
}

}  // namespace

void appendReceiverPaths(const ReceptionIndex& index, const std::vector<Ray>& rays,
                         const std::vector<InteractionKind>& kinds, const Vector<double>& receiver,
                         const Vector<double>& transmitter, ReceptionScratch& scratch, PathList& out) {
  if (!withinRange(receiver, transmitter)) return;
  findReceivedRays(index, rays, receiver, scratch);
  forEachCounted(rays, scratch.received, [&](std::size_t k) {
    const int rayi = scratch.received[k];
    const Ray& ray = rays[rayi];
    ReceiverPath path;
    path.ray = rayi;
    path.length = scratch.distances[k];
    path.energy = ray.energy;
    path.phase = fieldAngle(ray.numReflections, path.length);
    path.arrival = unitDirection(ray);
    path.firstInteraction = out.interactions.size();

    // The lineage back to the launched ray: every ray after it starts at an interaction
    int first = rayi;
    for (int id = rayi; id >= 0; id = rays[id].predecessor) {
      first = id;
      if (rays[id].predecessor >= 0) out.interactions.push_back({rays[id].origin, kinds[id], id});
    }
    std::reverse(out.interactions.begin() + static_cast<std::ptrdiff_t>(path.firstInteraction), out.interactions.end());
    path.interactionCount = static_cast<int>(out.interactions.size() - path.firstInteraction);
    path.departure = unitDirection(rays[first]);
    out.paths.push_back(path);
  });
}

double valueOfPaths(const ReceiverPath* first, const ReceiverPath* last) {
  ReceivedSum sum;
  for (const ReceiverPath* p = first; p != last; ++p) sum.addPath(p->energy, p->phase);
  return sum.value();
}

namespace {

// The paths and values of the receivers begin .. end - 1 into `block`.
void evaluateBlock(const ReceptionIndex& index, const std::vector<Ray>& rays, const std::vector<InteractionKind>& kinds,
                   const std::vector<Vector<double>>& points, const Vector<double>& transmitter, std::size_t begin,
                   std::size_t end, ReceptionScratch& scratch, PathBlock& block) {
  block.firstReceiver = begin;
  block.values.clear();
  block.pathStart.assign(1, 0);
  block.list.clear();
  for (std::size_t r = begin; r < end; ++r) {
    appendReceiverPaths(index, rays, kinds, points[r], transmitter, scratch, block.list);
    block.pathStart.push_back(block.list.paths.size());
  }
  const ReceiverPath* paths = block.list.paths.data();
  for (std::size_t r = 0; r < end - begin; ++r)
    block.values.push_back(valueOfPaths(paths + block.pathStart[r], paths + block.pathStart[r + 1]));
}

}  // namespace

void evaluatePaths(const std::vector<Vector<double>>& points, const std::vector<Ray>& rays,
                   const std::vector<InteractionKind>& kinds, const Vector<double>& transmitter,
                   const std::function<void(const PathBlock&)>& sink, std::size_t blockSize) {
  ReceptionIndex index(rays, points, transmitter);
  blockSize = std::max<std::size_t>(1, blockSize);
  const std::size_t blockCount = (points.size() + blockSize - 1) / blockSize;
  // A wave of two blocks per thread is evaluated on all threads (dynamically, as the paths fall
  // unevenly on the receivers), then handed to the sink in order outside them, so that the sink
  // may use the threads itself; only one wave is held at a time.
  const std::size_t waveBlocks = 2 * static_cast<std::size_t>(threadCount());
  std::vector<PathBlock> wave(std::min(waveBlocks, blockCount));
  tbb::enumerable_thread_specific<ReceptionScratch> scratches;
  for (std::size_t first = 0; first < blockCount; first += waveBlocks) {
    const long count = static_cast<long>(std::min(waveBlocks, blockCount - first));
    parallelFor(0L, count, [&](long w) {
      const std::size_t begin = (first + static_cast<std::size_t>(w)) * blockSize;
      evaluateBlock(index, rays, kinds, points, transmitter, begin, std::min(points.size(), begin + blockSize),
                    scratches.local(), wave[w]);
    });
    for (long w = 0; w < count; ++w) sink(wave[w]);
  }
}

}  // namespace launcher
