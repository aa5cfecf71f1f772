#include "launcher/channel/MapOutput.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include <hdf5.h>

#include "launcher/channel/ChannelRun.h"

namespace launcher::channel {

namespace {

// Attributes and datasets of one open file; `ok` records the first failure.
struct MapFile {
  hid_t file = -1;
  bool ok = true;

  void attribute(hid_t object, const char* name, hid_t type, hid_t memType, hsize_t n, const void* data) {
    hid_t space = n == 1 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &n, nullptr);
    hid_t attr = H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
    ok = ok && attr >= 0 && H5Awrite(attr, memType, data) >= 0;
    if (attr >= 0) H5Aclose(attr);
    H5Sclose(space);
  }
  void text(hid_t object, const char* name, const std::string& value) {
    hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    H5Tset_cset(type, H5T_CSET_UTF8);
    const char* t = value.c_str();
    attribute(object, name, type, type, 1, &t);
    H5Tclose(type);
  }
  void numbers(hid_t object, const char* name, const std::vector<double>& values) {
    attribute(object, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, values.size(), values.data());
  }
  template <class T>
  void dataset(const char* name, hid_t fileType, hid_t memType, const std::vector<T>& data,
               const std::vector<hsize_t>& dims, const char* units, const char* description) {
    hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
    hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_obj_track_times(dcpl, false);  // equal runs give equal files
    hid_t set = H5Dcreate2(file, name, fileType, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    ok = ok && set >= 0 && H5Dwrite(set, memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, data.data()) >= 0;
    if (set >= 0) {
      text(set, "units", units);
      text(set, "description", description);
      H5Dclose(set);
    }
    H5Pclose(dcpl);
    H5Sclose(space);
  }
};

// The number lines of a polygon file (a missing file: false).
bool readPolygonLines(const std::string& path, std::vector<std::vector<double>>* out) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream values(line);
    std::vector<double> polygon;
    double v;
    while (values >> v) polygon.push_back(v);
    out->push_back(std::move(polygon));
  }
  return true;
}

void writeMap(MapFile& f, const RadioMap& map, const ChannelConfig& config, const MapRunInfo& info) {
  const MapGrid& g = map.surface().grid;
  const hsize_t nx = static_cast<hsize_t>(g.nx), ny = static_cast<hsize_t>(g.ny);
  hid_t root = H5Gopen2(f.file, "/", H5P_DEFAULT);
  f.text(root, "format", "channel map 1");
  f.numbers(root, "frequency", {config.frequency});
  f.numbers(root, "tx_position", {config.txPosition.x, config.txPosition.y, config.txPosition.z});
  f.numbers(root, "tx_power_dbm", {config.txPowerDbm});
  f.text(root, "tx_antenna", config.txAntenna);
  f.numbers(root, "tx_orientation", {config.txAzimuth, config.txTilt});
  f.text(root, "tx_polarization", config.txPolarization);
  f.text(root, "rx_antenna", config.rxAntenna);
  f.numbers(root, "rx_orientation", {config.rxAzimuth, config.rxTilt});
  f.text(root, "rx_polarization", config.rxPolarization);
  f.numbers(root, "max_reflections", {static_cast<double>(config.maxReflections)});
  f.numbers(root, "max_diffractions", {static_cast<double>(config.maxDiffractions)});
  f.numbers(root, "map_grid", config.mapGrid);
  f.text(root, "map_surface", config.mapHeightAboveGround > 0 ? "terrain" : "plane");
  f.numbers(root, "map_height", {config.mapHeight});
  f.numbers(root, "map_height_above_ground", {config.mapHeightAboveGround});
  f.numbers(root, "precision_db", {config.precisionDb});
  f.numbers(root, "time_budget", {config.timeBudget});
  f.numbers(root, "rays", {static_cast<double>(config.rays)});
  std::vector<double> rounds(info.roundRays.begin(), info.roundRays.end());
  f.numbers(root, "round_rays", rounds.empty() ? std::vector<double>{0} : rounds);
  f.numbers(root, "rays_used", {static_cast<double>(info.rays)});
  f.numbers(root, "cells_with_energy", {static_cast<double>(info.cellsWithEnergy)});
  f.numbers(root, "precision_share", {info.shareMet});
  f.numbers(root, "budget_ended", {info.budgetEnded ? 1.0 : 0.0});
  H5Gclose(root);

  hid_t group = H5Gcreate2(f.file, "/map", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  f.ok = f.ok && group >= 0;
  std::vector<double> gain(g.cells()), error(g.cells()), x(nx), y(ny);
  std::vector<std::int64_t> rays(g.cells());
  for (std::size_t k = 0; k < g.cells(); ++k) {
    const CellEstimate e = map.estimate(k);
    gain[k] = e.pathGainDb;
    error[k] = e.stdErrorDb;
    rays[k] = e.rays;
  }
  for (int i = 0; i < g.nx; ++i) x[static_cast<std::size_t>(i)] = g.centreX(i);
  for (int j = 0; j < g.ny; ++j) y[static_cast<std::size_t>(j)] = g.centreY(j);
  f.dataset("/map/path_gain_db", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, gain, {ny, nx}, "dB",
            "cell-averaged incoherent path gain [row j: y, column i: x]; NaN where no ray crossed the cell");
  f.dataset("/map/rays", H5T_STD_I64LE, H5T_NATIVE_INT64, rays, {ny, nx}, "", "rays that crossed the cell");
  f.dataset("/map/std_error_db", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, error, {ny, nx}, "dB",
            "standard error of path_gain_db (delta method); NaN where no ray crossed the cell");
  f.dataset("/map/x", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, x, {nx}, "m", "cell centre x of each column");
  f.dataset("/map/y", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, y, {ny}, "m", "cell centre y of each row");
  f.dataset("/map/z", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, map.surface().z, {ny, nx}, "m",
            "height of the cell's measurement surface; NaN where the cell has none");
  if (group >= 0) H5Gclose(group);
}

}  // namespace

bool writeMapFile(const std::string& path, const RadioMap& map, const ChannelConfig& config, const MapRunInfo& info,
                  std::string* error) {
  /* a temporary file beside the target, renamed over it when whole */
  const std::size_t slash = path.find_last_of('/');
  std::string name = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".channel-map-XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back(0);
  const int fd = mkstemp(buffer.data());
  if (fd < 0) {
    *error = "cannot write " + path;
    return false;
  }
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  name = buffer.data();
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  MapFile f;
  f.file = H5Fcreate(name.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  f.ok = f.file >= 0;
  if (f.ok) writeMap(f, map, config, info);
  if (f.file >= 0 && H5Fclose(f.file) < 0) f.ok = false;
  if (!f.ok || std::rename(name.c_str(), path.c_str()) != 0) {
    std::remove(name.c_str());
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

int runMap(const std::string& sceneFolder, const std::string& configPath, const std::vector<std::string>& sets,
           const std::string& output) {
  constexpr int kInputFault = 1, kBadOption = 2;
  std::string error;
  /* the configuration, the grid and the antennas */
  ChannelConfig config;
  if (!loadConfig(configPath, sets, &config, &error)) {
    std::cerr << "channel: " << error << "\n";
    return kBadOption;
  }
  MapGrid grid;
  if (!makeMapGrid(config.mapGrid, &grid, &error)) {
    std::cerr << "channel: " << error << "\n";
    return kBadOption;
  }
  if (config.diffuse) {
    std::cerr << "channel: diffuse: diffuse scattering is not available in radio maps\n";
    return kBadOption;
  }
  if (config.maxReflections + config.maxDiffractions > Candidate::kMaxHops) {
    std::cerr << "channel: max_reflections + max_diffractions: at most " << Candidate::kMaxHops << "\n";
    return kBadOption;
  }
  MaterialAssignment materials;
  FieldSetup setup;
  if (!fieldSetup(config, materials, &setup, &error)) {
    std::cerr << "channel: " << error << "\n";
    return kBadOption;
  }
  /* the scene, its materials and the surface */
  ChannelScene scene;
  const std::string base = sceneFolder.empty() || sceneFolder.back() == '/' ? sceneFolder : sceneFolder + "/";
  std::vector<std::vector<double>> terrain;
  if (!scene.load(sceneFolder, &error) || !loadMaterials(base + "materials.toml", &materials, &error) ||
      !checkMaterials(materials, config.frequency, &error)) {
    std::cerr << "channel: " << error << "\n";
    return kInputFault;
  }
  if (config.mapHeightAboveGround > 0 && !readPolygonLines(base + "terrain.txt", &terrain)) {
    std::cerr << "channel: cannot read " << base << "terrain.txt\n";
    return kInputFault;
  }
  setup.materials = &materials.materials;
  MapSurface surface;
  if (!mapSurface(config, terrain, &surface, &error)) {
    std::cerr << "channel: " << error << "\n";
    return kBadOption;
  }
  /* the rounds of rays, then the file */
  MapRunInfo info;
  const RadioMap map = traceRadioMap(scene, materials, setup, config, std::move(surface), &info);
  if (!writeMapFile(output, map, config, info, &error)) {
    std::cerr << "channel: " << error << "\n";
    return kInputFault;
  }
  if (info.budgetEnded)
    std::fprintf(stderr,
                 "channel: warning: the time budget of %g s ended the rounds: %.1f %% of the cells with energy have "
                 "a standard error of at most %g dB (%.0f %% asked)\n",
                 config.timeBudget, 100 * info.shareMet, config.precisionDb, 100 * PrecisionSettings().share);
  else if (config.precisionDb > 0 && info.shareMet < PrecisionSettings().share)
    std::fprintf(stderr,
                 "channel: warning: the ray limit ended the rounds: %.1f %% of the cells with energy have a standard "
                 "error of at most %g dB (%.0f %% asked)\n",
                 100 * info.shareMet, config.precisionDb, 100 * PrecisionSettings().share);
  std::fprintf(stderr, "channel: map of %zu cells, %zu with energy; %lld rays in %zu rounds (%zu segments)", info.cells,
               info.cellsWithEnergy, static_cast<long long>(info.rays), info.roundRays.size(), info.segments);
  if (config.precisionDb > 0)
    std::fprintf(stderr, ", %.1f %% of the cells with energy within %g dB", 100 * info.shareMet, config.precisionDb);
  std::fprintf(stderr, "; trace %.3f s, whole %.3f s\n", info.traceSeconds, info.seconds);
  return 0;
}

}  // namespace launcher::channel
