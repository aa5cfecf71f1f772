// run_inputs DUMP_FILE ARG1 ... ARG28: reads what a run with these 28 arguments would read (the
// receivers, the transmitter and the four scene files), through the simulator's own readers, and
// writes it to DUMP_FILE for tools/check_scene, every number as a hexadecimal float so that it
// reads back bit for bit. Runs nothing. A reader that stops the run stops this program the same
// way (its message on standard output, the same status), and no dump is written.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "launcher/Launcher.h"
#include "launcher/util/Log.h"
#include "launcher/run/CommandLine.h"
#include "launcher/run/SceneReader.h"

namespace {

const char* kUsage =
    "usage: run_inputs DUMP_FILE ARG1 ... ARG28\n"
    "Reads the receivers, the transmitter and the scene files of a run with the arguments ARG1 ... ARG28\n"
    "as the simulator reads them, and writes them to DUMP_FILE (numbers as hexadecimal floats).\n";

// The run's warnings (why it would stop) on standard output as plain messages; nothing else.
void configureLog() {
  el::Configurations conf;
  conf.setGlobally(el::ConfigurationType::Enabled, "true");
  conf.setGlobally(el::ConfigurationType::ToFile, "false");
  conf.setGlobally(el::ConfigurationType::ToStandardOutput, "true");
  conf.setGlobally(el::ConfigurationType::Format, "%msg");
  conf.set(el::Level::Debug, el::ConfigurationType::Enabled, "false");
  conf.set(el::Level::Info, el::ConfigurationType::Enabled, "false");
  el::Loggers::reconfigureLogger("trivial", conf);
}

std::string hex(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", value);
  return text;
}

void writeValues(std::ostream& out, const std::vector<double>& values) {
  out << values.size();
  for (double v : values) out << ' ' << hex(v);
  out << '\n';
}

void writeFile(std::ostream& out, const char* name, const std::string& path) {
  std::vector<std::vector<double>> entries = launcher::parseFile(path.c_str());
  out << "file " << name << ' ' << entries.size() << '\n';
  for (const std::vector<double>& entry : entries) writeValues(out, entry);
}

int run(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (argc != launcher::kArgumentCount + 2) {
    std::cerr << "run_inputs: expected DUMP_FILE and 28 arguments\n" << kUsage;
    return 2;
  }
  configureLog();
  const std::string dumpFile = argv[1];
  // The run's own command line: its program name, then the 28 arguments.
  std::vector<const char*> runArguments(argv + 1, argv + argc);
  runArguments[0] = "launcher";
  launcher::RunSetup setup = launcher::readCommandLine(static_cast<int>(runArguments.size()), runArguments.data());
  launcher::checkRunSetup(setup);
  // The run's scene reading, for the reasons it stops; the files are dumped line by line below.
  launcher::readScene(setup);

  std::ofstream out(dumpFile);
  if (!out) {
    std::cerr << "run_inputs: cannot write " << dumpFile << "\n";
    return 3;
  }
  out << "transmitter";
  for (double v : {setup.transmitter.x, setup.transmitter.y, setup.transmitter.z}) out << ' ' << hex(v);
  out << "\nreceivers " << setup.type;
  for (double v :
       {setup.rxmin, setup.rymin, setup.rzmin, setup.rxmax, setup.rymax, setup.rzmax, setup.sx, setup.sy, setup.sz})
    out << ' ' << hex(v);
  out << "\npoints " << setup.receivers.size() << '\n';
  for (const launcher::Vector<double>& p : setup.receivers)
    out << hex(p.x) << ' ' << hex(p.y) << ' ' << hex(p.z) << '\n';
  writeFile(out, "buildings", setup.buildingsPolygons);
  writeFile(out, "terrain", setup.terrainPolygons);
  writeFile(out, "buildings_edges", setup.buildingsEdges);
  writeFile(out, "terrain_edges", setup.terrainEdges);
  out << "end\n";
  out.close();
  if (!out) {
    std::cerr << "run_inputs: cannot write " << dumpFile << "\n";
    return 3;
  }
  return 0;
}

}  // namespace

// Running out of memory ends the tool with one message and status 1, as the run would.
int main(int argc, char** argv) { return launcher::runGuardingMemory(run, argc, argv); }
