/*
 * Works out how many bytes the run may use and puts such figures into words. Address space,
 * control groups and physical memory each yield a double, INFINITY where no limit is found, so the
 * smallest is the answer. The limit takes all three whole, while the available memory first
 * subtracts what is already in use from the address space and the control groups. Nothing is kept
 * between calls.
 */
#include "launcher/util/MemoryLimit.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include <sys/resource.h>
#include <unistd.h>

namespace launcher {

namespace {

// A number from the first line of a file; false when the file is missing or holds none (such as
// "max", a cgroup without a limit).
bool readNumber(const std::string& path, double& value) {
  std::ifstream in(path);
  unsigned long long number = 0;
  if (!(in >> number)) return false;
  value = static_cast<double>(number);
  return true;
}

double cgroupRoom(bool whole = false) { return controlGroupRoom("/proc/self/cgroup", "/sys/fs/cgroup", whole); }

double addressSpaceLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return INFINITY;
  return static_cast<double>(limit.rlim_cur);
}

// What the address-space limit leaves beside the address space in use.
double addressSpaceRoom() {
  double limit = addressSpaceLimit();
  if (limit == INFINITY) return INFINITY;
  double pages = 0;
  // The first number in statm is the process's total size in pages, hence the multiplication. If
  // it cannot be read, the use counts as 0 and the whole limit is returned.
  double inUse = readNumber("/proc/self/statm", pages) ? pages * static_cast<double>(sysconf(_SC_PAGESIZE)) : 0;
  return std::max(0.0, limit - inUse);
}

double physicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? static_cast<double>(pages) * static_cast<double>(size) : INFINITY;
}

}  // namespace

double controlGroupRoom(const std::string& groupsFile, const std::string& mount, bool whole) {
  double room = INFINITY;
  std::ifstream groups(groupsFile);
  std::string line;
  while (std::getline(groups, line)) {
    // "0::/path" for v2, "4:memory:/path" for the v1 memory controller
    std::size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    bool v2 = controllers.empty();
    if (!v2 && controllers.find("memory") == std::string::npos) continue;
    std::string base = v2 ? mount : mount + "/memory";
    const char* limitFile = v2 ? "/memory.max" : "/memory.limit_in_bytes";
    const char* useFile = v2 ? "/memory.current" : "/memory.usage_in_bytes";
    // A parent group's limit binds its children too, so each level up to the mount is read:
    // "/a/b", then "/a", then "/".
    for (;;) {
      std::string folder = base + (path == "/" ? "" : path);
      double limit = 0, use = 0;
      // A level counts only if both files hold a number, even when `whole` leaves the use out; use
      // above the limit gives 0, not a negative room.
      if (readNumber(folder + limitFile, limit) && readNumber(folder + useFile, use))
        room = std::min(room, whole ? limit : std::max(0.0, limit - use));
      if (path.empty() || path == "/") break;
      std::size_t slash = path.rfind('/');
      path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
  }
  return room;
}

double memoryLimit() { return std::min({addressSpaceLimit(), cgroupRoom(true), physicalMemory()}); }

double availableMemory() { return std::min({addressSpaceRoom(), cgroupRoom(), physicalMemory()}); }

std::string memoryText(double bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  std::ostringstream text;
  // Negated so that a NaN also ends here.
  if (!(bytes >= 1024)) {
    text << bytes << " bytes";
    return text.str();
  }
  int unit = 0;
  for (bytes /= 1024; bytes >= 1024 && unit < 5; ++unit) bytes /= 1024;
  // These are significant digits: 1536 bytes become 1.5 and print as "1.5 KiB".
  text.precision(bytes < 10 ? 2 : 3);
  text << bytes << " " << kUnits[unit];
  return text.str();
}

std::string countText(double count) {
  std::ostringstream text;
  // The cast prints every digit; larger or infinite counts, which might not fit a long long, keep
  // the stream's own format.
  if (count < 1e15)
    text << static_cast<long long>(count);
  else
    text << count;
  return text.str();
}

std::string tooLargeMessage(const std::string& what, double bytes, double available) {
  return what + " needs about " + memoryText(bytes) + " of memory, more than the " + memoryText(available) +
         " available to the run";
}

}  // namespace launcher
