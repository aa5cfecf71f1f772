// The receiver list and line files. The first byte chooses the reader, the rest is the file. A
// reader either returns (list: one point per line that is not blank, read as stream extraction
// reads x y z; line: the start point first, the points in order along the line, one step apart)
// or ends the process with status 1 and its warning; nothing else (no crash, no other status).
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "launcher/Launcher.h"

using namespace launcher;

namespace {

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r\n\v\f") == std::string::npos; }

// The points as the list reader must read them; false when a line that is not blank lacks three
// numbers, which the reader rejects.
bool expectedList(const std::string& text, std::vector<Vector<double>>& expected) {
  std::vector<std::string> lines = fuzz::split(text, '\n');
  if (lines.back().empty()) lines.pop_back();
  for (const std::string& line : lines) {
    if (blank(line)) continue;
    std::istringstream in(line);
    double x = 0, y = 0, z = 0;
    if (!(in >> x >> y >> z)) return false;
    expected.push_back(Vector<double>(x, y, z));
  }
  return true;
}

void checkList(const std::string& path, const std::vector<Vector<double>>& expected) {
  std::vector<Vector<double>> points = parseReceiverListFile(path.c_str());
  if (points.size() != expected.size()) fuzz::fail("points: " + std::to_string(points.size()));
  for (std::size_t i = 0; i < points.size(); ++i)
    for (int a = 0; a < 3; ++a)
      if (!fuzz::sameBits(points[i][a], expected[i][a])) fuzz::fail("point " + std::to_string(i));
}

void checkLine(const std::string& path) {
  std::vector<Vector<double>> points = parseReceiverLineFile(path.c_str());
  if (points.empty()) fuzz::fail("a line without points");
  for (std::size_t i = 1; i < points.size(); ++i)
    if (!(points[i].distance(points[0]) > points[i - 1].distance(points[0])))
      fuzz::fail("point " + std::to_string(i) + " is not beyond the one before");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  bool list = data[0] & 1;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!list && fuzz::longReceiverLine(text)) return 0;
  std::string path = fuzz::scratchFile(text);
  std::vector<Vector<double>> expected;
  // A list the reader accepts is read here; a rejection ends the process, in a child.
  if (list && expectedList(text, expected)) {
    checkList(path, expected);
    return 0;
  }
  int status = fuzz::runInChild([&] {
    if (!list) return checkLine(path);
    parseReceiverListFile(path.c_str());
    fuzz::fail("a line without three numbers was accepted");
  });
  if (list ? status != 1 : status != 0 && status != 1) fuzz::fail("status " + std::to_string(status));
  return 0;
}
