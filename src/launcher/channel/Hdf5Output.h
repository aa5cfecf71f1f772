#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <hdf5.h>

#include "launcher/channel/Config.h"

namespace launcher::channel {

// Attributes and datasets of one open HDF5 file; every call records its failure in `ok`.
struct Hdf5Writer {
  hid_t file = -1;
  bool ok = true;

  hid_t group(const char* name);
  void text(hid_t object, const char* name, const std::string& value);
  // A scalar attribute for one value, a list for more.
  void numbers(hid_t object, const char* name, const std::vector<double>& values);
  void doubles(const char* name, const std::vector<double>& data, const std::vector<hsize_t>& dims, const char* units,
               const char* description);
  void ints(const char* name, const std::vector<std::int64_t>& data, const std::vector<hsize_t>& dims,
            const char* units, const char* description);

 private:
  void dataset(const char* name, hid_t fileType, hid_t memType, const void* data, bool empty,
               const std::vector<hsize_t>& dims, const char* units, const char* description);
};

// The carrier and both ends' attributes of a run's configuration on `object`: frequency,
// tx_position, tx_power_dbm and the antenna, orientation and polarisation of tx and rx.
void writeEndAttributes(Hdf5Writer& w, hid_t object, const ChannelConfig& config);

// Writes an HDF5 file that `fill` makes, so that no partial file is ever seen: under a temporary
// name beside `path`, created exclusively and removed on failure and on the cleanup signals, then
// renamed over it; a special target (a device, a named pipe) is written into from an image made in
// memory. False with *error naming `path`, and nothing left behind, when it cannot be written.
bool writeHdf5File(const std::string& path, const std::function<void(Hdf5Writer&)>& fill, std::string* error);

}  // namespace launcher::channel
