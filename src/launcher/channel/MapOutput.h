#pragma once

#include <string>
#include <vector>

#include "launcher/channel/Config.h"
#include "launcher/channel/MapRun.h"
#include "launcher/channel/RadioMap.h"

namespace launcher::channel {

// Writes the map as HDF5 (the layout of docs/maps.md: /map/path_gain_db, /map/rays,
// /map/std_error_db as ny × nx, /map/x, /map/y, /map/z, the configuration and the run's figures as
// attributes of the root). The file appears whole or not at all; false with *error otherwise.
bool writeMapFile(const std::string& path, const RadioMap& map, const ChannelConfig& config, const MapRunInfo& info,
                  std::string* error);

// `channel map`: reads the configuration (file and --set overrides) and the scene folder, makes the
// map and writes it to `output` (HDF5, docs/maps.md). Returns the exit status: 0, 1 on a fault of
// the inputs or the output, 2 on a bad key or value; messages on standard error.
int runMap(const std::string& sceneFolder, const std::string& configPath, const std::vector<std::string>& sets,
           const std::string& output);

}  // namespace launcher::channel
