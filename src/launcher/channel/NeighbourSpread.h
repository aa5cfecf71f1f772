#pragma once

#include <cstddef>
#include <vector>

#include "launcher/channel/ChannelScene.h"
#include "launcher/channel/Materials.h"
#include "launcher/channel/PathSolver.h"
#include "launcher/channel/Tracer.h"
#include "launcher/channel/Vec3.h"

namespace launcher::channel {

// Tuning knobs of the spread of paths to neighbouring receivers.
struct SpreadSettings {
  int neighbours = 8;       // nearest receivers that each path's sequence is tried at (0: no spread)
  double captureBound = 1;  // with the spread on, a receiver's capture sphere at most this times the distance to its nearest receiver (the spread finds the rest of a path's region)
  int threads = 0;          // 0: all cores
};

// Counts of one spread.
struct SpreadStats {
  std::size_t valid = 0;   // the given candidates that are paths
  std::size_t rounds = 0;  // rounds until no neighbour gained a path
  std::size_t tried = 0;   // neighbour candidates solved
  std::size_t found = 0;   // of them, paths
};

// Where each receiver's entries of a list sorted by receiver begin: entry r is the first of
// receiver r's (or where they would stand), entry r + 1 where they end; `receivers` + 1 entries.
std::vector<std::size_t> receiverStarts(const std::vector<Candidate>& list, std::size_t receivers);

// For each receiver, its `k` nearest other receivers (nearest first, ties by index), as rows of k
// indices; a row has -1 where there are fewer than k others.
std::vector<int> nearestReceivers(const std::vector<Vec3>& receivers, int k);

// The candidates that are paths: those of `candidates` (sorted, distinct) that the exact solver
// keeps, and, round by round, every sequence of such a path tried at the receiver's nearest
// receivers until no receiver gains a path. A path region reached by one ray is so filled to its
// borders, whatever the ray count. Sorted as Tracer::candidates; the same for any thread count.
// *solve (when given) receives the counts of solving the given candidates. `known` (when given,
// sorted) are paths found and spread before: they are neither solved nor spread from again, no
// candidate may be among them, and they are part of the result.
std::vector<Candidate> spreadCandidates(const ChannelScene& scene, const Vec3& tx, const std::vector<Vec3>& receivers,
                                        const std::vector<Candidate>& candidates, const MaterialAssignment* materials,
                                        const SpreadSettings& settings, SpreadStats* stats = nullptr,
                                        SolveStats* solve = nullptr, const std::vector<Candidate>* known = nullptr);

}  // namespace launcher::channel
