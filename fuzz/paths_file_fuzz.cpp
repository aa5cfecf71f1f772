// The paths file writer: blocks of receivers, paths and interactions made from the input, written
// with PathsFile and read back with the HDF5 library; every dataset must hold what was appended,
// bit for bit, in order, and a failed write must leave no file.
#include <hdf5.h>
#include <omp.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "launcher/run/PathsFile.h"
#include "launcher/util/Log.h"

using namespace launcher;

namespace {

// Takes values from the input in order, zeros once it is used up.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // Copies the next bytes as they lie in memory, so T must be trivially copyable. Any bit pattern
  // can come out: a double may be a NaN, an infinity or a negative zero.
  template <class T>
  T take() {
    T value{};
    // at_ never passes size_, so the subtraction can't wrap. With 3 bytes left, a double gets
    // those 3 and keeps zeros in its other 5.
    const std::size_t n = std::min(sizeof value, size_ - at_);
    std::memcpy(&value, data_ + at_, n);
    at_ += n;
    return value;
  }
  bool empty() const { return at_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_, at_ = 0;
};

// Reads a whole dataset into one flat vector, row after row. The memory type must match T, and
// perRow must be the width of a two-dimensional dataset or 1 for a one-dimensional one, because
// only the row count is taken from the file.
template <class T>
std::vector<T> readDataset(hid_t file, const char* name, hid_t type, std::size_t perRow) {
  hid_t set = H5Dopen2(file, name, H5P_DEFAULT);
  if (set < 0) fuzz::fail(std::string("dataset missing: ") + name);
  hid_t space = H5Dget_space(set);
  // Holds two extents, so the dataset may have at most two dimensions.
  hsize_t dims[2] = {0, 0};
  H5Sget_simple_extent_dims(space, dims, nullptr);
  std::vector<T> values(static_cast<std::size_t>(dims[0]) * perRow);
  // With no rows there is nothing to read and data() may be null, so an empty dataset counts as
  // read.
  if (!values.empty() && H5Dread(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0)
    fuzz::fail(std::string("dataset unreadable: ") + name);
  H5Sclose(space);
  H5Dclose(set);
  return values;
}

template <class T>
void expectEqual(const std::vector<T>& read, const std::vector<T>& written, const char* name) {
  // Bytes are compared, not numbers: a NaN matches the same NaN, and 0.0 differs from -0.0. Empty
  // vectors skip memcmp, as their data() may be null.
  if (read.size() != written.size() || (!read.empty() && std::memcmp(read.data(), written.data(), read.size() * sizeof(T))))
    fuzz::fail(std::string("dataset differs: ") + name);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceLogging();
  // The chunks of a small input compress faster on one thread than a team wakes up
  omp_set_num_threads(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::string path = fuzz::scratchFile("", ".h5");
  std::remove(path.c_str());
  std::vector<Vector<double>> points;
  std::vector<double> values, energies, points3;
  std::vector<std::int32_t> rays, counts;
  std::vector<std::uint8_t> kinds;
  {
    // This scope destroys the writer before the file is opened for reading below.
    PathsFile file;
    if (!file.create(path, {"arg"}, Vector<double>(in.take<double>(), in.take<double>(), in.take<double>()))) {
      RUNLOG(WARNING) << "Can't write " << path;  // as the program says it
      fuzz::fail("cannot create the file");
    }
    // Blocks of up to 40 receivers, each with up to 7 paths of up to 5 interactions
    std::size_t receiver = 0;
    // Each pass takes at least the byte for the receiver count, so the loop ends; a block begun
    // near the end of the input is filled up with zeros.
    while (!in.empty()) {
      PathBlock block;
      block.firstReceiver = receiver;
      // 0 to 40; a block without receivers is appended too.
      const unsigned m = in.take<std::uint8_t>() % 41;
      // One entry more than there are receivers: receiver r owns the paths from pathStart[r] up
      // to, but not including, pathStart[r + 1]. Path counts of 2, 0 and 3 give 0, 2, 2, 5.
      block.pathStart.push_back(0);
      for (unsigned r = 0; r < m; ++r, ++receiver) {
        points.emplace_back(in.take<double>(), in.take<double>(), in.take<double>());
        block.values.push_back(in.take<double>());
        values.push_back(block.values.back());
        const unsigned n = in.take<std::uint8_t>() % 8;
        counts.push_back(static_cast<std::int32_t>(n));
        for (unsigned p = 0; p < n; ++p) {
          ReceiverPath path{};
          path.ray = in.take<std::int32_t>();
          path.energy = in.take<double>();
          path.length = in.take<double>();
          // An index into this block's own list, taken before the path's interactions go in: after
          // a first path with 2 interactions the next one starts at 2.
          path.firstInteraction = block.list.interactions.size();
          path.interactionCount = in.take<std::uint8_t>() % 6;
          for (int k = 0; k < path.interactionCount; ++k) {
            // The remainder by 4 keeps the kind within the enumerators 0 to 3.
            PathInteraction at{Vector<double>(in.take<double>(), in.take<double>(), in.take<double>()),
                               static_cast<InteractionKind>(in.take<std::uint8_t>() % 4), in.take<std::int32_t>()};
            block.list.interactions.push_back(at);
            kinds.push_back(at.kind);
            for (double c : {at.point.x, at.point.y, at.point.z}) points3.push_back(c);
          }
          block.list.paths.push_back(path);
          rays.push_back(path.ray);
          energies.push_back(path.energy);
        }
        block.pathStart.push_back(block.list.paths.size());
      }
      // points holds the receivers of every block so far, while the block holds only its own;
      // firstReceiver links the two.
      if (!file.append(block, points)) fuzz::fail("append failed");
    }
    if (!file.finish()) fuzz::fail("finish failed");
    if (!file.temporaryPath().empty() && std::fopen(file.temporaryPath().c_str(), "r"))
      fuzz::fail("temporary file left");
  }

  hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) fuzz::fail("the file does not open");
  std::vector<double> positions;
  // Flattened to x, y, z per receiver, the row layout that readDataset returns for a width of 3.
  for (const Vector<double>& p : points)
    for (double c : {p.x, p.y, p.z}) positions.push_back(c);
  expectEqual(readDataset<double>(file, "/receivers/position", H5T_NATIVE_DOUBLE, 3), positions, "position");
  expectEqual(readDataset<double>(file, "/receivers/value", H5T_NATIVE_DOUBLE, 1), values, "value");
  expectEqual(readDataset<std::int32_t>(file, "/receivers/path_count", H5T_NATIVE_INT32, 1), counts, "path_count");
  expectEqual(readDataset<std::int32_t>(file, "/paths/ray", H5T_NATIVE_INT32, 1), rays, "ray");
  expectEqual(readDataset<double>(file, "/paths/energy", H5T_NATIVE_DOUBLE, 1), energies, "energy");
  expectEqual(readDataset<double>(file, "/interactions/point", H5T_NATIVE_DOUBLE, 3), points3, "point");
  expectEqual(readDataset<std::uint8_t>(file, "/interactions/kind", H5T_NATIVE_UINT8, 1), kinds, "kind");
  H5Fclose(file);
  std::remove(path.c_str());
  return 0;
}
