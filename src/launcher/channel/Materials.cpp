/*
 * Turns a TOML text into the run's material table and, for each of the two scene files, a file
 * material and sorted polygon ranges, then answers lookups from them. parseMaterials checks the
 * top-level keys and hands each file to assignFile, where materialIndex appends a material on its
 * first mention, so table indices follow the order of mention. The result is built aside and
 * reaches the caller only on success; failures return false with a message that gains the source
 * name on its way out. Frequency plays no part in parsing: materialProperties evaluates the laws
 * later, and checkMaterials does so for the whole table.
 */
#include "launcher/channel/Materials.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include <toml++/toml.h>

namespace launcher::channel {

namespace {

constexpr double kVacuumPermittivity = 8.8541878128e-12;  // F/m
constexpr double kPi = 3.14159265358979323846;

// %g keeps six significant digits, at most 13 characters for a finite double such as
// -1.23457e-308, so 32 bytes suffice.
std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// For glass this gives "0.1 to 100 GHz or 220 to 450 GHz".
std::string rangeText(const Material& m) {
  std::string text;
  for (const MaterialLaw& law : m.laws) {
    if (!text.empty()) text += " or ";
    text += number(law.minGHz) + " to " + number(law.maxGHz) + " GHz";
  }
  return text;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so references into it
// stay valid. A row gives the name and its laws as a, b, c, d, minGHz, maxGHz; the scattering
// members keep the defaults of Material.
const std::vector<Material>& standardMaterials() {
  // ITU-R P.2040-3, Table 3: a, b, c, d and the frequency range in GHz.
  static const std::vector<Material> table = {
      {"vacuum", {{1, 0, 0, 0, 0.001, 100}}},
      {"concrete", {{5.24, 0, 0.0462, 0.7822, 1, 100}}},
      {"brick", {{3.91, 0, 0.0238, 0.16, 1, 40}}},
      {"plasterboard", {{2.73, 0, 0.0085, 0.9395, 1, 100}}},
      {"wood", {{1.99, 0, 0.0047, 1.0718, 0.001, 100}}},
      {"glass", {{6.31, 0, 0.0036, 1.3394, 0.1, 100}, {5.79, 0, 0.0004, 1.658, 220, 450}}},
      {"ceiling_board", {{1.48, 0, 0.0011, 1.0750, 1, 100}, {1.52, 0, 0.0029, 1.029, 220, 450}}},
      {"chipboard", {{2.58, 0, 0.0217, 0.7800, 1, 100}}},
      {"plywood", {{2.71, 0, 0.33, 0, 1, 40}}},
      {"marble", {{7.074, 0, 0.0055, 0.9262, 1, 60}}},
      {"floorboard", {{3.66, 0, 0.0044, 1.3515, 50, 100}}},
      {"metal", {{1, 0, 1e7, 0, 1, 100}}},
      {"very_dry_ground", {{3, 0, 0.00015, 2.52, 1, 10}}},
      {"medium_dry_ground", {{15, -0.1, 0.035, 1.63, 1, 10}}},
      {"wet_ground", {{30, -0.4, 0.15, 1.30, 1, 10}}},
  };
  return table;
}

// Hands out a copy, which customMaterial may then alter without touching the shared table. On
// false *out is unchanged.
bool standardMaterial(const std::string& name, Material* out) {
  for (const Material& m : standardMaterials())
    if (m.name == name) {
      *out = m;
      return true;
    }
  return false;
}

Material constantMaterial(const std::string& name, double permittivity, double conductivity) {
  Material m;
  m.name = name;
  // Exponents of 0 make both powers of f equal 1, so the two values hold at each frequency from 0
  // to 1e300 GHz.
  m.laws = {{permittivity, 0, conductivity, 0, 0, 1e300}};
  return m;
}

// The first law whose range holds the frequency decides, both ends included. Concrete at 3.5e9 Hz
// gives f = 3.5, permittivity 5.24 and conductivity 0.0462 · 3.5^0.7822, about 0.123 S/m.
bool materialProperties(const Material& m, double frequency, double* permittivity, double* conductivity,
                        std::string* error) {
  double f = frequency / 1e9;
  for (const MaterialLaw& law : m.laws) {
    // Written as a negation so that a NaN frequency matches no law and ends in the error. Bands
    // may leave gaps: glass at 150 GHz lies between its two laws and fails too.
    if (!(f >= law.minGHz && f <= law.maxGHz)) continue;
    *permittivity = law.a * std::pow(f, law.b);
    *conductivity = law.c * std::pow(f, law.d);
    return true;
  }
  *error = "material " + m.name + ": " + number(f) + " GHz is outside its frequency range " + rangeText(m);
  return false;
}

// The negative imaginary part stands for loss under the time factor e^(+jωt), so field code must
// use the same sign. The frequency is in Hz here, not GHz as in the laws, and must not be 0, since
// it divides. With 5.24 and 0.123 S/m at 3.5e9 Hz the result is about 5.24 − 0.63j.
std::complex<double> complexPermittivity(double permittivity, double conductivity, double frequency) {
  double omega = 2 * kPi * frequency;
  return {permittivity, -conductivity / (omega * kVacuumPermittivity)};
}

int MaterialAssignment::materialOf(int sceneFile, int primitive) const {
  const std::vector<LineRange>& ranges = lineRanges[sceneFile];
  // The last range starting at or before the primitive.
  auto after = std::upper_bound(ranges.begin(), ranges.end(), static_cast<long>(primitive),
                                [](long p, const LineRange& r) { return p < r.first; });
  // Ranges are disjoint and ascending, so this one predecessor is the sole candidate; the test
  // against begin() keeps std::prev valid. With ranges 0..4 and 9..19, primitive 7 finds 0..4,
  // which ends too early, and gets the file's material.
  if (after != ranges.begin() && primitive <= std::prev(after)->last) return std::prev(after)->material;
  return fileMaterial[sceneFile];
}

namespace {

// The position is the scene file's index, shared with kDefaultMaterials, fileMaterial and
// lineRanges: 0 for buildings, 1 for terrain. Reordering one means reordering all.
const char* const kFileKeys[2] = {"buildings", "terrain"};
// These names pass through materialIndex like any other, so a [materials.concrete] table also
// changes what buildings get by default.
const char* const kDefaultMaterials[2] = {"concrete", "medium_dry_ground"};

// Reads the number at key of a custom material's table into *out; false with *error when it is no number.
bool readNumber(const toml::table& t, const char* key, const std::string& where, double* out, bool* present,
                std::string* error) {
  const toml::node* node = t.get(key);
  *present = node != nullptr;
  // A missing key counts as success and leaves *out alone, so the caller's default survives;
  // *present tells the two cases apart.
  if (!node) return true;
  std::optional<double> v = node->value<double>();
  // TOML can spell inf and nan as floats, so a parsed number still needs the finite test.
  if (!v || !std::isfinite(*v)) {
    *error = where + "." + key + ": not a number";
    return false;
  }
  *out = *v;
  return true;
}

// Builds the custom material `name` from its table [materials.NAME].
bool customMaterial(const std::string& name, const toml::table& t, const std::string& where, Material* out,
                    std::string* error) {
  static const char* const known[] = {"permittivity", "conductivity", "a", "b", "c", "d", "min_ghz",
                                      "max_ghz", "scattering", "scattering_model", "alpha_r"};
  // Refusing unknown keys turns a misspelt optional key into an error instead of a silently used
  // default.
  for (auto&& [key, node] : t) {
    bool ok = false;
    for (const char* k : known) ok = ok || key.str() == k;
    if (!ok) {
      *error = where + ": unknown key " + std::string(key.str());
      return false;
    }
  }
  Material m;
  // A table named like a standard material starts from that material's laws, so [materials.glass]
  // may set just scattering and keep both bands.
  bool standard = standardMaterial(name, &m);
  m.name = name;
  // Defaults for absent keys, in the order of keys[] and has[]. The 0 for a is below the minimum
  // of 1 checked later, so a law without a is refused, while b, c and d may be left out.
  double v[8] = {1, 0, 0, 0, 1, 0, 0, 1e300};  // permittivity, conductivity, a, b, c, d, min, max
  bool has[8];
  const char* keys[8] = {"permittivity", "conductivity", "a", "b", "c", "d", "min_ghz", "max_ghz"};
  for (int i = 0; i < 8; ++i)
    if (!readNumber(t, keys[i], where, &v[i], &has[i], error)) return false;
  bool constant = has[0] || has[1];
  bool law = has[2] || has[3] || has[4] || has[5];
  // One without the other would silently pair the given value with a default, so the two must come
  // together.
  if (has[0] != has[1]) {
    *error = where + ": give both permittivity and conductivity";
    return false;
  }
  if (constant && law) {
    *error = where + ": give either permittivity and conductivity or a, b, c, d, not both";
    return false;
  }
  // Both spellings become one MaterialLaw; the constant form sets the exponents to 0.
  if (constant || law) {
    MaterialLaw l;
    l.a = constant ? v[0] : v[2];
    l.b = constant ? 0 : v[3];
    l.c = constant ? v[1] : v[4];
    l.d = constant ? 0 : v[5];
    l.minGHz = v[6];
    l.maxGHz = v[7];
    if (!(l.a >= 1)) {
      *error = where + ": relative permittivity " + number(l.a) + " is below 1";
      return false;
    }
    if (!(l.c >= 0)) {
      *error = where + ": conductivity " + number(l.c) + " is negative";
      return false;
    }
    if (!(l.minGHz >= 0 && l.minGHz <= l.maxGHz)) {
      *error = where + ": min_ghz " + number(l.minGHz) + " and max_ghz " + number(l.maxGHz) + " are no range";
      return false;
    }
    // Replaces all inherited laws: a constant given for glass takes the place of both of its
    // bands.
    m.laws = {l};
  } else if (!standard) {
    *error = where + ": a custom material needs permittivity and conductivity, or a, b, c, d";
    return false;
  }
  // readNumber needs somewhere to put the presence flag, but its value doesn't matter here: an
  // absent key leaves m.scattering as it was.
  bool hasS;
  if (!readNumber(t, "scattering", where, &m.scattering, &hasS, error)) return false;
  if (!(m.scattering >= 0 && m.scattering <= 1)) {
    *error = where + ".scattering: " + number(m.scattering) + " is not within 0 to 1";
    return false;
  }
  if (const toml::node* model = t.get("scattering_model")) {
    std::optional<std::string> text = model->value<std::string>();
    if (text && *text == "lambertian") {
      m.scatteringModel = ScatteringModel::Lambertian;
    } else if (text && *text == "directive") {
      m.scatteringModel = ScatteringModel::Directive;
    } else {
      *error = where + ".scattering_model: not \"lambertian\" or \"directive\"";
      return false;
    }
  }
  if (const toml::node* alpha = t.get("alpha_r")) {
    // value_exact takes TOML integers alone, so 4.0 is refused. The range test before the cast
    // keeps the value within int.
    std::optional<int64_t> a = alpha->value_exact<int64_t>();
    if (!a || *a < 1 || *a > 10) {
      *error = where + ".alpha_r: not an integer from 1 to 10";
      return false;
    }
    m.directiveAlpha = static_cast<int>(*a);
  }
  *out = m;
  return true;
}

// The index of material `name` in the run's table, adding it (standard or custom) when new.
bool materialIndex(const std::string& name, const toml::table* customs, const std::string& where,
                   MaterialAssignment* out, int* index, std::string* error) {
  // Searching by name first gives each material one entry, however many files and ranges mention
  // it.
  for (size_t i = 0; i < out->materials.size(); ++i)
    if (out->materials[i].name == name) {
      *index = static_cast<int>(i);
      return true;
    }
  Material m;
  // A custom table is looked up before the standard materials, so it shadows a standard one of the
  // same name.
  const toml::table* custom = customs ? customs->get_as<toml::table>(name) : nullptr;
  if (custom) {
    if (!customMaterial(name, *custom, "materials." + name, &m, error)) return false;
  } else if (!standardMaterial(name, &m)) {
    *error = where + ": unknown material \"" + name + "\"";
    return false;
  }
  *index = static_cast<int>(out->materials.size());
  out->materials.push_back(m);
  return true;
}

// Parses a line key: "12" or a range "10-20", 1-based, into [*first, *last].
bool lineRange(const std::string& key, long* first, long* last) {
  const char* text = key.c_str();
  char* end = nullptr;
  // strtol would skip leading blanks and accept a sign, so the digit tests here and after the dash
  // refuse keys such as " 12", "+3" and "10--20".
  if (*text < '0' || *text > '9') return false;
  *first = std::strtol(text, &end, 10);
  *last = *first;
  if (*end == '-') {
    const char* second = end + 1;
    if (*second < '0' || *second > '9') return false;
    *last = std::strtol(second, &end, 10);
  }
  return *end == '\0' && *first >= 1 && *last >= *first && *last <= 2000000000;
}

// Takes the three forms of a file's entry: absent (the default material), a string (one material
// for the file), or a table with optional material and lines.
bool assignFile(int file, const toml::node* node, const toml::table* customs, MaterialAssignment* out,
                std::string* error) {
  const std::string key = kFileKeys[file];
  std::string name = kDefaultMaterials[file];
  const toml::table* lines = nullptr;
  if (node && node->is_string()) {
    name = *node->value<std::string>();
  } else if (node && node->is_table()) {
    const toml::table& t = *node->as_table();
    for (auto&& [k, v] : t)
      if (k.str() != "material" && k.str() != "lines") {
        *error = key + ": unknown key " + std::string(k.str());
        return false;
      }
    if (const toml::node* m = t.get("material")) {
      if (!m->is_string()) {
        *error = key + ".material: not a material name";
        return false;
      }
      name = *m->value<std::string>();
    }
    if (const toml::node* l = t.get("lines")) {
      lines = l->as_table();
      if (!lines) {
        *error = key + ".lines: not a table of line = material";
        return false;
      }
    }
  } else if (node) {
    *error = key + ": not a material name or a table";
    return false;
  }
  // Registered before the ranges and even if ranges cover the whole file, because materialOf falls
  // back on it.
  if (!materialIndex(name, customs, key, out, &out->fileMaterial[file], error)) return false;
  if (!lines) return true;
  std::vector<LineRange>& ranges = out->lineRanges[file];
  std::vector<std::string> names;  // each range's key, for the overlap message
  for (auto&& [k, v] : *lines) {
    std::string where = key + ".lines." + std::string(k.str());
    long first, last;
    if (!lineRange(std::string(k.str()), &first, &last)) {
      *error = where + ": not a line number or range of line numbers (from 1)";
      return false;
    }
    if (!v.is_string()) {
      *error = where + ": not a material name";
      return false;
    }
    int index;
    if (!materialIndex(*v.value<std::string>(), customs, where, out, &index, error)) return false;
    // Keys count from 1 and primitives from 0, so "10-20" is stored as 9..19.
    ranges.push_back({first - 1, last - 1, index});
    names.push_back(std::string(k.str()));
  }
  // Sorts indices rather than the ranges so that each range stays paired with its key in names.
  // The sort is needed because the table's keys are strings, whose order is not numeric.
  std::vector<size_t> order(ranges.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ranges[a].first < ranges[b].first; });
  std::vector<LineRange> sorted;
  for (size_t n = 0; n < order.size(); ++n) {
    // After sorting, comparing neighbours is enough, since earlier ranges have already been shown
    // to end sooner. Both ends are included, so "10-20" and "20-30" (9..19 and 19..29) overlap.
    if (n > 0 && ranges[order[n]].first <= ranges[order[n - 1]].last) {
      *error = key + ".lines." + names[order[n]] + ": overlaps " + key + ".lines." + names[order[n - 1]];
      return false;
    }
    sorted.push_back(ranges[order[n]]);
  }
  ranges = std::move(sorted);
  return true;
}

}  // namespace

bool parseMaterials(const std::string& text, const std::string& sourceName, MaterialAssignment* out,
                    std::string* error) {
  toml::table root;
  try {
    root = toml::parse(text, sourceName);
  } catch (const toml::parse_error& e) {
    *error = sourceName + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
    return false;
  }
  for (auto&& [k, v] : root)
    if (k.str() != "buildings" && k.str() != "terrain" && k.str() != "materials") {
      *error = sourceName + ": unknown key " + std::string(k.str());
      return false;
    }
  const toml::table* customs = nullptr;
  if (const toml::node* m = root.get("materials")) {
    customs = m->as_table();
    // Establishing here that each entry is a table is what lets the final loop dereference
    // as_table() without a test.
    bool tables = customs != nullptr;
    if (customs)
      for (auto&& [k, v] : *customs) tables = tables && v.is_table();
    if (!tables) {
      *error = sourceName + ": materials: not a table of [materials.NAME] tables";
      return false;
    }
  }
  // Filled aside so that a failure halfway leaves the caller's *out unchanged.
  MaterialAssignment result;
  for (int file = 0; file < 2; ++file)
    if (!assignFile(file, root.get(kFileKeys[file]), customs, &result, error)) {
      *error = sourceName + ": " + *error;
      return false;
    }
  // Custom materials that no line uses are still checked.
  if (customs)
    for (auto&& [k, v] : *customs) {
      // Thrown away after the check: an unused material doesn't enter the run's table, so
      // checkMaterials won't reject it for its frequency range.
      Material m;
      std::string name(k.str());
      if (!customMaterial(name, *v.as_table(), "materials." + name, &m, error)) {
        *error = sourceName + ": " + *error;
        return false;
      }
    }
  *out = std::move(result);
  return true;
}

bool loadMaterials(const std::string& path, MaterialAssignment* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  // An empty text has no keys, so assignFile falls back on kDefaultMaterials for both files.
  if (!in) return parseMaterials("", path, out, error);
  std::ostringstream text;
  text << in.rdbuf();
  return parseMaterials(text.str(), path, out, error);
}

// File materials count even when no polygon ends up with them. At 28 GHz the default terrain,
// medium_dry_ground, fails because its law stops at 10 GHz, until the materials file names
// another.
bool checkMaterials(const MaterialAssignment& assignment, double frequency, std::string* error) {
  double permittivity, conductivity;
  for (const Material& m : assignment.materials)
    if (!materialProperties(m, frequency, &permittivity, &conductivity, error)) return false;
  return true;
}

}  // namespace launcher::channel
