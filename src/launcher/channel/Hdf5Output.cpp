/*
 * Builds an HDF5 file through a thin writer and publishes it only once it is complete. Control
 * runs from writeHdf5File to the caller's callback, which creates groups, attributes and datasets
 * through the writer. The writer's methods fold their results into one sticky flag, so the
 * callback needs no error handling of its own. After the callback the file is closed, and the flag
 * then decides between publishing and removing it.
 */
#include "launcher/channel/Hdf5Output.h"

#include <memory>

#include "launcher/util/FileOutput.h"

namespace launcher::channel {

// The caller owns the returned handle and closes it with H5Gclose; it is negative when the group
// could not be made.
hid_t Hdf5Writer::group(const char* name) {
  hid_t gcpl = H5Pcreate(H5P_GROUP_CREATE);
  H5Pset_obj_track_times(gcpl, false);  // equal runs give equal files
  hid_t g = H5Gcreate2(file, name, H5P_DEFAULT, gcpl, H5P_DEFAULT);
  H5Pclose(gcpl);
  ok = ok && g >= 0;
  return g;
}

void Hdf5Writer::text(hid_t object, const char* name, const std::string& value) {
  hid_t type = H5Tcopy(H5T_C_S1);
  H5Tset_size(type, H5T_VARIABLE);
  H5Tset_cset(type, H5T_CSET_UTF8);
  hid_t space = H5Screate(H5S_SCALAR);
  hid_t attr = H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
  // For a variable-length string type H5Awrite expects the address of a char pointer, not the
  // characters themselves, and the text ends at its first NUL.
  const char* t = value.c_str();
  ok = ok && attr >= 0 && H5Awrite(attr, type, &t) >= 0;
  if (attr >= 0) H5Aclose(attr);
  H5Sclose(space);
  H5Tclose(type);
}

void Hdf5Writer::numbers(hid_t object, const char* name, const std::vector<double>& values) {
  hsize_t n = values.size();
  hid_t space = n == 1 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &n, nullptr);
  // The stored type is fixed as little-endian while the memory type is native, so the library
  // converts where the two differ.
  hid_t attr = H5Acreate2(object, name, H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT);
  ok = ok && attr >= 0 && H5Awrite(attr, H5T_NATIVE_DOUBLE, values.data()) >= 0;
  if (attr >= 0) H5Aclose(attr);
  H5Sclose(space);
}

void Hdf5Writer::dataset(const char* name, hid_t fileType, hid_t memType, const void* data, bool empty,
                         const std::vector<hsize_t>& dims, const char* units, const char* description) {
  // The product of dims must equal the number of elements in data, which is not checked here: {3,
  // 4} makes H5Dwrite read 12 values.
  hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
  hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_obj_track_times(dcpl, false);  // equal runs give equal files
  hid_t set = H5Dcreate2(file, name, fileType, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
  // Empty data skips the write, but the dataset is still created and gets its attributes.
  ok = ok && set >= 0 && (empty || H5Dwrite(set, memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) >= 0);
  if (set >= 0) {
    text(set, "units", units);
    text(set, "description", description);
    H5Dclose(set);
  }
  H5Pclose(dcpl);
  H5Sclose(space);
}

void Hdf5Writer::doubles(const char* name, const std::vector<double>& data, const std::vector<hsize_t>& dims,
                         const char* units, const char* description) {
  dataset(name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, data.data(), data.empty(), dims, units, description);
}

void Hdf5Writer::ints(const char* name, const std::vector<std::int64_t>& data, const std::vector<hsize_t>& dims,
                      const char* units, const char* description) {
  dataset(name, H5T_STD_I64LE, H5T_NATIVE_INT64, data.data(), data.empty(), dims, units, description);
}

namespace {

// The library is not shut down at the process's end (after a failed write its exit handler would
// flush what it still holds), and its own error trace stays quiet: the caller reports once.
void prepareLibrary() {
  // H5dont_atexit has to come before the library's other calls; the static initialiser makes it
  // run once per process.
  static const bool prepared = H5dont_atexit() >= 0;
  (void)prepared;
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

}  // namespace

bool writeHdf5File(const std::string& path, const std::function<void(Hdf5Writer&)>& fill, std::string* error) {
  prepareLibrary();
  const bool special = isSpecialFile(path);
  hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
  // Strong close also closes objects that fill left open; otherwise they would keep the file open
  // past H5Fclose.
  H5Pset_fclose_degree(fapl, H5F_CLOSE_STRONG);
  H5Pset_libver_bounds(fapl, H5F_LIBVER_EARLIEST, H5F_LIBVER_LATEST);
  // The in-memory file grows in steps of 1 MiB (1 << 20 bytes), and false means it is not saved to
  // disk on closing.
  if (special) H5Pset_fapl_core(fapl, 1 << 20, false);
  std::unique_ptr<TemporaryFile> temporary;
  Hdf5Writer w;
  if (special) {
    w.file = H5Fcreate((path + " (in memory)").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl);
  } else {
    temporary = std::make_unique<TemporaryFile>(path);
    w.file = temporary->create(
        [fapl](const std::string& name) -> std::int64_t { return H5Fcreate(name.c_str(), H5F_ACC_EXCL, H5P_DEFAULT, fapl); });
  }
  H5Pclose(fapl);
  w.ok = w.file >= 0;
  if (w.ok) fill(w);
  std::vector<char> image;
  if (w.ok && special) {
    // The image reflects only what has been flushed, so the flush precedes both image calls: the
    // first, with a null buffer, returns the size and the second copies the bytes.
    w.ok = H5Fflush(w.file, H5F_SCOPE_GLOBAL) >= 0;
    const ssize_t size = w.ok ? H5Fget_file_image(w.file, nullptr, 0) : -1;
    w.ok = size > 0;
    if (w.ok) image.resize(static_cast<std::size_t>(size));
    w.ok = w.ok && H5Fget_file_image(w.file, image.data(), image.size()) == size;
  }
  // Closes the file after a failure as well. It must precede the commit, since closing can still
  // write data and fail.
  if (w.file >= 0 && H5Fclose(w.file) < 0) w.ok = false;
  if (w.ok)
    w.ok = special ? writeFileAtomically(path, [&image](std::ostream& out) {
      out.write(image.data(), static_cast<std::streamsize>(image.size()));
    })
                   : temporary->commit();
  if (!w.ok) {
    if (temporary) temporary->remove();
    *error = "cannot write " + path;
  }
  return w.ok;
}

void writeEndAttributes(Hdf5Writer& w, hid_t object, const ChannelConfig& config) {
  w.numbers(object, "frequency", {config.frequency});
  w.numbers(object, "tx_position", {config.txPosition.x, config.txPosition.y, config.txPosition.z});
  w.numbers(object, "tx_power_dbm", {config.txPowerDbm});
  w.text(object, "tx_antenna", config.txAntenna);
  // Azimuth comes first, then tilt, here and for the receiver.
  w.numbers(object, "tx_orientation", {config.txAzimuth, config.txTilt});
  w.text(object, "tx_polarization", config.txPolarization);
  w.text(object, "rx_antenna", config.rxAntenna);
  w.numbers(object, "rx_orientation", {config.rxAzimuth, config.rxTilt});
  w.text(object, "rx_polarization", config.rxPolarization);
}

}  // namespace launcher::channel
