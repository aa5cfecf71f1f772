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
  if (py::isinstance<py::bool_>(value)) return value.cast<bool>() ? "true" : "false";
  if (py::isinstance<py::int_>(value)) return std::to_string(value.cast<long long>());
  if (py::isinstance<py::float_>(value)) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value.cast<double>());
    std::string t = text;
    if (t.find_first_of(".eEn") == std::string::npos) t += ".0";  // a float stays a float
    return t;
  }
  if (py::isinstance<py::str>(value)) {
    std::string out = "\"";
    for (char c : value.cast<std::string>()) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }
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
    sets.push_back(key + "=" + tomlValue(key, item.second));
  }
  const std::string configPath = config.is_none() ? std::string() : config.cast<std::string>();
  ChannelConfig cfg;
  std::string error;
  if (!loadConfig(configPath, sets, &cfg, &error)) throw py::value_error(error);
  ChannelResult r;
  bool ok;
  {
    py::gil_scoped_release release;
    ok = runChannelPaths(cfg, scene, &r, &error);
  }
  if (!ok) throw py::value_error(error);

  const py::ssize_t m = static_cast<py::ssize_t>(r.receivers.size()), n = static_cast<py::ssize_t>(r.paths.size());
  std::vector<double> position, delay, length, aod, aoa, point;
  std::vector<std::complex<double>> a;
  std::vector<std::int64_t> receiver, interactions, firstInteraction, kind, file, primitive, material;
  std::vector<std::int64_t> firstPath(static_cast<std::size_t>(m), 0), pathCount(static_cast<std::size_t>(m), 0);
  for (const Vec3& p : r.receivers) position.insert(position.end(), {p.x, p.y, p.z});
  const bool dual = n > 0 && r.fields[0].polarizations == 2;
  for (py::ssize_t p = n; p-- > 0;) {
    firstPath[static_cast<std::size_t>(r.paths[static_cast<std::size_t>(p)].receiver)] = p;
    ++pathCount[static_cast<std::size_t>(r.paths[static_cast<std::size_t>(p)].receiver)];
  }
  for (py::ssize_t k = 0; k < m; ++k)
    if (pathCount[static_cast<std::size_t>(k)] == 0) firstPath[static_cast<std::size_t>(k)] = k == 0 ? 0 : firstPath[k - 1] + pathCount[k - 1];
  std::int64_t at = 0;
  for (std::size_t p = 0; p < r.paths.size(); ++p) {
    const PathGeometry& g = r.paths[p];
    const PathField& f = r.fields[p];
    receiver.push_back(g.receiver);
    delay.push_back(f.delay);
    length.push_back(f.length);
    if (dual) {
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) a.push_back(f.a[i][j]);
    } else {
      a.push_back(f.a[0][0]);
    }
    aod.insert(aod.end(), {f.aodTheta, f.aodPhi});
    aoa.insert(aoa.end(), {f.aoaTheta, f.aoaPhi});
    interactions.push_back(static_cast<std::int64_t>(g.interactions.size()));
    firstInteraction.push_back(at);
    at += static_cast<std::int64_t>(g.interactions.size());
    for (const Interaction& it : g.interactions) {
      kind.push_back(static_cast<std::int64_t>(it.kind));
      file.push_back(it.sceneFile);
      primitive.push_back(it.primitive);
      material.push_back(it.material);
      point.insert(point.end(), {it.point.x, it.point.y, it.point.z});
    }
  }
  std::vector<std::string> materials;
  for (const Material& mat : r.materials.materials) materials.push_back(mat.name);
  py::dict out;
  out["receivers"] = array(position, {m, 3});
  out["path_gain_db"] = array(r.pathGainDb, {m});
  out["coherent_path_gain_db"] = array(r.coherentPathGainDb, {m});
  out["first_path"] = array(firstPath, {m});
  out["path_count"] = array(pathCount, {m});
  out["receiver"] = array(receiver, {n});
  out["delay"] = array(delay, {n});
  out["length"] = array(length, {n});
  out["a"] = dual ? array(a, {n, 2, 2}) : array(a, {n});
  out["aod"] = array(aod, {n, 2});
  out["aoa"] = array(aoa, {n, 2});
  out["interactions"] = array(interactions, {n});
  out["first_interaction"] = array(firstInteraction, {n});
  const py::ssize_t k = static_cast<py::ssize_t>(kind.size());
  out["interaction_kind"] = array(kind, {k});
  out["interaction_point"] = array(point, {k, 3});
  out["interaction_scene_file"] = array(file, {k});
  out["interaction_primitive"] = array(primitive, {k});
  out["interaction_material"] = array(material, {k});
  out["materials"] = materials;
  return py::module_::import("types").attr("SimpleNamespace")(**out);
}

#else

py::object channelRun(const std::string&, const py::object&, const py::kwargs&) {
  throw py::value_error("the physical engine is not built into this module (libtomlplusplus-dev missing)");
}

#endif

}  // namespace

void registerChannelModule(py::module_& m) {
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
