#include "launcher/FileOutput.h"

#include <cstdio>
#include <fstream>

#include <unistd.h>

namespace launcher {

bool writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write) {
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  bool written = false;
  {
    std::ofstream out(tmp, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out) return false;
    write(out);
    out.flush();
    written = static_cast<bool>(out);
  }
  if (!written || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace launcher
