#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "launcher/Vector.h"
#include "launcher/util/FileOutput.h"
#include "launcher/run/ReceiverPaths.h"

namespace launcher {

// The paths of a run in an HDF5 file, written block by block into chunked datasets that grow as
// they go, so that no more than one block of receivers is held in memory:
//   /receivers/position (m x 3), /receivers/value (m), /receivers/first_path (m),
//   /receivers/path_count (m);
//   /paths/receiver, /paths/ray, /paths/energy, /paths/length, /paths/delay, /paths/phase (n),
//   /paths/arrival, /paths/departure (n x 3), /paths/interactions, /paths/first_interaction (n);
//   /interactions/point (k x 3), /interactions/kind (k, an enumeration), /interactions/ray (k).
// Every dataset carries its units and a description; the file carries the run's arguments.
// The file is written as a TemporaryFile beside its path (made exclusively, removed on failure,
// exit and the cleanup signals) and renamed into place by finish(), so that a reader never sees
// a partial file; a special target (a device, a named pipe) is written into, the file made in
// memory first.
class PathsFile {
 public:
  PathsFile();
  ~PathsFile();  // closes the file, removes the temporary file unless finish() succeeded
  PathsFile(const PathsFile&) = delete;
  PathsFile& operator=(const PathsFile&) = delete;

  // Creates the temporary file with empty datasets and the run's attributes: the 28 arguments as
  // given, the transmitter and the parameters that the paths depend on. False when it cannot.
  bool create(const std::string& path, const std::vector<std::string>& arguments, const Vector<double>& transmitter);

  // Appends a block of receivers (positions from `points`) and their paths.
  bool append(const PathBlock& block, const std::vector<Vector<double>>& points);

  // Closes the file and renames it to its path.
  bool finish();

  // The name under which the file is being written (empty for a special target).
  const std::string& temporaryPath() const;

 private:
  struct Handles;
  std::unique_ptr<Handles> h_;
  std::unique_ptr<TemporaryFile> temporary_;
  std::string path_;
  bool special_ = false;
  std::int64_t receivers_ = 0, paths_ = 0, interactions_ = 0;
};

}  // namespace launcher
