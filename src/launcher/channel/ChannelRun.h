#pragma once

#include <string>
#include <vector>

#include "launcher/channel/ChannelScene.h"
#include "launcher/channel/Config.h"
#include "launcher/channel/Field.h"
#include "launcher/channel/Materials.h"
#include "launcher/channel/PathSolver.h"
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
  SolveStats solve;
  double sceneSeconds = 0, traceSeconds = 0, solveSeconds = 0, fieldSeconds = 0;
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

// The per-receiver gains of ChannelResult from its paths and fields.
void receiverGains(std::size_t receivers, const std::vector<PathGeometry>& paths, const std::vector<PathField>& fields,
                   int txPorts, std::vector<double>* incoherentDb, std::vector<double>* coherentDb);

}  // namespace launcher::channel
