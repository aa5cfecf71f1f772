#include "launcher/channel/Config.h"

namespace launcher::channel {

const std::vector<ConfigKey>& configKeys() {
  static const std::vector<ConfigKey> keys;
  return keys;
}

ChannelConfig defaultConfig() { return {}; }

bool loadConfig(const std::string&, const std::vector<std::string>&, ChannelConfig*, std::string*) { return false; }
bool parseConfig(const std::string&, const std::vector<std::string>&, ChannelConfig*, std::string*) { return false; }
std::string configHelp() { return {}; }

}  // namespace launcher::channel
