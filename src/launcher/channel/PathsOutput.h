#pragma once

#include <string>

#include "launcher/channel/ChannelRun.h"
#include "launcher/channel/Config.h"

namespace launcher::channel {

// Writes a paths run as HDF5 (the layout of docs/channel.md): /receivers/*, /paths/*,
// /interactions/*, the configuration as the root's attributes. Written under a temporary name in
// the same folder and renamed into place, so that no partial file is ever seen; false with *error
// (and nothing left behind) when it cannot be written.
bool writePathsOutput(const std::string& path, const ChannelConfig& config, const std::string& sceneFolder,
                      const ChannelResult& result, std::string* error);

}  // namespace launcher::channel
