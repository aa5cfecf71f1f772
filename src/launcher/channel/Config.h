#pragma once

#include <string>
#include <vector>

#include "launcher/channel/Vec3.h"

namespace launcher::channel {

// The settings of a run of the physical engine. A value-initialised one is all zeros and empty;
// defaultConfig() holds the key table's defaults.
struct ChannelConfig {
  double frequency = 0;  // Hz
  Vec3 txPosition;
  double txPowerDbm = 0;
  std::string txAntenna;
  double txAzimuth = 0, txTilt = 0;  // degrees
  std::string txPolarization;
  std::string rxAntenna;
  double rxAzimuth = 0, rxTilt = 0;
  std::string rxPolarization;
  std::string receivers;     // receiver type string: "0 x y z", "1", "2 ...", "3 ...", "4"
  std::string receiverFile;  // for the types 1 and 4
  long rays = 0;
  int maxReflections = 0, maxDiffractions = 0;
  bool diffuse = false;
  double captureDistance = 0;  // m
  bool directDiffraction = false;  // single-diffraction candidates found directly, besides the rays
  bool recombine = false;          // single-diffraction sequences joined from known paths' parts
  int neighbourReceivers = 0;      // each path's sequence tried at this many nearest receivers, repeatedly
  int threads = 0;             // 0: all cores
  // Radio maps.
  std::vector<double> mapGrid;  // [x0, y0, x1, y1, cell]
  double mapHeight = 0;
  double mapHeightAboveGround = 0;
  double precisionDb = 0;
  double timeBudget = 0;  // s, 0: none
};

// A value of the configuration as read from TOML or --set.
struct ConfigValue {
  double number = 0;
  std::vector<double> numbers;
  std::string text;
  bool flag = false;
};

enum class ConfigType : int { Number, Integer, Bool, String, Numbers };

// One row of the key table: the file key, its type, unit ("" none), default (TOML text), one line of
// description, and where the value goes. Numbers of a Numbers key: count (0 any); choices: "a|b|c".
struct ConfigKey {
  const char* key;
  ConfigType type;
  const char* unit;
  const char* defaultValue;
  const char* description;
  void (*store)(ChannelConfig&, const ConfigValue&);
  int count = 0;
  const char* choices = nullptr;
  double minimum = -1e308, maximum = 1e308;
};

// Every key of the configuration, in documentation order.
const std::vector<ConfigKey>& configKeys();

// The defaults of every key.
ChannelConfig defaultConfig();
// Reads the TOML file (none when tomlPath is empty) and then the --set key=value overrides in
// order; false with *error naming the key, value or unit on a fault.
bool loadConfig(const std::string& tomlPath, const std::vector<std::string>& sets, ChannelConfig* out,
                std::string* error);
// The same from the file's text (the fuzz target's and the tests' entry).
bool parseConfig(const std::string& text, const std::vector<std::string>& sets, ChannelConfig* out,
                 std::string* error);
// The same, naming the source `where` (a file name) in errors.
bool parseConfigFrom(const std::string& text, const std::string& where, const std::vector<std::string>& sets,
                     ChannelConfig* out, std::string* error);
// Every key with its unit, default and description, for `channel --help`.
std::string configHelp();
// The key table as a Markdown table (the documentation's).
std::string configMarkdown();

}  // namespace launcher::channel
