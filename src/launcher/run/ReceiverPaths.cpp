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
  // The receivers of a block go in chunks to the threads; each chunk collects into a list of its
  // own (no two threads write next to each other), and the chunks are joined in order.
  constexpr std::size_t kChunk = 64;
  std::vector<PathList> chunks((std::min(blockSize, points.size()) + kChunk - 1) / kChunk);
  std::vector<std::size_t> ends(std::min(blockSize, points.size()));  // per receiver, in its chunk's list
  PathBlock block;
  for (std::size_t begin = 0; begin < points.size(); begin += blockSize) {
    const std::size_t count = std::min(blockSize, points.size() - begin);
    const long chunkCount = static_cast<long>((count + kChunk - 1) / kChunk);
#pragma omp parallel if (chunkCount > 1)
    {
      ReceptionScratch scratch;
#pragma omp for schedule(dynamic, 1)
      for (long c = 0; c < chunkCount; ++c) {
        PathList& own = chunks[c];
        own.clear();
        for (std::size_t r = c * kChunk; r < std::min(count, (c + 1) * kChunk); ++r) {
          appendReceiverPaths(index, rays, kinds, points[begin + r], transmitter, scratch, own);
          ends[r] = own.paths.size();
        }
      }
    }
    // Joined in receiver order
    block.firstReceiver = begin;
    block.values.clear();
    block.pathStart.assign(1, 0);
    block.list.clear();
    for (long c = 0; c < chunkCount; ++c) {
      const PathList& own = chunks[c];
      const std::size_t pathBase = block.list.paths.size(), shift = block.list.interactions.size();
      for (ReceiverPath path : own.paths) {
        path.firstInteraction += shift;
        block.list.paths.push_back(path);
      }
      block.list.interactions.insert(block.list.interactions.end(), own.interactions.begin(), own.interactions.end());
      for (std::size_t r = c * kChunk; r < std::min(count, (c + 1) * kChunk); ++r)
        block.pathStart.push_back(pathBase + ends[r]);
    }
    const ReceiverPath* paths = block.list.paths.data();
    for (std::size_t r = 0; r < count; ++r)
      block.values.push_back(valueOfPaths(paths + block.pathStart[r], paths + block.pathStart[r + 1]));
    sink(block);
  }
}

}  // namespace launcher
