#pragma once

#include <fstream>

#include <sys/stat.h>

namespace launcher {

// Opens a file for reading. A folder opens as a stream too, which then reads as an empty file:
// it counts as a file that cannot be opened.
inline bool openForReading(std::ifstream& file, const char* filename) {
  struct stat info;
  if (stat(filename, &info) == 0 && S_ISDIR(info.st_mode)) return false;
  file.open(filename);
  return file.is_open();
}

}  // namespace launcher
