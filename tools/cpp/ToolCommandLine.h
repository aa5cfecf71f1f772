#pragma once

#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

namespace launcher {

// A tool's command line: -h and --help print the help on standard output (status 0); a usage
// error prints "TOOL: what is wrong" and the usage line on standard error (status 2). The help
// starts with the usage line and ends with `explanation`.
inline void describeTool(CLI::App& app, const std::string& name, const std::string& explanation) {
  app.name(name);
  app.footer(explanation);
  app.get_formatter()->label("Usage", "usage");
}

// Parses the arguments into `app`'s options; -1 to go on, or the status the tool ends with.
inline int parseToolCommandLine(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    std::string help = app.help();
    std::cerr << app.get_name() << ": " << e.what() << "\n"
              << help.substr(0, help.find('\n') + 1) << "Run with --help for more information.\n";
    return 2;
  }
  return -1;
}

}  // namespace launcher
