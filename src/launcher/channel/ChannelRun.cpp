/*
 * Computes the propagation paths from one transmitter position to a list of receivers, with their
 * complex amplitudes and the gains per receiver. runChannelPaths drives the stages in order:
 * inputs are checked and loaded, rays and edges give candidates, spreading and joining extend
 * them, the solver turns them into paths, and the fields are then filled in parallel. Each stage
 * records its own time in the result. Paths and fields correspond by index, and paths stay grouped
 * by receiver, which pathTables relies on to describe a receiver's paths as one range.
 */
#include "launcher/channel/ChannelRun.h"

#include <chrono>
#include <cmath>
#include <complex>
#include <fstream>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "launcher/channel/NeighbourSpread.h"
#include "launcher/channel/Receivers.h"
#include "launcher/channel/Recombination.h"
#include "launcher/util/Threads.h"

namespace launcher::channel {

namespace {

// Uses the steady clock, so a change of the system time during a run cannot distort or negate a
// stage's duration.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Covers only what follows directly from the configuration. runChannelPaths sets cone merging,
// diffuse scattering and the capture for neighbours on the returned copy, and has to do so before
// it constructs the Tracer.
TraceSettings traceSettings(const ChannelConfig& config) {
  TraceSettings s;
  s.rays = static_cast<std::size_t>(config.rays);
  s.maxReflections = config.maxReflections;
  s.maxDiffractions = config.maxDiffractions;
  s.captureDistance = config.captureDistance;
  s.threads = config.threads;
  return s;
}

// The setup keeps a pointer to the material list, not a copy, so the assignment must outlive every
// use of the setup. On failure the setup may be partly filled and should not be used.
bool fieldSetup(const ChannelConfig& config, const MaterialAssignment& materials, FieldSetup* setup,
                std::string* error) {
  setup->frequency = config.frequency;
  setup->materials = &materials.materials;
  setup->diffuse = config.diffuse;
  // One row per end of the link lets a single loop parse both antennas. The prefix rebuilds the
  // configuration key for the error text, and the two references are valid only while config
  // lives.
  struct End {
    const char* prefix;
    const std::string& pattern;
    const std::string& polarization;
    double azimuth, tilt;
    Antenna* antenna;
  } ends[2] = {{"tx", config.txAntenna, config.txPolarization, config.txAzimuth, config.txTilt, &setup->tx},
               {"rx", config.rxAntenna, config.rxPolarization, config.rxAzimuth, config.rxTilt, &setup->rx}};
  for (const End& e : ends) {
    if (!parseAntennaPattern(e.pattern, &e.antenna->pattern)) {
      *error = std::string(e.prefix) + "_antenna: unknown pattern \"" + e.pattern + "\"";
      return false;
    }
    if (!parsePolarization(e.polarization, &e.antenna->polarization)) {
      *error = std::string(e.prefix) + "_polarization: unknown polarisation \"" + e.polarization + "\"";
      return false;
    }
    e.antenna->azimuth = e.azimuth;
    e.antenna->tilt = e.tilt;
  }
  return true;
}

// The incoherent gain sums the powers of the paths, the coherent one sums amplitudes per matrix
// entry before squaring. Two paths with a single entry of 1 and -1 give 10 log10(2), about 3 dB,
// incoherently, but cancel to -inf coherently. Requires one field per path and receiver indices
// below the receiver count; the paths may come in any order.
void receiverGains(std::size_t receivers, const std::vector<PathGeometry>& paths, const std::vector<PathField>& fields,
                   int txPorts, std::vector<double>* incoherentDb, std::vector<double>* coherentDb) {
  std::vector<double> power(receivers, 0);
  // Four sums per receiver, one for each entry of the 2 x 2 matrix; entry [i][j] of receiver r is
  // at 4r + 2i + j, so [1][0] of receiver 3 is at 14.
  std::vector<std::complex<double>> sum(receivers * 4, 0);
  for (std::size_t p = 0; p < paths.size(); ++p) {
    const std::size_t r = static_cast<std::size_t>(paths[p].receiver);
    const PathField& f = fields[p];
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        power[r] += std::norm(f.a[i][j]);
        sum[4 * r + 2 * i + j] += f.a[i][j];
      }
  }
  incoherentDb->assign(receivers, 0);
  coherentDb->assign(receivers, 0);
  // A receiver that no path reached still has zero power here, and log10 of zero yields the -inf
  // that marks it.
  for (std::size_t r = 0; r < receivers; ++r) {
    double coherent = 0;
    for (int k = 0; k < 4; ++k) coherent += std::norm(sum[4 * r + k]);
    // A dual-polarised transmitter feeds two ports: the gain per port
    const double share = 1.0 / txPorts;
    (*incoherentDb)[r] = 10 * std::log10(power[r] * share);
    (*coherentDb)[r] = 10 * std::log10(coherent * share);
  }
}

// Flattens the nested result into parallel arrays, with offsets and counts in place of nested
// vectors. The paths must be grouped by receiver, as firstPath and pathCount can only describe a
// contiguous range.
PathTables pathTables(const ChannelResult& r) {
  PathTables t;
  t.receivers = r.receivers.size();
  t.paths = r.paths.size();
  // The first path decides the layout of the whole amplitude table, so all fields must have the
  // same number of polarisations. Without paths the flag stays false and fields[0] is not touched.
  t.dual = t.paths > 0 && r.fields[0].polarizations == 2;
  for (const Vec3& p : r.receivers) t.position.insert(t.position.end(), {p.x, p.y, p.z});
  t.firstPath.assign(t.receivers, 0);
  t.pathCount.assign(t.receivers, 0);
  // Walking backwards makes the last write to firstPath the receiver's lowest path index, so no
  // test for a first visit is needed.
  for (std::size_t p = t.paths; p-- > 0;) {
    const std::size_t at = static_cast<std::size_t>(r.paths[p].receiver);
    t.firstPath[at] = static_cast<std::int64_t>(p);
    ++t.pathCount[at];
  }
  // A receiver without paths: where its first path would stand
  for (std::size_t k = 0; k < t.receivers; ++k)
    if (t.pathCount[k] == 0) t.firstPath[k] = k == 0 ? 0 : t.firstPath[k - 1] + t.pathCount[k - 1];
  for (std::size_t p = 0; p < t.paths; ++p) {
    const PathGeometry& g = r.paths[p];
    const PathField& f = r.fields[p];
    t.receiver.push_back(g.receiver);
    t.delay.push_back(f.delay);
    t.length.push_back(f.length);
    if (t.dual) {
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) t.a.push_back(f.a[i][j]);
    } else {
      t.a.push_back(f.a[0][0]);
    }
    t.aod.insert(t.aod.end(), {f.aodTheta, f.aodPhi});
    t.aoa.insert(t.aoa.end(), {f.aoaTheta, f.aoaPhi});
    t.interactions.push_back(static_cast<std::int64_t>(g.interactions.size()));
    // Has to be taken before this path's interactions are appended, since the current size of the
    // table is the index of the first of them. A path without interactions gets a valid offset and
    // a count of 0.
    t.firstInteraction.push_back(static_cast<std::int64_t>(t.kind.size()));
    for (const Interaction& it : g.interactions) {
      t.kind.push_back(static_cast<std::int64_t>(it.kind));
      t.sceneFile.push_back(it.sceneFile);
      t.primitive.push_back(it.primitive);
      t.material.push_back(it.material);
      t.point.insert(t.point.end(), {it.point.x, it.point.y, it.point.z});
    }
  }
  t.interactionCount = t.kind.size();
  return t;
}

// Reflections and diffractions share one limit, as each takes a hop of the same candidate: if
// kMaxHops were 8, 5 and 3 would pass but 5 and 4 would not.
bool checkPathsConfig(const ChannelConfig& config, std::string* error) {
  if (config.rays > 4294967295L) {
    *error = "rays: at most 4294967295 in a paths run";
    return false;
  }
  if (config.maxReflections + config.maxDiffractions > Candidate::kMaxHops) {
    *error = "max_reflections + max_diffractions: at most " + std::to_string(Candidate::kMaxHops) + " together";
    return false;
  }
  return true;
}

// The configuration limits are tested before any file is read. On failure the result may already
// hold the output of earlier steps, such as the receivers, so only a true return makes it usable.
bool runChannelPaths(const ChannelConfig& config, const std::string& sceneFolder, ChannelResult* result,
                     std::string* error) {
  auto start = std::chrono::steady_clock::now();
  if (!checkPathsConfig(config, error)) return false;
  if (!receiverPoints(config.receivers, config.receiverFile, &result->receivers, error)) return false;
  ChannelScene scene;
  if (!scene.load(sceneFolder, error)) return false;
  const std::string base = sceneFolder.empty() || sceneFolder.back() == '/' ? sceneFolder : sceneFolder + "/";
  if (!loadMaterials(base + "materials.toml", &result->materials, error)) return false;
  if (!checkMaterials(result->materials, config.frequency, error)) return false;
  // The setup points into result->materials, so that member must not be replaced before the fields
  // are computed.
  FieldSetup setup;
  if (!fieldSetup(config, result->materials, &setup, error)) return false;
  result->sceneSeconds = secondsSince(start);

  start = std::chrono::steady_clock::now();
  TraceSettings settings = traceSettings(config);
  settings.mergeCones = true;  // candidates need each cone once, not each tube's share of power
  settings.diffuse = config.diffuse;
  SpreadSettings spread;
  spread.neighbours = config.neighbourReceivers;
  spread.threads = config.threads;
  // With neighbours in use the tracer also needs the spread's capture bound; it is set before the
  // Tracer is built from these settings.
  if (spread.neighbours > 0) settings.neighbourCapture = spread.captureBound;
  const Tracer tracer(scene, settings);
  std::vector<Scatterer> scatterers;
  std::vector<Candidate> candidates =
      tracer.candidates(config.txPosition, result->receivers, &result->trace, &scatterers);
  result->traceSeconds = secondsSince(start);

  // Every single-diffraction path, also those that no ray's cone happened to reach
  start = std::chrono::steady_clock::now();
  EdgeCandidateSettings edgeSettings;
  edgeSettings.threads = config.threads;
  const bool direct = config.directDiffraction && config.maxDiffractions >= 1;
  const bool joining = config.recombine && config.maxDiffractions >= 1;
  // The edges visible from the transmitter serve both the direct diffraction stage and the joining
  // stage, so they are found once, and only if one of the two will run.
  const std::vector<int> seen = direct || joining ? seenEdges(scene, config.txPosition, edgeSettings) : std::vector<int>{};
  if (direct)
    candidates = mergeCandidates(candidates, edgeCandidates(scene, config.txPosition, result->receivers, edgeSettings,
                                                            &result->edges, &seen));
  result->edgeSeconds = secondsSince(start);

  // The candidates that are paths, each carried on to the neighbouring receivers it holds for
  start = std::chrono::steady_clock::now();
  // The result goes into a separate vector because the joining stage below still reads the
  // original candidates.
  std::vector<Candidate> paths = spreadCandidates(scene, config.txPosition, result->receivers, candidates,
                                                  &result->materials, spread, &result->spread, &result->solve);
  result->spreadSeconds = secondsSince(start);

  // Sequences joined from the edges tx sees and the parts of the paths at each receiver, and spread
  start = std::chrono::steady_clock::now();
  if (joining) {
    RecombineSettings join;
    join.maxReflections = config.maxReflections;
    join.threads = config.threads;
    // This count comes from the defaults of RecombineSettings, not from the configured neighbour
    // count that the spread uses.
    const int k = join.neighbours;
    const std::vector<int> nearest = k > 0 ? nearestReceivers(result->receivers, k) : std::vector<int>{};
    const std::vector<Candidate> joined = recombinedCandidates(scene, config.txPosition, result->receivers, paths,
                                                               candidates, nearest, k, seen, join, &result->recombine);
    // The number of added paths is taken as the growth of the list, so the spread's result has to
    // include the known paths passed as its last argument; a shorter list would wrap the unsigned
    // difference.
    const std::size_t before = paths.size();
    paths = spreadCandidates(scene, config.txPosition, result->receivers, joined, &result->materials, spread, nullptr,
                             nullptr, &paths);
    result->recombinedPaths = paths.size() - before;
  }
  // Swapping with an empty temporary releases the memory before solving, which clear() need not
  // do.
  std::vector<Candidate>().swap(candidates);
  result->recombineSeconds = secondsSince(start);

  start = std::chrono::steady_clock::now();
  std::vector<double> weights;
  result->paths = solvePaths(scene, config.txPosition, result->receivers, paths, &result->materials,
                             config.threads, nullptr, &weights);
  // Diffuse paths after each receiver's specular ones; their weight is their surface element
  std::vector<double> areas(result->paths.size(), 0);
  if (config.diffuse) {
    std::vector<double> scatterAreas;
    std::vector<PathGeometry> diffuse = scatterPaths(scene, config.txPosition, result->receivers, scatterers,
                                                     &result->materials, config.threads, &scatterAreas);
    std::vector<PathGeometry> merged;
    std::vector<double> mergedWeights, mergedAreas;
    std::size_t a = 0, b = 0;
    // Merges two lists that are both sorted by receiver, each with its own cursor that only moves
    // forward. A path out of receiver order would stop its cursor and drop itself and everything
    // after it. Weights and areas are pushed together with the path to keep the three lists
    // aligned.
    for (std::size_t r = 0; r < result->receivers.size(); ++r) {
      for (; a < result->paths.size() && result->paths[a].receiver == static_cast<int>(r); ++a) {
        merged.push_back(std::move(result->paths[a]));
        mergedWeights.push_back(weights[a]);
        mergedAreas.push_back(0);
      }
      for (; b < diffuse.size() && diffuse[b].receiver == static_cast<int>(r); ++b) {
        merged.push_back(std::move(diffuse[b]));
        mergedWeights.push_back(1);
        mergedAreas.push_back(scatterAreas[b]);
      }
    }
    result->paths = std::move(merged);
    weights = std::move(mergedWeights);
    areas = std::move(mergedAreas);
  }
  result->solveSeconds = secondsSince(start);

  start = std::chrono::steady_clock::now();
  // Sized before the parallel loop, so that each task writes only to its own elements and needs no
  // lock.
  result->fields.resize(result->paths.size());
  auto run = [&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, result->paths.size(), 256),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t p = r.begin(); p != r.end(); ++p) {
                          PathField& f = result->fields[p];
                          if (areas[p] > 0) {
                            // The setup is shared by all tasks, so a diffuse path puts its area
                            // into a private copy.
                            FieldSetup element = setup;
                            element.scatteringArea = areas[p];
                            f = pathField(result->paths[p], element);
                          } else {
                            f = pathField(result->paths[p], setup);
                          }
                          // The weight scales the amplitude, so it enters the path's power
                          // squared: a weight of 0.5 leaves a quarter of the power.
                          for (auto& row : f.a)
                            for (auto& a : row) a *= weights[p];
                        }
                      });
  };
  runOnThreads(config.threads, run);
  receiverGains(result->receivers.size(), result->paths, result->fields, antennaPorts(setup.tx), &result->pathGainDb,
                &result->coherentPathGainDb);
  result->fieldSeconds = secondsSince(start);
  return true;
}

}  // namespace launcher::channel
