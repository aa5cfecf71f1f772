/*
 * Turns TOML text and key=value overrides into a ChannelConfig, driven by a single table whose
 * rows hold a key's type, unit, default, limits and a function that stores the value. A load
 * starts from the table's defaults, applies the file's keys, then the overrides in order, and last
 * checks the receiver settings together, so a later source wins over an earlier one. Values from
 * all three sources pass through readValue before a row's store function runs. Failures travel
 * back as false with a text to which each level adds its part: the reason, then the key, then the
 * source. The help text and the Markdown table are printed from the same rows.
 */
#include "launcher/channel/Config.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include <toml++/toml.h>

namespace launcher::channel {

namespace {

using T = ConfigType;

// The antenna and polarisation names the key table accepts.
constexpr const char* kAntennas = "isotropic|short_dipole|half_wave_dipole|tr38901";
// Entries are compared whole and with case, so "+45" is accepted while "45" and "v" are not.
// Spaces around a bar would become part of an entry.
constexpr const char* kPolarizations = "V|H|+45|-45|dual";

}  // namespace

// A new key needs its field in ChannelConfig and one row here; parsing, defaults and both printed
// tables follow from the row. A store function that indexes v.numbers relies on the row's count:
// tx_position reads elements 0 to 2 and so must keep count 3. Minimum and maximum are in the base
// unit and inclusive. The table is static, so pointers to its rows stay valid after the call.
const std::vector<ConfigKey>& configKeys() {
  // key, type, unit, default (TOML), description, store, count, choices, minimum, maximum
  static const std::vector<ConfigKey> keys = {
      {"frequency", T::Number, "Hz", "2.4e9", "carrier frequency (the wavelength follows)",
       [](ChannelConfig& c, const ConfigValue& v) { c.frequency = v.number; }, 0, nullptr, 1, 1e15},
      {"tx_position", T::Numbers, "m", "[0.0, 0.0, 10.0]", "transmitter position [x, y, z]",
       [](ChannelConfig& c, const ConfigValue& v) { c.txPosition = {v.numbers[0], v.numbers[1], v.numbers[2]}; }, 3},
      {"tx_power_dbm", T::Number, "dBm", "0.0", "transmit power",
       [](ChannelConfig& c, const ConfigValue& v) { c.txPowerDbm = v.number; }},
      {"tx_antenna", T::String, "", "\"isotropic\"", "transmit antenna pattern: isotropic, short_dipole, half_wave_dipole, tr38901",
       [](ChannelConfig& c, const ConfigValue& v) { c.txAntenna = v.text; }, 0, kAntennas},
      {"tx_orientation", T::Numbers, "deg", "[0.0, 0.0]", "transmit boresight [azimuth from +x towards +y, downward tilt]",
       [](ChannelConfig& c, const ConfigValue& v) { c.txAzimuth = v.numbers[0]; c.txTilt = v.numbers[1]; }, 2},
      {"tx_polarization", T::String, "", "\"V\"", "transmit polarisation: V, H, +45, -45, dual (ports V and H)",
       [](ChannelConfig& c, const ConfigValue& v) { c.txPolarization = v.text; }, 0, kPolarizations},
      {"rx_antenna", T::String, "", "\"isotropic\"", "receive antenna pattern, as tx_antenna",
       [](ChannelConfig& c, const ConfigValue& v) { c.rxAntenna = v.text; }, 0, kAntennas},
      {"rx_orientation", T::Numbers, "deg", "[0.0, 0.0]", "receive boresight [azimuth, downward tilt]",
       [](ChannelConfig& c, const ConfigValue& v) { c.rxAzimuth = v.numbers[0]; c.rxTilt = v.numbers[1]; }, 2},
      {"rx_polarization", T::String, "", "\"V\"", "receive polarisation, as tx_polarization",
       [](ChannelConfig& c, const ConfigValue& v) { c.rxPolarization = v.text; }, 0, kPolarizations},
      {"receivers", T::String, "", "\"0 100 0 1.5\"", "receiver type string: \"0 x y z\", \"1\" (line file), \"2 xmin ymin xmax ymax z sx sy\", \"3 xmin ymin zmin xmax ymax zmax sx sy sz\", \"4\" (list file)",
       [](ChannelConfig& c, const ConfigValue& v) { c.receivers = v.text; }},
      {"receiver_file", T::String, "", "\"\"", "receiver line (type 1) or list (type 4) file",
       [](ChannelConfig& c, const ConfigValue& v) { c.receiverFile = v.text; }},
      {"rays", T::Integer, "", "1000000", "number of launch directions (Fibonacci lattice)",
       [](ChannelConfig& c, const ConfigValue& v) { c.rays = static_cast<long>(v.number); }, 0, nullptr, 1, 1e12},
      {"max_reflections", T::Integer, "", "3", "most specular reflections per path",
       [](ChannelConfig& c, const ConfigValue& v) { c.maxReflections = static_cast<int>(v.number); }, 0, nullptr, 0, 30},
      {"max_diffractions", T::Integer, "", "1", "most edge diffractions per path",
       [](ChannelConfig& c, const ConfigValue& v) { c.maxDiffractions = static_cast<int>(v.number); }, 0, nullptr, 0, 10},
      {"diffuse", T::Bool, "", "false", "diffuse scattering by the materials' scattering coefficients",
       [](ChannelConfig& c, const ConfigValue& v) { c.diffuse = v.flag; }},
      {"capture_distance", T::Number, "m", "1.0", "radius of a receiver's capture sphere for candidate rays",
       [](ChannelConfig& c, const ConfigValue& v) { c.captureDistance = v.number; }, 0, nullptr, 1e-6, 1e9},
      {"direct_diffraction", T::Bool, "", "true", "paths: every single-diffraction path from the edges directly, besides the rays' candidates",
       [](ChannelConfig& c, const ConfigValue& v) { c.directDiffraction = v.flag; }},
      {"neighbour_receivers", T::Integer, "", "8", "paths: each path's interaction sequence is tried at this many nearest receivers, round by round until none gains a path; 0: off",
       [](ChannelConfig& c, const ConfigValue& v) { c.neighbourReceivers = static_cast<int>(v.number); }, 0, nullptr, 0, 64},
      {"recombine", T::Bool, "", "true", "paths: sequences of one diffraction joined from the edges the transmitter sees and the heads and tails of each receiver's paths, solved exactly",
       [](ChannelConfig& c, const ConfigValue& v) { c.recombine = v.flag; }},
      {"threads", T::Integer, "", "0", "worker threads, 0 for all cores",
       [](ChannelConfig& c, const ConfigValue& v) { c.threads = static_cast<int>(v.number); }, 0, nullptr, 0, 4096},
      {"map_grid", T::Numbers, "m", "[-500.0, -500.0, 500.0, 500.0, 10.0]", "radio map cells [x0, y0, x1, y1, cell side]",
       [](ChannelConfig& c, const ConfigValue& v) { c.mapGrid = v.numbers; }, 5},
      {"map_height", T::Number, "m", "1.5", "height of the radio map's plane (when map_height_above_ground is 0)",
       [](ChannelConfig& c, const ConfigValue& v) { c.mapHeight = v.number; }},
      {"map_height_above_ground", T::Number, "m", "0.0", "radio map this high above the terrain under each cell centre; 0: the plane at map_height",
       [](ChannelConfig& c, const ConfigValue& v) { c.mapHeightAboveGround = v.number; }, 0, nullptr, 0, 1e6},
      {"precision_db", T::Number, "dB", "0.0", "radio map: add rays in rounds until 95 % of the cells with energy have this standard error; 0: one round of rays",
       [](ChannelConfig& c, const ConfigValue& v) { c.precisionDb = v.number; }, 0, nullptr, 0, 100},
      {"time_budget", T::Number, "s", "0.0", "radio map: no further round of rays after this time; 0: none",
       [](ChannelConfig& c, const ConfigValue& v) { c.timeBudget = v.number; }, 0, nullptr, 0, 1e9},
  };
  return keys;
}

namespace {

// %g keeps six significant digits, so 1234567 appears as 1.23457e+06 in a range message; the
// comparison itself uses the full value.
std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

const char* typeName(ConfigType t) {
  switch (t) {
    case T::Number: return "number";
    case T::Integer: return "integer";
    case T::Bool: return "bool";
    case T::String: return "string";
    case T::Numbers: return "numbers";
  }
  return "";
}

// The match is exact, including case. The result points into the static table, so callers may keep
// it; null means an unknown key.
const ConfigKey* findKey(const std::string& name) {
  for (const ConfigKey& k : configKeys())
    if (name == k.key) return &k;
  return nullptr;
}

// Whether the unit takes decimal prefixes (GHz, km, ns).
bool prefixed(const std::string& base) { return base == "Hz" || base == "m" || base == "s"; }

// The factor of a unit text to the key's base unit ("GHz" for Hz, "km" for m, "ns" for s).
bool unitFactor(const std::string& base, const std::string& unit, double* factor) {
  // Exact equality comes first: it is the way units without prefixes (dBm, deg, dB) match, and it
  // makes a lone "m" the metre rather than the prefix milli.
  if (unit == base) {
    *factor = 1;
    return true;
  }
  if (!prefixed(base)) return false;
  // Case matters: "MHz" gives 1e6 and "mHz" 1e-3. Prefixes are strings rather than single
  // characters because the micro sign can take more than one byte.
  static const struct { const char* prefix; double factor; } prefixes[] = {
      {"T", 1e12}, {"G", 1e9}, {"M", 1e6}, {"k", 1e3}, {"c", 1e-2}, {"m", 1e-3}, {"u", 1e-6}, {"µ", 1e-6}, {"n", 1e-9}};
  for (const auto& p : prefixes)
    if (unit == std::string(p.prefix) + base) {
      // Centi serves lengths and times ("5 cm" becomes 0.05) but is refused for frequencies.
      if (base == "Hz" && *p.prefix == 'c') return false;
      *factor = p.factor;
      return true;
    }
  return false;
}

// A number from a TOML number or a string "value unit"; *error says what is wrong.
bool readNumber(const ConfigKey& key, const toml::node& node, double* out, std::string* error) {
  if (node.is_number()) {
    *out = *node.value<double>();
  } else if (node.is_string()) {
    std::string text = *node.value<std::string>();
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod stops at the first character that cannot continue the number, so "2.4 GHz" gives 2.4
    // and leaves " GHz" as the unit. It also reads "inf" and "nan", which the finite check further
    // down rejects.
    double v = std::strtod(begin, &end);
    if (end == begin) {
      *error = "\"" + text + "\" is not a number";
      return false;
    }
    std::string unit(end);
    // For a remainder of blanks only, the first erase gets npos as its length and clears the text.
    // The second then computes npos + 1, which wraps to 0, and erasing from 0 in an empty string
    // is valid.
    unit.erase(0, unit.find_first_not_of(' '));
    unit.erase(unit.find_last_not_of(' ') + 1);
    double factor;
    // A string must carry a unit: the TOML number 2.4e9 is taken in the base unit, but the string
    // "2.4e9" is refused. factor is set only when unitFactor succeeds, and both failing cases
    // leave before it is used.
    if (unit.empty() || !unitFactor(key.unit, unit, &factor)) {
      if (*key.unit == '\0')
        *error = "\"" + text + "\" is not a number (this key has no unit)";
      else
        *error = "unit \"" + unit + "\" in \"" + text + "\" is not " + key.unit +
                 (prefixed(key.unit) ? " or a multiple of it" : "");
      return false;
    }
    *out = v * factor;
  } else {
    *error = "not a number";
    return false;
  }
  // This must precede the range test, because NaN compares false with both limits and would pass
  // it. Infinity can also come from the multiplication: "1e300 THz" overflows a double.
  if (!std::isfinite(*out)) {
    *error = "not a finite number";
    return false;
  }
  // The limits apply after the unit conversion: for frequency, "2.4 GHz" is tested as 2.4e9
  // against 1 to 1e15, and "1 mHz" fails as 0.001.
  if (*out < key.minimum || *out > key.maximum) {
    *error = number(*out) + " is outside " + number(key.minimum) + " to " + number(key.maximum);
    return false;
  }
  return true;
}

// Converts a TOML node to the key's value; false with *error (without the key's name).
bool readValue(const ConfigKey& key, const toml::node& node, ConfigValue* out, std::string* error) {
  // Only the member of ConfigValue that belongs to the key's type is filled, so a row's store
  // function must read that same member: number for both Number and Integer.
  switch (key.type) {
    case T::Number: return readNumber(key, node, &out->number, error);
    case T::Integer: {
      // value_exact yields a value only for a true TOML integer. Floats are taken separately so
      // that 1e6 can be written for rays; strings are refused here, even with digits.
      std::optional<int64_t> i = node.value_exact<int64_t>();
      std::optional<double> d = node.is_floating_point() ? node.value<double>() : std::nullopt;
      // A float counts as an integer when it equals its floor: 1e6 passes, 2.5 does not. The limit
      // 9e15 lies just below 2^53, up to which a double holds each integer exactly; it also stops
      // infinity, which equals its own floor.
      if (!i && !(d && std::floor(*d) == *d && std::fabs(*d) < 9e15)) {
        *error = "not an integer";
        return false;
      }
      out->number = i ? static_cast<double>(*i) : *d;
      // The rows that store into an int depend on these limits to keep the cast in range; the
      // largest of them is 4096, for threads.
      if (out->number < key.minimum || out->number > key.maximum) {
        *error = number(out->number) + " is outside " + number(key.minimum) + " to " + number(key.maximum);
        return false;
      }
      return true;
    }
    case T::Bool:
      // Nothing is converted: 1, 0 and the string "true" are refused.
      if (!node.is_boolean()) {
        *error = "not true or false";
        return false;
      }
      out->flag = *node.value<bool>();
      return true;
    case T::String: {
      if (!node.is_string()) {
        *error = "not a string";
        return false;
      }
      out->text = *node.value<std::string>();
      // Keys without choices, such as receivers and receiver_file, take any text at this point.
      if (!key.choices) return true;
      std::string choices = key.choices;
      // Walks the entries between bars. For "V|H|+45|-45|dual" the first bar is at 1, giving "V",
      // and the next start is 2. At the last entry bar is npos, so the length is huge and substr
      // cuts it at the end of the text; the comparison must therefore come before the break, or
      // "dual" would never match.
      for (size_t start = 0;;) {
        size_t bar = choices.find('|', start);
        if (choices.substr(start, bar - start) == out->text) return true;
        if (bar == std::string::npos) break;
        start = bar + 1;
      }
      std::string list = choices;
      for (char& c : list)
        if (c == '|') c = ',';
      *error = "\"" + out->text + "\" is not one of " + list;
      return false;
    }
    case T::Numbers: {
      const toml::array* array = node.as_array();
      if (!array) {
        *error = "not an array of numbers";
        return false;
      }
      // This check lets the store functions index numbers without testing its size. A count of 0
      // would accept any length.
      if (key.count && static_cast<int>(array->size()) != key.count) {
        *error = "needs " + std::to_string(key.count) + " numbers, has " + std::to_string(array->size());
        return false;
      }
      out->numbers.clear();
      for (const toml::node& item : *array) {
        double v;
        // Each element follows the rules of a single number, units and limits included: ["1 km",
        // 0, 10] gives 1000, 0, 10. An error leaves numbers partly filled, and the callers then
        // drop the value.
        if (!readNumber(key, item, &v, error)) return false;
        out->numbers.push_back(v);
      }
      return true;
    }
  }
  return false;
}

// Parses TOML text; false with *error "where:line: description".
bool parseToml(const std::string& text, const std::string& where, toml::table* out, std::string* error) {
  // The parser reports bad syntax by throwing; it is caught here so that the callers deal only in
  // false and a text.
  try {
    *out = toml::parse(text, where);
  } catch (const toml::parse_error& e) {
    *error = where + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
    return false;
  }
  return true;
}

// Only the top level is read: a [section] arrives as one key holding a table and is looked up by
// its name like the others. Keys before a faulty one are already stored in *out when this returns
// false, which is why parseConfigFrom passes a working copy.
bool applyTable(const toml::table& table, const std::string& where, ChannelConfig* out, std::string* error) {
  for (auto&& [name, node] : table) {
    std::string key(name.str());
    const ConfigKey* k = findKey(key);
    if (!k) {
      *error = where + ": unknown key " + key;
      return false;
    }
    ConfigValue value;
    std::string why;
    if (!readValue(*k, node, &value, &why)) {
      *error = where + ": " + key + ": " + why;
      return false;
    }
    k->store(*out, value);
  }
  return true;
}

// Applies one --set key=value; a value that is no TOML value is taken as a string.
bool applySet(const std::string& set, ChannelConfig* out, std::string* error) {
  std::string where = "--set " + set;
  // The first equals sign splits the text, so a value may contain further ones.
  size_t equals = set.find('=');
  if (equals == std::string::npos) {
    *error = where + ": not key=value";
    return false;
  }
  std::string key = set.substr(0, equals), text = set.substr(equals + 1);
  key.erase(0, key.find_first_not_of(' '));
  key.erase(key.find_last_not_of(' ') + 1);
  const ConfigKey* k = findKey(key);
  if (!k) {
    *error = where + ": unknown key " + key;
    return false;
  }
  toml::table table;
  // A parse failure is the normal case for plain text such as 2.4 GHz, so its message is dropped.
  std::string ignored;
  bool parsed = parseToml("v = " + text, where, &table, &ignored);
  // Text keys take the raw text unless it parsed as a TOML string. Otherwise rx_polarization=+45
  // would arrive as the integer 45 and be refused, and receivers=1 likewise. A quoted value does
  // parse as a string and loses its quotes.
  if (!parsed || (k->type == T::String && !table.get("v")->is_string())) {
    // The table is emptied first because insert leaves an existing key alone, and v may already
    // hold the parsed number.
    table = toml::table{};
    table.insert("v", text);
  }
  ConfigValue value;
  std::string why;
  if (!readValue(*k, *table.get("v"), &value, &why)) {
    *error = where + ": " + key + ": " + why;
    return false;
  }
  k->store(*out, value);
  return true;
}

// The checks across keys: the receiver type string and its file.
bool checkConfig(const ChannelConfig& c, std::string* error) {
  std::istringstream in(c.receivers);
  int code = -1;
  if (!(in >> code) || code < 0 || code > 4) {
    *error = "receivers: \"" + c.receivers + "\" does not start with a type code 0 to 4";
    return false;
  }
  // How many numbers must follow each type code: a point needs 3, type 2 needs 7 and type 3 needs
  // 9, while types 1 and 4 take their receivers from a file.
  static const int values[5] = {3, 0, 7, 9, 0};
  // On failure i equals the count read so far: "0 100 0" stops at i = 2 and is reported as having
  // 2 of 3. Further text after the needed numbers is not looked at.
  for (int i = 0; i < values[code]; ++i) {
    double v;
    if (!(in >> v)) {
      *error = "receivers: type " + std::to_string(code) + " needs " + std::to_string(values[code]) +
               " numbers after the code, \"" + c.receivers + "\" has " + std::to_string(i);
      return false;
    }
  }
  // Only the presence of a name is tested; the file is not opened here.
  if ((code == 1 || code == 4) && c.receiverFile.empty()) {
    *error = "receiver_file: receivers of type " + std::to_string(code) + " need a receiver file";
    return false;
  }
  return true;
}

}  // namespace

// Sends each default through readValue, the path user values take. Its result is not looked at, so
// a row's default must be valid TOML and meet that row's own type, count, choices and limits.
ChannelConfig defaultConfig() {
  ChannelConfig c;
  for (const ConfigKey& k : configKeys()) {
    toml::table table = toml::parse(std::string("v = ") + k.defaultValue);
    ConfigValue value;
    std::string error;
    readValue(k, *table.get("v"), &value, &error);
    k.store(c, value);
  }
  return c;
}

bool parseConfig(const std::string& text, const std::vector<std::string>& sets, ChannelConfig* out,
                 std::string* error) {
  return parseConfigFrom(text, "configuration", sets, out, error);
}

bool parseConfigFrom(const std::string& text, const std::string& where, const std::vector<std::string>& sets,
                     ChannelConfig* out, std::string* error) {
  // All work is done on this copy, and *out is assigned only after the last check, so a failed
  // load leaves the caller's configuration as it was.
  ChannelConfig c = defaultConfig();
  toml::table table;
  if (!parseToml(text, where, &table, error) || !applyTable(table, where, &c, error)) return false;
  for (const std::string& set : sets)
    if (!applySet(set, &c, error)) return false;
  // Runs after the overrides because the type code and the file name may come from different
  // sources, for example receiver_file from the TOML file and receivers from --set.
  if (!checkConfig(c, error)) return false;
  *out = c;
  return true;
}

bool loadConfig(const std::string& tomlPath, const std::vector<std::string>& sets, ChannelConfig* out,
                std::string* error) {
  // Empty text is a valid TOML document without keys, so this yields the defaults plus the
  // overrides.
  if (tomlPath.empty()) return parseConfigFrom("", "configuration", sets, out, error);
  std::ifstream in(tomlPath, std::ios::binary);
  if (!in) {
    *error = "cannot open the configuration " + tomlPath;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return parseConfigFrom(text.str(), tomlPath, sets, out, error);
}

// An entry takes two lines, the first like "frequency (number, Hz; default 2.4e9)"; the unit and
// its comma are left out for keys without one. Choices and limits are not printed, so a
// description has to mention those a user needs.
std::string configHelp() {
  std::string text = "Configuration keys (in the TOML file, or --set key=value):\n";
  for (const ConfigKey& k : configKeys()) {
    std::string head = std::string("  ") + k.key + " (" + typeName(k.type) + (*k.unit ? std::string(", ") + k.unit : "") +
                       "; default " + k.defaultValue + ")";
    text += head + "\n      " + k.description + "\n";
  }
  text += "Numbers with a unit may also be given as strings with a unit: \"2.4 GHz\", \"1.5 km\".\n";
  return text;
}

// Cells are written without escaping, so a bar in a row's description or default would split it
// into further columns.
std::string configMarkdown() {
  std::string text = "| Key | Type | Unit | Default | Description |\n|---|---|---|---|---|\n";
  for (const ConfigKey& k : configKeys()) {
    std::string description = k.description;
    text += std::string("| `") + k.key + "` | " + typeName(k.type) + " | " + k.unit + " | `" + k.defaultValue +
            "` | " + description + " |\n";
  }
  return text;
}

}  // namespace launcher::channel
