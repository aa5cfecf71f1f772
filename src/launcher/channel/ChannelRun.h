#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/channel/ChannelScene.h"
#include "launcher/channel/Config.h"
#include "launcher/channel/EdgeCandidates.h"
#include "launcher/channel/Field.h"
#include "launcher/channel/Materials.h"
#include "launcher/channel/NeighbourSpread.h"
#include "launcher/channel/PathSolver.h"
#include "launcher/channel/Recombination.h"
#include "launcher/channel/Tracer.h"

namespace launcher::channel {

// Everything a paths run found.
struct ChannelResult {
  std::vector<Vec3> receivers;
  std::vector<PathGeometry> paths;  // per receiver in receiver order: line of sight first, then by sequence
  std::vector<PathField> fields;    // one per path
  // Per receiver, dB: 10 log10 of the sum of |a|^2 over its paths, and of |sum of a|^2 (at the
  // carrier); with dual polarisation summed over the matrix's entries and divided by the transmit
  // antenna's ports. -inf without a path.
  std::vector<double> pathGainDb, coherentPathGainDb;
  MaterialAssignment materials;
  TraceStats trace;
  SolveStats solve;    // solving the rays' and the direct stage's candidates
  SpreadStats spread;  // carrying the paths on to neighbouring receivers (neighbour_receivers)
  RecombineStats recombine;         // joining known paths' parts (recombine)
  std::size_t recombinedPaths = 0;  // the paths that joining and their spread added
  EdgeCandidateStats edges;  // the direct diffraction candidates (direct_diffraction)
  double sceneSeconds = 0, traceSeconds = 0, edgeSeconds = 0, spreadSeconds = 0, recombineSeconds = 0, solveSeconds = 0, fieldSeconds = 0;
};

// Tracer settings from the configuration.
TraceSettings traceSettings(const ChannelConfig& config);
// The field setup from the configuration (antennas, frequency); false with *error naming the key.
bool fieldSetup(const ChannelConfig& config, const MaterialAssignment& materials, FieldSetup* setup, std::string* error);

// Whether a paths run can take the configuration (diffuse off, at most Candidate::kMaxHops
// interactions); false with *error naming the key.
bool checkPathsConfig(const ChannelConfig& config, std::string* error);

// A paths run: the scene folder's four files and materials.toml, the receivers, the candidates,
// the exact paths and their fields. False with *error on a fault of the inputs.
bool runChannelPaths(const ChannelConfig& config, const std::string& sceneFolder, ChannelResult* result,
                     std::string* error);

// A run's receivers, paths and interactions as flat tables: the layout of the paths file and of
// the Python module's arrays (docs/channel.md).
struct PathTables {
  std::size_t receivers = 0, paths = 0, interactionCount = 0;
  bool dual = false;                                // a is n x 2 x 2
  std::vector<double> position;                     // m x 3
  std::vector<std::int64_t> firstPath, pathCount;   // m
  std::vector<std::int64_t> receiver, interactions, firstInteraction;  // n
  std::vector<double> delay, length, aod, aoa;      // n; n x 2 (theta, phi)
  std::vector<std::complex<double>> a;              // n, or n x 4 ([rx port][tx port])
  std::vector<std::int64_t> kind, sceneFile, primitive, material;  // k
  std::vector<double> point;                        // k x 3
};
PathTables pathTables(const ChannelResult& result);

// The per-receiver gains of ChannelResult from its paths and fields.
void receiverGains(std::size_t receivers, const std::vector<PathGeometry>& paths, const std::vector<PathField>& fields,
                   int txPorts, std::vector<double>* incoherentDb, std::vector<double>* coherentDb);

}  // namespace launcher::channel
