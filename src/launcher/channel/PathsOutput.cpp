/*
 * Writes a finished channel result to an HDF5 file: the run's settings as attributes of the root,
 * then receivers, paths and interactions as flat tables. The tables are linked by indices: a
 * receiver points to its range of paths, and a path to its range of interactions. writePathsOutput
 * hands writeAll to writeHdf5File as a callback, which receives the open writer.
 */
#include "launcher/channel/PathsOutput.h"

#include <cstdint>
#include <vector>

#include "launcher/channel/Hdf5Output.h"

namespace launcher::channel {

namespace {

void writeAll(Hdf5Writer& w, const ChannelConfig& config, const std::string& sceneFolder, const ChannelResult& result) {
  hid_t root = H5Gopen2(w.file, "/", H5P_DEFAULT);
  w.text(root, "format", "channel paths 1");
  w.text(root, "scene", sceneFolder);
  writeEndAttributes(w, root, config);
  w.text(root, "receivers", config.receivers);
  w.text(root, "receiver_file", config.receiverFile);
  // Counts and switches all go through the same list-of-doubles call, so switches are stored as 1
  // or 0.
  w.numbers(root, "rays", {static_cast<double>(config.rays)});
  w.numbers(root, "max_reflections", {static_cast<double>(config.maxReflections)});
  w.numbers(root, "max_diffractions", {static_cast<double>(config.maxDiffractions)});
  w.numbers(root, "diffuse", {config.diffuse ? 1.0 : 0.0});
  w.numbers(root, "capture_distance", {config.captureDistance});
  w.numbers(root, "direct_diffraction", {config.directDiffraction ? 1.0 : 0.0});
  w.numbers(root, "recombine", {config.recombine ? 1.0 : 0.0});
  w.numbers(root, "neighbour_receivers", {static_cast<double>(config.neighbourReceivers)});
  std::string names;
  // The position in this list is what /interactions/material refers to: with "a,b,c", index 2
  // means c.
  for (const Material& mat : result.materials.materials) names += (names.empty() ? "" : ",") + mat.name;
  w.text(root, "materials", names);
  H5Gclose(root);

  // Flattened once, so that the three groups share the same row counts and their indices agree.
  const PathTables t = pathTables(result);
  const std::size_t m = t.receivers, n = t.paths, k = t.interactionCount;
  // The handle is only kept to be closed; the datasets are addressed by full path. Each group is
  // closed before g is reused.
  hid_t g = w.group("/receivers");
  w.doubles("/receivers/position", t.position, {m, 3}, "m", "receiver points x, y, z");
  // Both gains come straight from the result, not from the tables, and must hold one value per
  // receiver.
  w.doubles("/receivers/path_gain_db", result.pathGainDb, {m}, "dB", "10 log10 of the sum of |a|^2 over the paths");
  w.doubles("/receivers/coherent_path_gain_db", result.coherentPathGainDb, {m}, "dB",
            "10 log10 of |sum of a|^2 over the paths, at the carrier");
  // A receiver with first_path 4 and path_count 2 owns rows 4 and 5 of /paths, which relies on the
  // paths being grouped by receiver.
  w.ints("/receivers/first_path", t.firstPath, {m}, "", "index of the receiver's first path in /paths");
  w.ints("/receivers/path_count", t.pathCount, {m}, "", "number of the receiver's paths");
  H5Gclose(g);

  g = w.group("/paths");
  std::vector<double> re, im;
  // The complex coefficients are split into two real datasets of equal shape.
  for (const std::complex<double>& a : t.a) {
    re.push_back(a.real());
    im.push_back(a.imag());
  }
  // A dual-port run has four coefficients per path, so 3 paths need 12 values in t.a, with the tx
  // port varying fastest.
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
  // Works with the `interactions` count as first_path does with path_count: together they give the
  // path's rows, in order from tx to rx.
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
  // The lambda captures by reference, and both the return value and *error come from
  // writeHdf5File; writeAll itself reports nothing.
  return writeHdf5File(path, [&](Hdf5Writer& w) { writeAll(w, config, sceneFolder, result); }, error);
}

}  // namespace launcher::channel
