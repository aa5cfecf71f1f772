// The command line: the input's lines (up to a NUL) are the arguments, what follows the NUL is the
// receiver file that argument 7 names. Reading and checking them either returns, with every run
// parameter as atoi and atof read its argument, or ends the process with status 42 (exactly for a
// count other than 28) or 1; nothing else.
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "launcher/Globals.h"
#include "launcher/Launcher.h"
#include "launcher/run/CommandLine.h"

using namespace launcher;

namespace {

void checkAsRead(const std::vector<const char*>& argv) {
  RunSetup s = readCommandLine(static_cast<int>(argv.size()), argv.data());
  checkRunSetup(s);
  if (argv.size() != kArgumentCount + 1) fuzz::fail("a wrong argument count was accepted");
  const char* const* a = argv.data();
  const std::string names[] = {s.buildingsPolygons, s.terrainPolygons, s.buildingsEdges, s.terrainEdges,
                               s.rayfolder,         s.typeString,      s.receiverFile};
  for (int i = 0; i < 7; ++i)
    if (names[i] != a[i + 1]) fuzz::fail("argument " + std::to_string(i + 1));
  const double reals[] = {s.transmitter.x,       s.transmitter.y, s.transmitter.z, RECEIVE_THRESHOLD,
                          DIFFRACTION_THRESHOLD, REFLECTION_PART, WAVELENGTH,      MAX_RANGE,
                          DEAD_DISTANCE,         SCATTERING_PART, TIMEOUT};
  const int realArgs[] = {13, 14, 15, 18, 19, 20, 21, 23, 26, 27, 28};
  for (int i = 0; i < 11; ++i)
    if (!fuzz::sameBits(reals[i], atof(a[realArgs[i]]))) fuzz::fail("argument " + std::to_string(realArgs[i]));
  if (RAY_NUM != atoi(a[16]) || MAX_ITERATIONS != atoi(a[17])) fuzz::fail("arguments 16 and 17");
  if (INTERFERENCE != (atoi(a[22]) == 1) || SAVERAYS != (atoi(a[24]) == 1) || DEBUG != (atoi(a[25]) > 4))
    fuzz::fail("arguments 22, 24 and 25");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceLogging();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t nul = input.find('\0');
  std::string receivers = nul == std::string::npos ? "" : input.substr(nul + 1);
  std::vector<std::string> args = fuzz::split(input.substr(0, nul), '\n');
  if (args.size() > 40) return 0;
  if (fuzz::longReceiverLine(receivers)) return 0;
  std::string receiverFile = fuzz::scratchFile(receivers, ".receivers");
  if (args.size() >= 7) args[6] = receiverFile;
  std::vector<const char*> argv = {"launcher"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  int status = fuzz::runInChild([&] { checkAsRead(argv); });
  bool countRight = argv.size() == kArgumentCount + 1;
  if (countRight ? status != 0 && status != 1 : status != 42) fuzz::fail("status " + std::to_string(status));
  return 0;
}
