// launcher.channel(...): a paths run of the physical engine from Python, with the configuration
// keys of build/channel as keyword arguments and the results as numpy arrays.
#include "ChannelModule.h"

#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#ifdef LAUNCHER_CHANNEL
#include "launcher/channel/ChannelRun.h"
#include "launcher/channel/Config.h"
#endif

namespace py = pybind11;

namespace launcher {

namespace {

#ifdef LAUNCHER_CHANNEL

// A Python value as the TOML text of a --set value.
std::string tomlValue(const std::string& key, const py::handle& value) {
  // Tested before int, because Python's bool is a subclass of int: True would otherwise become 1
  // instead of true.
  if (py::isinstance<py::bool_>(value)) return value.cast<bool>() ? "true" : "false";
  if (py::isinstance<py::int_>(value)) return std::to_string(value.cast<long long>());
  if (py::isinstance<py::float_>(value)) {
    char text[64];
    // 17 significant digits bring back the same double when the text is parsed.
    std::snprintf(text, sizeof text, "%.17g", value.cast<double>());
    std::string t = text;
    // 2.4e9 prints as "2400000000" and gets ".0", while 1e+20 has its exponent already. The "n" in
    // the set leaves inf and nan as they are.
    if (t.find_first_of(".eEn") == std::string::npos) t += ".0";  // a float stays a float
    return t;
  }
  // Must come before the sequence test: a Python string is also a sequence, and its one-character
  // items are strings again, so the recursion would not end.
  if (py::isinstance<py::str>(value)) {
    std::string out = "\"";
    for (char c : value.cast<std::string>()) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }
  // Lists and tuples, nested ones too, become TOML arrays: (0, 0, 10) gives "[0, 0, 10]". The key
  // goes down with each item only so that an error can name it.
  if (py::isinstance<py::sequence>(value)) {
    std::string out = "[";
    bool first = true;
    for (const py::handle& item : value.cast<py::sequence>()) {
      out += (first ? "" : ", ") + tomlValue(key, item);
      first = false;
    }
    return out + "]";
  }
  throw py::value_error(key + ": a value of type " + std::string(py::str(value.get_type())) +
                        " is no configuration value");
}

// Copies the values into a new numpy array that owns its memory, so the result outlives the C++
// tables. The product of `shape` must equal the number of values, since the copy goes by the
// vector's length alone; they fill the array row by row.
template <class T>
py::array_t<T> array(const std::vector<T>& values, std::vector<py::ssize_t> shape) {
  py::array_t<T> out(shape);
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

py::object channelRun(const std::string& scene, const py::object& config, const py::kwargs& keys) {
  using namespace launcher::channel;
  std::vector<std::string> sets;
  for (const auto& item : keys) {
    const std::string key = py::str(item.first);
    // Gives the "key=value" form of --set, for example "frequency=2400000000.0" for
    // frequency=2.4e9.
    sets.push_back(key + "=" + tomlValue(key, item.second));
  }
  const std::string configPath = config.is_none() ? std::string() : config.cast<std::string>();
  ChannelConfig cfg;
  std::string error;
  if (!loadConfig(configPath, sets, &cfg, &error)) throw py::value_error(error);
  ChannelResult r;
  bool ok;
  {
    // Other Python threads can go on during the run, so nothing in this block may touch a Python
    // object. The lock is back at the closing brace, also when the run throws, before any error or
    // array is made.
    py::gil_scoped_release release;
    ok = runChannelPaths(cfg, scene, &r, &error);
  }
  if (!ok) throw py::value_error(error);

  const PathTables t = pathTables(r);
  const py::ssize_t m = static_cast<py::ssize_t>(t.receivers), n = static_cast<py::ssize_t>(t.paths);
  const py::ssize_t k = static_cast<py::ssize_t>(t.interactionCount);
  // The names keep the order of the run's list, because interaction_material holds indices into
  // it.
  std::vector<std::string> materials;
  for (const Material& mat : r.materials.materials) materials.push_back(mat.name);
  py::dict out;
  out["receivers"] = array(t.position, {m, 3});
  out["path_gain_db"] = array(r.pathGainDb, {m});
  out["coherent_path_gain_db"] = array(r.coherentPathGainDb, {m});
  out["first_path"] = array(t.firstPath, {m});
  out["path_count"] = array(t.pathCount, {m});
  out["receiver"] = array(t.receiver, {n});
  out["delay"] = array(t.delay, {n});
  out["length"] = array(t.length, {n});
  // With dual polarisation each path has four coefficients in a row, [rx][tx]: path 1, rx 0, tx 1
  // is element 4 * 1 + 2 * 0 + 1 = 5 of the flat table.
  out["a"] = t.dual ? array(t.a, {n, 2, 2}) : array(t.a, {n});
  out["aod"] = array(t.aod, {n, 2});
  out["aoa"] = array(t.aoa, {n, 2});
  out["interactions"] = array(t.interactions, {n});
  out["first_interaction"] = array(t.firstInteraction, {n});
  out["interaction_kind"] = array(t.kind, {k});
  out["interaction_point"] = array(t.point, {k, 3});
  out["interaction_scene_file"] = array(t.sceneFile, {k});
  out["interaction_primitive"] = array(t.primitive, {k});
  out["interaction_material"] = array(t.material, {k});
  out["materials"] = materials;
  // Each key of the dictionary becomes an attribute of the namespace, so the keys must be valid
  // Python names.
  return py::module_::import("types").attr("SimpleNamespace")(**out);
}

#else

// Has the signature of the real function, so that the registration below compiles in both builds
// and the module still imports; only a call fails.
py::object channelRun(const std::string&, const py::object&, const py::kwargs&) {
  throw py::value_error("the physical engine is not built into this module (libtomlplusplus-dev missing)");
}

#endif

}  // namespace

void registerChannelModule(py::module_& m) {
  // The kwargs parameter collects each keyword other than scene and config, so a configuration key
  // with either of those names could not be set this way.
  m.def("channel", &channelRun, py::arg("scene"), py::arg("config") = py::none(),
        R"(A paths run of the physical engine, as `channel paths` runs it, without writing a file.

scene is the scene folder (buildings.txt, terrain.txt, buildings_edges.txt, terrain_edges.txt,
optionally materials.toml); config an optional TOML configuration file; every further keyword is a
configuration key (frequency=2.4e9, tx_position=[0, 0, 10], receivers="0 100 0 1.5", rays=100000,
...), overriding the file, as --set does. Returns a namespace of numpy arrays:
  receivers (m, 3), path_gain_db (m,), coherent_path_gain_db (m,), first_path (m,), path_count (m,)
  receiver, delay (s), length (m), interactions, first_interaction (n,)
  a (n,) complex coefficients, or (n, 2, 2) [rx port][tx port] with dual polarisation
  aod, aoa (n, 2) theta from +z and phi from +x, radians
  interaction_kind (1 reflection, 2 diffraction, 3 scattering), interaction_point (k, 3),
  interaction_scene_file (0 buildings, 1 terrain), interaction_primitive (0-based line),
  interaction_material (index into materials)
A bad key or value raises ValueError naming it.)");
}

}  // namespace launcher
