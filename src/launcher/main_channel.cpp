// channel: the physical engine's program. `channel paths` writes the exact propagation paths of
// every receiver with their complex coefficients; `channel map` writes a radio map.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "launcher/channel/ChannelRun.h"
#include "launcher/channel/Config.h"
#include "launcher/channel/MapOutput.h"
#include "launcher/channel/PathsOutput.h"
#include "launcher/util/FileOutput.h"

namespace {

// Exit statuses: 0 done, 1 an input or output fault, 2 a bad option, key or value.
constexpr int kInputFault = 1;
constexpr int kBadOption = 2;

// Runs the paths command and returns its exit status. The steps share one error string and each
// ends the run on failure, so the file is written only after the paths are solved, and the counts
// are printed only after the file is written.
int runPaths(const std::string& scene, const std::string& configPath, const std::vector<std::string>& sets,
             const std::string& output, bool figures) {
  using namespace launcher::channel;
  // Read the configuration
  ChannelConfig config;
  std::string error;
  // The check runs only on a configuration that loaded, so error comes from whichever step failed.
  if (!loadConfig(configPath, sets, &config, &error) || !checkPathsConfig(config, &error)) {
    std::cerr << "channel: " << error << "\n";
    return kBadOption;
  }
  // Trace, solve and weigh the paths
  ChannelResult result;
  if (!runChannelPaths(config, scene, &result, &error)) {
    std::cerr << "channel: " << error << "\n";
    return kInputFault;
  }
  // Write the paths file
  const auto writeStart = std::chrono::steady_clock::now();
  if (!writePathsOutput(output, config, scene, result, &error)) {
    std::cerr << "channel: " << error << "\n";
    return kInputFault;
  }
  // Taken before any printing, so the figure covers the file alone.
  const double writeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - writeStart).count();
  // The arguments follow the order of the names in the format; a new figure must go into both at
  // the same place, or the values land under wrong names.
  if (figures)
    std::printf("receivers: %zu\npaths: %zu\nrays: %zu\nsegments: %zu\ncone_rays: %zu\nraw_candidates: %zu\n"
                "candidates: %zu\nedge_candidates: %zu\nedge_seen: %zu\nedge_pairs: %zu\nvalid_candidates: %zu\nspread_rounds: %zu\nspread_tried: %zu\n"
                "spread_found: %zu\nrecombined_tested: %zu\nrecombined_candidates: %zu\nrecombined_paths: %zu\nscene_s: %.6f\ntrace_s: %.6f\nedge_s: %.6f\nspread_s: %.6f\nrecombine_s: %.6f\nsolve_s: %.6f\nfield_s: %.6f\nwrite_s: %.6f\n",
                result.receivers.size(), result.paths.size(), result.trace.launched, result.trace.segments,
                result.trace.coneRays, result.trace.rawCandidates, result.trace.candidates, result.edges.candidates,
                result.edges.seenEdges, result.edges.pairs, result.spread.valid, result.spread.rounds, result.spread.tried, result.spread.found,
                result.recombine.tested, result.recombine.candidates, result.recombinedPaths,
                result.sceneSeconds, result.traceSeconds, result.edgeSeconds, result.spreadSeconds, result.recombineSeconds, result.solveSeconds, result.fieldSeconds, writeSeconds);
  // The summary goes to standard error, with or without --figures, so the name: value lines on
  // standard output stay free of it.
  std::fprintf(stderr,
               "channel: %zu receivers, %zu paths; %zu rays traced (%zu segments, %zu cone rays), %zu candidates; "
               "scene %.3f s, trace %.3f s, solve %.3f s, field %.3f s\n",
               result.receivers.size(), result.paths.size(), result.trace.launched, result.trace.segments,
               result.trace.coneRays, result.trace.candidates, result.sceneSeconds, result.traceSeconds,
               result.solveSeconds, result.fieldSeconds);
  return 0;
}

// The file among the run's inputs that `output` names (the same file, links followed), or "".
std::string inputAt(const std::string& output, const std::string& scene, const std::string& configPath) {
  // An empty scene gets no slash, since "/" would turn the names into paths at the file system
  // root. A scene of city gives city/buildings.txt.
  const std::string base = scene.empty() || scene.back() == '/' ? scene : scene + "/";
  // Within the scene folder only these names are compared, so a further input file is covered once
  // it is listed here.
  for (const char* name : {"buildings.txt", "terrain.txt", "buildings_edges.txt", "terrain_edges.txt", "materials.toml"})
    if (launcher::sameFile(output, base + name)) return base + name;
  if (!configPath.empty() && launcher::sameFile(output, configPath)) return configPath;
  return "";
}

}  // namespace

// Parses the options, refuses an output that would overwrite an input, then hands over to the
// chosen command.
int main(int argc, char** argv) {
  CLI::App app{"channel: exact propagation paths and radio maps of a scene folder"};
  app.footer(launcher::channel::configHelp());
  // Exactly one subcommand must be given, which is why the dispatch at the end needs to test only
  // for paths.
  app.require_subcommand(1);
  std::string scene, configPath, output;
  std::vector<std::string> sets;
  bool figures = false;
  // Both subcommands bind the same variables, which works because one of them is parsed per run.
  // The variables are bound by reference and filled during app.parse, so they must live until it
  // returns.
  auto addOptions = [&](CLI::App* sub) {
    sub->add_option("--scene", scene, "scene folder: buildings.txt, terrain.txt, their _edges.txt, materials.toml")
        ->required();
    sub->add_option("--config", configPath, "TOML configuration file");
    sub->add_option("-o,--output", output, "output file (HDF5)")->required();
    sub->add_option("--set", sets, "key=value, overriding the configuration file (repeatable)");
  };
  CLI::App* paths = app.add_subcommand("paths", "the paths of every receiver with their complex coefficients");
  addOptions(paths);
  paths->add_flag("--figures", figures, "counts and phase times as name: value lines on standard output");
  CLI::App* map = app.add_subcommand("map", "a radio map over a grid");
  addOptions(map);
  // The help requests derive from ParseError, so they must be caught first; the general handler
  // would end them with status 2 instead of CLI11's status for help.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Called to print the message; CLI11's own code is dropped in favour of status 2.
    app.exit(e);
    return kBadOption;
  }
  // An output in an input's place would replace it: refused before anything is read or computed
  const std::string input = inputAt(output, scene, configPath);
  if (!input.empty()) {
    std::cerr << "channel: output file " << output << " is the input file " << input << "; the run would replace it\n";
    return kInputFault;
  }
  if (paths->parsed()) return runPaths(scene, configPath, sets, output, figures);
  return launcher::channel::runMap(scene, configPath, sets, output);
}
