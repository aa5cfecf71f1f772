#include "launcher/channel/PathsOutput.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <hdf5.h>

namespace launcher::channel {

namespace {

// Dataset writer of one open file; every call records its failure.
struct Writer {
  hid_t file;
  bool ok = true;

  hid_t group(const char* name) {
    hid_t g = H5Gcreate2(file, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    ok = ok && g >= 0;
    return g;
  }
  void text(hid_t object, const char* name, const std::string& value) {
    hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    H5Tset_cset(type, H5T_CSET_UTF8);
    hid_t space = H5Screate(H5S_SCALAR);
    hid_t attr = H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
    const char* t = value.c_str();
    ok = ok && attr >= 0 && H5Awrite(attr, type, &t) >= 0;
    if (attr >= 0) H5Aclose(attr);
    H5Sclose(space);
    H5Tclose(type);
  }
  void numbers(hid_t object, const char* name, const std::vector<double>& values) {
    hsize_t n = values.size();
    hid_t space = n == 1 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &n, nullptr);
    hid_t attr = H5Acreate2(object, name, H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT);
    ok = ok && attr >= 0 && H5Awrite(attr, H5T_NATIVE_DOUBLE, values.data()) >= 0;
    if (attr >= 0) H5Aclose(attr);
    H5Sclose(space);
  }
  template <class T>
  void dataset(const char* name, hid_t fileType, hid_t memType, const std::vector<T>& data, std::vector<hsize_t> dims,
               const char* units, const char* description) {
    hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
    hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_obj_track_times(dcpl, false);  // equal runs give equal files
    hid_t set = H5Dcreate2(file, name, fileType, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    ok = ok && set >= 0 && (data.empty() || H5Dwrite(set, memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, data.data()) >= 0);
    if (set >= 0) {
      text(set, "units", units);
      text(set, "description", description);
      H5Dclose(set);
    }
    H5Pclose(dcpl);
    H5Sclose(space);
  }
  void doubles(const char* name, const std::vector<double>& data, std::vector<hsize_t> dims, const char* units,
               const char* description) {
    dataset(name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, data, std::move(dims), units, description);
  }
  void ints(const char* name, const std::vector<std::int64_t>& data, std::vector<hsize_t> dims, const char* units,
            const char* description) {
    dataset(name, H5T_STD_I64LE, H5T_NATIVE_INT64, data, std::move(dims), units, description);
  }
};

void writeAll(Writer& w, const ChannelConfig& config, const std::string& sceneFolder, const ChannelResult& result) {
  hid_t root = H5Gopen2(w.file, "/", H5P_DEFAULT);
  w.text(root, "format", "channel paths 1");
  w.text(root, "scene", sceneFolder);
  w.numbers(root, "frequency", {config.frequency});
  w.numbers(root, "tx_position", {config.txPosition.x, config.txPosition.y, config.txPosition.z});
  w.numbers(root, "tx_power_dbm", {config.txPowerDbm});
  w.text(root, "tx_antenna", config.txAntenna);
  w.numbers(root, "tx_orientation", {config.txAzimuth, config.txTilt});
  w.text(root, "tx_polarization", config.txPolarization);
  w.text(root, "rx_antenna", config.rxAntenna);
  w.numbers(root, "rx_orientation", {config.rxAzimuth, config.rxTilt});
  w.text(root, "rx_polarization", config.rxPolarization);
  w.text(root, "receivers", config.receivers);
  w.text(root, "receiver_file", config.receiverFile);
  w.numbers(root, "rays", {static_cast<double>(config.rays)});
  w.numbers(root, "max_reflections", {static_cast<double>(config.maxReflections)});
  w.numbers(root, "max_diffractions", {static_cast<double>(config.maxDiffractions)});
  w.numbers(root, "diffuse", {config.diffuse ? 1.0 : 0.0});
  w.numbers(root, "capture_distance", {config.captureDistance});
  w.numbers(root, "direct_diffraction", {config.directDiffraction ? 1.0 : 0.0});
  std::string names;
  for (const Material& mat : result.materials.materials) names += (names.empty() ? "" : ",") + mat.name;
  w.text(root, "materials", names);
  H5Gclose(root);

  const PathTables t = pathTables(result);
  const std::size_t m = t.receivers, n = t.paths, k = t.interactionCount;
  hid_t g = w.group("/receivers");
  w.doubles("/receivers/position", t.position, {m, 3}, "m", "receiver points x, y, z");
  w.doubles("/receivers/path_gain_db", result.pathGainDb, {m}, "dB", "10 log10 of the sum of |a|^2 over the paths");
  w.doubles("/receivers/coherent_path_gain_db", result.coherentPathGainDb, {m}, "dB",
            "10 log10 of |sum of a|^2 over the paths, at the carrier");
  w.ints("/receivers/first_path", t.firstPath, {m}, "", "index of the receiver's first path in /paths");
  w.ints("/receivers/path_count", t.pathCount, {m}, "", "number of the receiver's paths");
  H5Gclose(g);

  g = w.group("/paths");
  std::vector<double> re, im;
  for (const std::complex<double>& a : t.a) {
    re.push_back(a.real());
    im.push_back(a.imag());
  }
  const std::vector<hsize_t> adims = t.dual ? std::vector<hsize_t>{n, 2, 2} : std::vector<hsize_t>{n};
  w.ints("/paths/receiver", t.receiver, {n}, "", "receiver index");
  w.doubles("/paths/delay", t.delay, {n}, "s", "propagation delay, length / c");
  w.doubles("/paths/length", t.length, {n}, "m", "path length");
  w.doubles("/paths/a_re", re, adims, "", "real part of the complex path coefficient (dual: [rx port][tx port])");
  w.doubles("/paths/a_im", im, adims, "", "imaginary part of the complex path coefficient");
  w.doubles("/paths/aod", t.aod, {n, 2}, "rad", "angle of departure theta (from +z), phi (from +x towards +y)");
  w.doubles("/paths/aoa", t.aoa, {n, 2}, "rad",
            "angle of arrival theta, phi: direction from the receiver to the last point");
  w.ints("/paths/interactions", t.interactions, {n}, "", "number of interactions");
  w.ints("/paths/first_interaction", t.firstInteraction, {n}, "",
         "index of the path's first interaction in /interactions");
  H5Gclose(g);

  g = w.group("/interactions");
  w.ints("/interactions/kind", t.kind, {k}, "", "1 reflection, 2 diffraction, 3 scattering");
  w.doubles("/interactions/point", t.point, {k, 3}, "m", "interaction point x, y, z");
  w.ints("/interactions/scene_file", t.sceneFile, {k}, "", "0 buildings, 1 terrain");
  w.ints("/interactions/primitive", t.primitive, {k}, "",
         "0-based line of the polygon (reflection) or edge (diffraction) in its scene file");
  w.ints("/interactions/material", t.material, {k}, "", "index into the root attribute materials");
  H5Gclose(g);
}

}  // namespace

bool writePathsOutput(const std::string& path, const ChannelConfig& config, const std::string& sceneFolder,
                      const ChannelResult& result, std::string* error) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string temporary = (slash == std::string::npos ? std::string("") : path.substr(0, slash + 1)) + ".channel-XXXXXX";
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back(0);
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    *error = "cannot write in folder " + folder;
    return false;
  }
  // Readable as a file made by open() would be (mkstemp makes it private)
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  temporary = name.data();
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
  H5Pset_libver_bounds(fapl, H5F_LIBVER_EARLIEST, H5F_LIBVER_LATEST);
  Writer w{H5Fcreate(temporary.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl)};
  H5Pclose(fapl);
  w.ok = w.file >= 0;
  if (w.ok) writeAll(w, config, sceneFolder, result);
  if (w.file >= 0 && H5Fclose(w.file) < 0) w.ok = false;
  if (!w.ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace launcher::channel
