// The receiver type string: any text gives 0 for the codes 0 to 4 and -1 for every other code, and
// fills exactly the values of its code, in its order (the height of a 2-D grid in both z bounds);
// the others keep what they held.
#include <cstring>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "launcher/Launcher.h"

using namespace launcher;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // A distinct mark in every value that the code may leave alone
  const double kMark = -1234.5678;
  double v[9];
  for (double& x : v) x = kMark;
  int t = 0;  // as the run sets it before the call
  int result = parseType(text.c_str(), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], t);

  // The code as the leading integer of the text, and which values it reads, in which order
  std::istringstream in(text.c_str());
  int code = 0;
  in >> code;
  if (code != t) fuzz::fail("code " + std::to_string(t) + ", expected " + std::to_string(code));
  bool known = static_cast<unsigned>(code) <= 4;
  if (result != (known ? 0 : -1)) fuzz::fail("result " + std::to_string(result) + " for code " + std::to_string(code));
  // Slots of xmin ymin zmin xmax ymax zmax sx sy sz in reading order
  static const int kPoint[] = {0, 1, 2}, kGrid2[] = {0, 1, 3, 4, 2, 6, 7}, kGrid3[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  const int* order = nullptr;
  int count = 0;
  if (code == 0) order = kPoint, count = 3;
  if (code == 2) order = kGrid2, count = 7;
  if (code == 3) order = kGrid3, count = 9;
  double expected[9];
  for (double& x : expected) x = kMark;
  for (int i = 0; i < count && in; ++i) in >> expected[order[i]];
  if (code == 2) expected[5] = expected[2];
  for (int i = 0; i < 9; ++i)
    if (!fuzz::sameBits(v[i], expected[i]))
      fuzz::fail("value " + std::to_string(i) + " of code " + std::to_string(code));
  return 0;
}
