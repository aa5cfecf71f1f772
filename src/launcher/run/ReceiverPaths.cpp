#include "launcher/run/ReceiverPaths.h"

#include <algorithm>

#include "launcher/RayReception.h"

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

void evaluatePaths(const std::vector<Vector<double>>& points, const std::vector<Ray>& rays,
                   const std::vector<InteractionKind>& kinds, const Vector<double>& transmitter,
                   const std::function<void(const PathBlock&)>& sink, std::size_t blockSize) {
  ReceptionIndex index(rays, points, transmitter);
  blockSize = std::max<std::size_t>(1, blockSize);
  const long blockCount = static_cast<long>((points.size() + blockSize - 1) / blockSize);
  // The threads take the blocks in order and hand them on in order: a finished block waits only
  // for those before it, so no more blocks are held than there are threads, however unevenly the
  // paths fall on the receivers.
#pragma omp parallel if (blockCount > 1)
  {
    ReceptionScratch scratch;
    PathBlock block;
#pragma omp for ordered schedule(dynamic, 1)
    for (long b = 0; b < blockCount; ++b) {
      const std::size_t begin = static_cast<std::size_t>(b) * blockSize;
      const std::size_t end = std::min(points.size(), begin + blockSize);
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
#pragma omp ordered
      sink(block);
    }
  }
}

}  // namespace launcher
