/*
 * Carries a radio map from the configuration to an HDF5 file and a summary on stderr. Settings are
 * checked before the scene is loaded, so a bad option is reported without reading the geometry.
 * The scene, its materials and the measurement surface then feed the tracer, which returns the map
 * and fills the run figures. Both go to the file writer, and the same figures decide which warning
 * is printed.
 */
#include "launcher/channel/MapOutput.h"

#include <cstdint>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "launcher/channel/Hdf5Output.h"

#include "launcher/channel/ChannelRun.h"

namespace launcher::channel {

namespace {

// The number lines of a polygon file (a missing file: false).
bool readPolygonLines(const std::string& path, std::vector<std::vector<double>>* out) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  // Each line becomes one entry, so a blank line adds an empty polygon. Reading a line stops at
  // the first token that is not a number: "0 0 5 x 7" gives {0, 0, 5}.
  while (std::getline(in, line)) {
    std::istringstream values(line);
    std::vector<double> polygon;
    double v;
    while (values >> v) polygon.push_back(v);
    out->push_back(std::move(polygon));
  }
  return true;
}

void writeMap(Hdf5Writer& f, const RadioMap& map, const ChannelConfig& config, const MapRunInfo& info) {
  const MapGrid& g = map.surface().grid;
  const hsize_t nx = static_cast<hsize_t>(g.nx), ny = static_cast<hsize_t>(g.ny);
  hid_t root = H5Gopen2(f.file, "/", H5P_DEFAULT);
  f.text(root, "format", "channel map 1");
  writeEndAttributes(f, root, config);
  f.numbers(root, "max_reflections", {static_cast<double>(config.maxReflections)});
  f.numbers(root, "max_diffractions", {static_cast<double>(config.maxDiffractions)});
  f.numbers(root, "map_grid", config.mapGrid);
  // The same condition makes runMap read the terrain file, so the two must change together.
  f.text(root, "map_surface", config.mapHeightAboveGround > 0 ? "terrain" : "plane");
  f.numbers(root, "map_height", {config.mapHeight});
  f.numbers(root, "map_height_above_ground", {config.mapHeightAboveGround});
  f.numbers(root, "precision_db", {config.precisionDb});
  f.numbers(root, "time_budget", {config.timeBudget});
  f.numbers(root, "rays", {static_cast<double>(config.rays)});
  std::vector<double> rounds(info.roundRays.begin(), info.roundRays.end());
  // With no rounds a single 0 is stored. One value becomes a scalar attribute, so readers see a
  // list only from two rounds on.
  f.numbers(root, "round_rays", rounds.empty() ? std::vector<double>{0} : rounds);
  f.numbers(root, "rays_used", {static_cast<double>(info.rays)});
  f.numbers(root, "cells_with_energy", {static_cast<double>(info.cellsWithEnergy)});
  f.numbers(root, "precision_share", {info.shareMet});
  f.numbers(root, "budget_ended", {info.budgetEnded ? 1.0 : 0.0});
  H5Gclose(root);

  // The group must exist before the datasets below: they are created by full path with default
  // link properties, which do not make missing parent groups.
  hid_t group = f.group("/map");
  std::vector<double> gain(g.cells()), error(g.cells()), x(nx), y(ny);
  std::vector<std::int64_t> rays(g.cells());
  // Cells are numbered row by row, since the {ny, nx} datasets vary fastest in x: with nx = 4,
  // cell 6 is row 1, column 2.
  for (std::size_t k = 0; k < g.cells(); ++k) {
    const CellEstimate e = map.estimate(k);
    gain[k] = e.pathGainDb;
    error[k] = e.stdErrorDb;
    rays[k] = e.rays;
  }
  for (int i = 0; i < g.nx; ++i) x[static_cast<std::size_t>(i)] = g.centreX(i);
  for (int j = 0; j < g.ny; ++j) y[static_cast<std::size_t>(j)] = g.centreY(j);
  f.doubles("/map/path_gain_db", gain, {ny, nx}, "dB",
            "cell-averaged incoherent path gain [row j: y, column i: x]; NaN where no ray crossed the cell");
  f.ints("/map/rays", rays, {ny, nx}, "", "rays that crossed the cell");
  f.doubles("/map/std_error_db", error, {ny, nx}, "dB",
            "standard error of path_gain_db (delta method); NaN where no ray crossed the cell");
  f.doubles("/map/x", x, {nx}, "m", "cell centre x of each column");
  f.doubles("/map/y", y, {ny}, "m", "cell centre y of each row");
  // Written straight from the surface, so its z must hold one height per cell in the same row
  // order.
  f.doubles("/map/z", map.surface().z, {ny, nx}, "m",
            "height of the cell's measurement surface; NaN where the cell has none");
  // Unlike the datasets, this handle is closed here only if the group was made, as a failed
  // creation leaves it negative.
  if (group >= 0) H5Gclose(group);
}

}  // namespace

bool writeMapFile(const std::string& path, const RadioMap& map, const ChannelConfig& config, const MapRunInfo& info,
                  std::string* error) {
  // The callback runs before writeHdf5File returns, so capturing the arguments by reference is
  // enough.
  return writeHdf5File(path, [&](Hdf5Writer& f) { writeMap(f, map, config, info); }, error);
}

int runMap(const std::string& sceneFolder, const std::string& configPath, const std::vector<std::string>& sets,
           const std::string& output) {
  // Exit codes: 2 for a fault in the configuration or in what is derived from it, 1 for scene
  // files that cannot be used or an output that cannot be written, 0 for success.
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
  // Reflections and diffractions share a candidate's limited number of hops, so their sum is
  // bounded rather than each alone.
  if (config.maxReflections + config.maxDiffractions > Candidate::kMaxHops) {
    std::cerr << "channel: max_reflections + max_diffractions: at most " << Candidate::kMaxHops << "\n";
    return kBadOption;
  }
  MaterialAssignment materials;
  FieldSetup setup;
  // The materials are still empty at this point; the setup gets its pointer to the table after
  // loading.
  if (!fieldSetup(config, materials, &setup, &error)) {
    std::cerr << "channel: " << error << "\n";
    return kBadOption;
  }
  /* the scene, its materials and the surface */
  ChannelScene scene;
  // "scene" becomes "scene/" and "scene/" stays as it is. An empty folder stays empty, so the file
  // names resolve against the working directory instead of the root.
  const std::string base = sceneFolder.empty() || sceneFolder.back() == '/' ? sceneFolder : sceneFolder + "/";
  std::vector<std::vector<double>> terrain;
  // The checks stop at the first failure, so the message printed belongs to the step that failed.
  // Materials are checked only after they have loaded, at the configured frequency.
  if (!scene.load(sceneFolder, &error) || !loadMaterials(base + "materials.toml", &materials, &error) ||
      !checkMaterials(materials, config.frequency, &error)) {
    std::cerr << "channel: " << error << "\n";
    return kInputFault;
  }
  if (config.mapHeightAboveGround > 0 && !readPolygonLines(base + "terrain.txt", &terrain)) {
    std::cerr << "channel: cannot read " << base << "terrain.txt\n";
    return kInputFault;
  }
  // The setup borrows the table, so materials must outlive the trace and keep its vector unchanged
  // until then.
  setup.materials = &materials.materials;
  MapSurface surface;
  if (!mapSurface(config, terrain, &surface, &error)) {
    std::cerr << "channel: " << error << "\n";
    return kBadOption;
  }
  /* the rounds of rays, then the file */
  MapRunInfo info;
  // The surface is moved away here; from now on it is reached through map.surface().
  const RadioMap map = traceRadioMap(scene, materials, setup, config, std::move(surface), &info);
  if (!writeMapFile(output, map, config, info, &error)) {
    std::cerr << "channel: " << error << "\n";
    return kInputFault;
  }
  // Warnings leave the exit code at 0, because the map has already been written. An ended time
  // budget takes precedence over the ray limit, so at most one warning appears. shareMet is a
  // fraction: 0.873 prints as 87.3 %.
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
  // A precision target of 0 or less counts as none, so the share within it is left out.
  if (config.precisionDb > 0)
    std::fprintf(stderr, ", %.1f %% of the cells with energy within %g dB", 100 * info.shareMet, config.precisionDb);
  std::fprintf(stderr, "; trace %.3f s, whole %.3f s\n", info.traceSeconds, info.seconds);
  return 0;
}

}  // namespace launcher::channel
