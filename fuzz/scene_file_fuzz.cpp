// The run's scene file reader (and parseFile) against the plain reading: every line split at every
// single blank, each piece converted by atof; the values must be the same to the last bit.
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "launcher/Launcher.h"
#include "launcher/run/SceneText.h"

using namespace launcher;

namespace {

std::vector<std::vector<double>> plainReading(const std::string& text) {
  std::vector<std::vector<double>> lines;
  std::vector<std::string> rows = fuzz::split(text, '\n');
  // The line feed that ends the last line starts no line of its own.
  if (rows.back().empty()) rows.pop_back();
  for (const std::string& row : rows) {
    std::vector<std::string> pieces = fuzz::split(row, ' ');
    if (pieces.back().empty()) pieces.pop_back();
    std::vector<double> values;
    for (const std::string& piece : pieces) values.push_back(atof(piece.c_str()));
    lines.push_back(values);
  }
  return lines;
}

bool sameLines(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return false;
    for (std::size_t j = 0; j < a[i].size(); ++j)
      if (!fuzz::sameBits(a[i][j], b[i][j])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const std::string file = fuzz::scratchFile(text);
  std::vector<std::vector<double>> read = readSceneFile(file);
  std::vector<std::vector<double>> expected = plainReading(text);
  if (!sameLines(parseFile(file.c_str()), read)) fuzz::fail("parseFile and readSceneFile differ");
  if (read.size() != expected.size())
    fuzz::fail("lines: " + std::to_string(read.size()) + " read, " + std::to_string(expected.size()) + " expected");
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (read[i].size() != expected[i].size()) fuzz::fail("values of line " + std::to_string(i + 1));
    for (std::size_t j = 0; j < read[i].size(); ++j)
      if (!fuzz::sameBits(read[i][j], expected[i][j]))
        fuzz::fail("value " + std::to_string(j + 1) + " of line " + std::to_string(i + 1));
  }
  return 0;
}
