/*
 * Writes a run's propagation paths into an HDF5 file: create() lays out groups, empty datasets and
 * attributes, append() spreads one block's records over per-dataset arrays, and finish() writes
 * the remainder and puts the file in place. In between, rows wait in each Column until they fill a
 * chunk; chunks are compressed in parallel but handed to HDF5 by one thread. Running totals of
 * paths and interactions turn a block's own indexes into file-wide ones. The calls must come in
 * the order create, append, finish; the last two return false without an open file.
 */
#include "launcher/run/PathsFile.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include <hdf5.h>
#include <zlib.h>

#include "launcher/Globals.h"

namespace launcher {

namespace {

// Rows per chunk in every dataset. createColumn, packChunk and writeChunks must agree on it, since
// a chunk written directly has to be exactly as large as the dataset declares.
constexpr hsize_t kChunkRows = 16384;

// One extendible dataset of `cols` values per row (0: a plain list). Rows are held back until they
// fill whole chunks, so that every chunk is compressed and written once, straight into the file.
struct Column {
  // Negative while no dataset is open, which is how closeObjects knows what to skip.
  hid_t id = -1;
  hid_t memType = -1;
  int cols = 0;
  // Bytes of one value and of one row: three doubles make rowBytes 24, a plain list of them 8.
  std::size_t elementSize = 0, rowBytes = 0;
  std::int64_t written = 0;  // rows in the file
  // Raw bytes of the rows not yet in the file; row r starts at r * rowBytes.
  std::vector<unsigned char> pending;
};

// Stores a variable-length UTF-8 string. For such a type HDF5 reads a pointer to the characters,
// hence the address of `text` and not `text` itself is passed on.
bool setStringAttribute(hid_t object, const char* name, const std::string& value) {
  hid_t type = H5Tcopy(H5T_C_S1);
  H5Tset_size(type, H5T_VARIABLE);
  H5Tset_cset(type, H5T_CSET_UTF8);
  hid_t space = H5Screate(H5S_SCALAR);
  hid_t attr = H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
  const char* text = value.c_str();
  bool ok = attr >= 0 && H5Awrite(attr, type, &text) >= 0;
  if (attr >= 0) H5Aclose(attr);
  H5Sclose(space);
  H5Tclose(type);
  return ok;
}

// The same for a list: a one-dimensional attribute whose data is an array of character pointers.
// These point into `values`, which outlives the write.
bool setStringsAttribute(hid_t object, const char* name, const std::vector<std::string>& values) {
  hid_t type = H5Tcopy(H5T_C_S1);
  H5Tset_size(type, H5T_VARIABLE);
  H5Tset_cset(type, H5T_CSET_UTF8);
  hsize_t n = values.size();
  hid_t space = H5Screate_simple(1, &n, nullptr);
  hid_t attr = H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
  std::vector<const char*> texts;
  for (const std::string& v : values) texts.push_back(v.c_str());
  bool ok = attr >= 0 && H5Awrite(attr, type, texts.data()) >= 0;
  if (attr >= 0) H5Aclose(attr);
  H5Sclose(space);
  H5Tclose(type);
  return ok;
}

// A single value becomes a scalar attribute, several become a one-dimensional array, so the
// transmitter reads back as three numbers and the wavelength as one.
bool setDoublesAttribute(hid_t object, const char* name, const std::vector<double>& values) {
  hsize_t n = values.size();
  hid_t space = n == 1 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &n, nullptr);
  hid_t attr = H5Acreate2(object, name, H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT);
  bool ok = attr >= 0 && H5Awrite(attr, H5T_NATIVE_DOUBLE, values.data()) >= 0;
  if (attr >= 0) H5Aclose(attr);
  H5Sclose(space);
  return ok;
}

// Creates a dataset of no rows that can grow without limit in its first dimension, which HDF5
// allows only with chunked storage. Rows later reach the file as raw memType bytes without
// conversion, so memType must have the same byte layout as fileType.
bool createColumn(hid_t file, const char* name, hid_t fileType, hid_t memType, int cols, const char* units,
                  const char* description, Column& column) {
  // With cols 0 the rank is 1 and HDF5 ignores the second entry of the three arrays below.
  const int rank = cols > 0 ? 2 : 1;
  hsize_t dims[2] = {0, static_cast<hsize_t>(cols)};
  hsize_t maxdims[2] = {H5S_UNLIMITED, static_cast<hsize_t>(cols)};
  hsize_t chunk[2] = {kChunkRows, static_cast<hsize_t>(cols)};
  hid_t space = H5Screate_simple(rank, dims, maxdims);
  hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_chunk(dcpl, rank, chunk);
  // Shuffle comes before deflate, at level 1: packChunk repeats these steps by hand, so a change
  // of filter, order or element size here has to be made there too.
  H5Pset_shuffle(dcpl);
  H5Pset_deflate(dcpl, 1);
  H5Pset_obj_track_times(dcpl, false);  // no time stamps: equal runs give equal files
  // Kept in the column before anything is checked, so that a dataset whose attributes then fail is
  // still closed with the others.
  column.id = H5Dcreate2(file, name, fileType, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
  column.memType = memType;
  column.cols = cols;
  column.elementSize = H5Tget_size(memType);
  column.rowBytes = column.elementSize * static_cast<std::size_t>(cols > 0 ? cols : 1);
  H5Pclose(dcpl);
  H5Sclose(space);
  return column.id >= 0 && setStringAttribute(column.id, "units", units) &&
         setStringAttribute(column.id, "description", description);
}

// Appends rows to those held back; whole chunks go to the file in writeChunks.
void appendRows(Column& column, std::size_t rows, const void* data) {
  // `data` must hold rows * rowBytes bytes, that is rows * 3 values for a three-column dataset; 0
  // rows add nothing.
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  column.pending.insert(column.pending.end(), bytes, bytes + rows * column.rowBytes);
}

// One chunk of a column made ready for the file as the dataset's filters would make it.
struct ChunkJob {
  // Not owned. The column's held-back bytes must stay unchanged until the job is packed.
  Column* column;
  std::size_t first;  // byte offset of its rows among the held-back ones
  std::size_t rows;   // fewer than a chunk only for the last one of a column
  std::vector<unsigned char> packed;
  bool ok = false;
};

// The shuffle and deflate filters of the datasets applied by hand: the chunk padded with zeros to
// its full size, byte k of every element gathered into the k-th run, then compressed at level 1.
void packChunk(ChunkJob& job) {
  const Column& c = *job.column;
  // `count` is the number of elements in a full chunk: 16384 rows of three doubles are 393216
  // bytes, or 49152 elements of 8 bytes.
  const std::size_t size = kChunkRows * c.rowBytes, element = c.elementSize, count = size / element;
  std::vector<unsigned char> chunk(size, 0), shuffled(size);
  std::copy(c.pending.begin() + static_cast<std::ptrdiff_t>(job.first),
            c.pending.begin() + static_cast<std::ptrdiff_t>(job.first + job.rows * c.rowBytes), chunk.begin());
  // For three doubles per row, byte 1 of element 2 moves from chunk[17] to shuffled[49154]. Bytes
  // of equal significance end up side by side, which compresses better. One-byte elements stay
  // where they are.
  for (std::size_t i = 0; i < count; ++i)
    for (std::size_t k = 0; k < element; ++k) shuffled[k * count + i] = chunk[i * element + k];
  // compressBound gives the worst case, so the output has room even for data that doesn't shrink;
  // compress2 then sets packedSize to the real length and the second resize cuts the buffer to it.
  uLongf packedSize = compressBound(static_cast<uLong>(size));
  job.packed.resize(packedSize);
  job.ok = compress2(job.packed.data(), &packedSize, shuffled.data(), static_cast<uLong>(size), 1) == Z_OK;
  job.packed.resize(packedSize);
}

// Writes the whole chunks held back in every column (and with `last` the rest too): compressed on
// all threads, written in column and row order, so that the file does not depend on the threads.
bool writeChunks(const std::vector<Column*>& columns, bool last) {
  std::vector<ChunkJob> jobs;
  for (Column* c : columns) {
    const std::size_t held = c->pending.size() / c->rowBytes;
    // With 40000 rows held, jobs start at rows 0 and 16384; the 7232 rows from 32768 on get a job
    // only when `last` is set.
    for (std::size_t row = 0; row < held; row += kChunkRows) {
      const std::size_t rows = std::min<std::size_t>(kChunkRows, held - row);
      if (rows == kChunkRows || last) jobs.push_back({c, row * c->rowBytes, rows, {}});
    }
  }
  const long count = static_cast<long>(jobs.size());
#pragma omp parallel for schedule(dynamic, 1) if (count > 1)
  // Each thread fills its own job and merely reads the held-back bytes, so no locking is needed.
  // The HDF5 calls wait for the loop below, on one thread.
  for (long j = 0; j < count; ++j) packChunk(jobs[j]);

  bool ok = true;
  for (ChunkJob& job : jobs) {
    Column& c = *job.column;
    // The dataset has to grow before the chunk is written, as a chunk outside the extent is
    // refused. For a short last chunk the extent counts just its real rows, which hides the zero
    // padding from readers.
    hsize_t dims[2] = {static_cast<hsize_t>(c.written) + job.rows, static_cast<hsize_t>(c.cols)};
    // A chunk must start at a multiple of kChunkRows. `written` stays one as long as whole chunks
    // are written, so after a call with `last` that left a short chunk no more rows may follow.
    hsize_t offset[2] = {static_cast<hsize_t>(c.written), 0};
    // The 0 is the filter mask: no filter was skipped, so readers undo both deflate and shuffle.
    // After a first failure the chain stops and no further chunk is written in this call.
    ok = ok && job.ok && H5Dset_extent(c.id, dims) >= 0 &&
         H5Dwrite_chunk(c.id, H5P_DEFAULT, 0, offset, job.packed.size(), job.packed.data()) >= 0;
    c.written += static_cast<std::int64_t>(job.rows);
  }
  for (Column* c : columns) {
    // The integer divisions round down to whole chunks: of 40000 rows held, 32768 are dropped and
    // 7232 move to the front for the next call.
    const std::size_t done =
        last ? c->pending.size() : c->pending.size() / c->rowBytes / kChunkRows * kChunkRows * c->rowBytes;
    c->pending.erase(c->pending.begin(), c->pending.begin() + static_cast<std::ptrdiff_t>(done));
  }
  return ok;
}

void pushVector(std::vector<double>& out, const Vector<double>& v) {
  out.push_back(v.x);
  out.push_back(v.y);
  out.push_back(v.z);
}

}  // namespace

// Has no destructor of its own, so the HDF5 ids are released by close() alone.
struct PathsFile::Handles {
  hid_t file = -1;
  hid_t kindType = -1;
  Column position, value, firstPath, pathCount;
  Column receiver, ray, energy, length, delay, phase, arrival, departure, interactions, firstInteraction;
  Column point, kind, interactionRay;

  // Both writeChunks and closeObjects go through this list. A new column has to be added here as
  // well, or its rows never reach the file and its dataset isn't closed by closeObjects. The order
  // also sets the order of chunks in the file.
  std::vector<Column*> columns() {
    return {&position, &value,   &firstPath, &pathCount,    &receiver,         &ray,   &energy, &length,        &delay,
            &phase,    &arrival, &departure, &interactions, &firstInteraction, &point, &kind,   &interactionRay};
  }

  // Closes the datasets and the type; false when a close failed.
  bool closeObjects() {
    bool ok = true;
    for (Column* c : columns()) {
      // The close stands before `&& ok` so that it runs for every dataset, even after an earlier
      // one failed. Resetting the id makes a second call harmless, which finish() relies on for a
      // special target.
      if (c->id >= 0) ok = H5Dclose(c->id) >= 0 && ok;
      c->id = -1;
    }
    if (kindType >= 0) H5Tclose(kindType);
    kindType = -1;
    return ok;
  }

  // Closes everything; false when a close failed (the data may not all be on disk).
  bool close() {
    // Datasets go first, then the file. With every id back at -1, the destructor's call after
    // finish() does nothing and returns true.
    bool ok = closeObjects();
    if (file >= 0) ok = H5Fclose(file) >= 0 && ok;
    file = -1;
    return ok;
  }
};

PathsFile::PathsFile() : h_(new Handles) {}

// The file is closed here in the body, before the members are destroyed, so HDF5 has let go of the
// temporary file by the time its owner goes.
PathsFile::~PathsFile() { h_->close(); }

const std::string& PathsFile::temporaryPath() const {
  // A static, because the function returns a reference and needs a string that outlives the call.
  static const std::string none;
  return temporary_ ? temporary_->name() : none;
}

namespace {

// The library is not shut down at the process's end: after a failed write (a full disk) its exit
// handler would flush what it still holds and crash; the handles are closed by their owners.
void prepareLibrary() {
  // The static makes this run once. H5dont_atexit has to precede the other HDF5 calls, which is
  // why create() calls prepareLibrary before it touches the library.
  static const bool prepared = H5dont_atexit() >= 0;
  (void)prepared;
  // Failures are reported by the caller, once; the library's own error trace stays quiet.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

// File access: every object closed with the file; in memory (written out by finish) for a
// special target.
hid_t fileAccess(bool inMemory) {
  hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
  H5Pset_fclose_degree(fapl, H5F_CLOSE_STRONG);
  // The image in memory grows in steps of 1 MiB; `false` means no backing file, so closing doesn't
  // save it to disk.
  if (inMemory) H5Pset_fapl_core(fapl, 1 << 20, false);
  return fapl;
}

}  // namespace

bool PathsFile::create(const std::string& path, const std::vector<std::string>& arguments,
                       const Vector<double>& transmitter) {
  prepareLibrary();
  path_ = path;
  special_ = isSpecialFile(path);
  hid_t fapl = fileAccess(special_);
  hid_t file = -1;
  if (special_) {
    // Just a label: without a backing file nothing is created under this name.
    file = H5Fcreate((path + " (in memory)").c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl);
  } else {
    temporary_ = std::make_unique<TemporaryFile>(path);
    // H5F_ACC_EXCL makes creation fail on a name that already exists instead of truncating that
    // file. HDF5 reports a failure as a negative id.
    file = temporary_->create(
        [fapl](const std::string& name) -> std::int64_t { return H5Fcreate(name.c_str(), H5F_ACC_EXCL, H5P_DEFAULT, fapl); });
  }
  H5Pclose(fapl);
  if (file < 0) return false;
  Handles& h = *h_;
  // Stored before the remaining steps, so that a later `return false` leaves the file to the
  // destructor to close.
  h.file = file;
  bool ok = true;
  // The groups must exist before the datasets below, whose creation doesn't make missing parents.
  // Their time stamps are switched off too, so that equal runs give equal files.
  for (const char* group : {"/receivers", "/paths", "/interactions"}) {
    hid_t gcpl = H5Pcreate(H5P_GROUP_CREATE);
    H5Pset_obj_track_times(gcpl, false);
    hid_t g = H5Gcreate2(file, group, H5P_DEFAULT, gcpl, H5P_DEFAULT);
    H5Pclose(gcpl);
    ok = ok && g >= 0;
    if (g >= 0) H5Gclose(g);
  }
  if (!ok) return false;

  // One byte per value, with the names stored in the file. The type serves as both file and memory
  // type of the kind column, and stays open until closeObjects.
  h.kindType = H5Tenum_create(H5T_NATIVE_UINT8);
  const std::pair<const char*, std::uint8_t> kinds[] = {{"launched", KIND_LAUNCHED},
                                                        {"reflection", KIND_REFLECTION},
                                                        {"scattering", KIND_SCATTERING},
                                                        {"diffraction", KIND_DIFFRACTION}};
  for (const auto& k : kinds) H5Tenum_insert(h.kindType, k.first, &k.second);

  const hid_t F64 = H5T_IEEE_F64LE, I32 = H5T_STD_I32LE, I64 = H5T_STD_I64LE;
  const hid_t D = H5T_NATIVE_DOUBLE, I = H5T_NATIVE_INT32, L = H5T_NATIVE_INT64;
  // The chain stops at the first failure; columns not reached keep id -1 and are skipped on
  // closing.
  ok =
      createColumn(file, "/receivers/position", F64, D, 3, "m", "receiver point, in the order of the coverage file",
                   h.position) &&
      createColumn(file, "/receivers/value", F64, D, 0, "1",
                   "received value, as in the coverage file (energy, or field magnitude with interference)", h.value) &&
      createColumn(file, "/receivers/first_path", I64, L, 0, "1", "index of the receiver's first path in /paths",
                   h.firstPath) &&
      createColumn(file, "/receivers/path_count", I32, I, 0, "1", "number of the receiver's paths", h.pathCount) &&
      createColumn(file, "/paths/receiver", I32, I, 0, "1", "index of the path's receiver in /receivers", h.receiver) &&
      createColumn(file, "/paths/ray", I32, I, 0, "1", "index of the counted ray in the run's ray list (ray dump line)",
                   h.ray) &&
      createColumn(file, "/paths/energy", F64, D, 0, "1",
                   "energy of the counted ray, as a part of the emitted energy 1", h.energy) &&
      createColumn(file, "/paths/length", F64, D, 0, "m",
                   "path length from the transmitter to the receiver's foot point on the ray", h.length) &&
      createColumn(file, "/paths/delay", F64, D, 0, "s", "propagation delay: length / 299792458 m/s", h.delay) &&
      createColumn(file, "/paths/phase", F64, D, 0, "rad",
                   "phase angle of the path's field, as the interference sum takes it", h.phase) &&
      createColumn(file, "/paths/arrival", F64, D, 3, "1",
                   "unit direction of travel of the ray arriving at the receiver", h.arrival) &&
      createColumn(file, "/paths/departure", F64, D, 3, "1", "unit direction in which the path left the transmitter",
                   h.departure) &&
      createColumn(file, "/paths/interactions", I32, I, 0, "1", "number of the path's interactions", h.interactions) &&
      createColumn(file, "/paths/first_interaction", I64, L, 0, "1",
                   "index of the path's first interaction in /interactions", h.firstInteraction) &&
      createColumn(file, "/interactions/point", F64, D, 3, "m",
                   "where the path changed direction, transmitter side first", h.point) &&
      createColumn(file, "/interactions/kind", h.kindType, h.kindType, 0, "1", "reflection, scattering or diffraction",
                   h.kind) &&
      createColumn(file, "/interactions/ray", I32, I, 0, "1", "index of the ray that starts at the interaction",
                   h.interactionRay);
  if (!ok) return false;

  std::vector<double> tx = {transmitter.x, transmitter.y, transmitter.z};
  // Records the settings needed to interpret the paths; the interference switch is stored as 1.0
  // or 0.0.
  return setStringsAttribute(file, "arguments", arguments) && setDoublesAttribute(file, "transmitter", tx) &&
         setStringAttribute(file, "length_unit", "m") && setDoublesAttribute(file, "wavelength", {WAVELENGTH}) &&
         setDoublesAttribute(file, "capture_distance", {RECEIVE_THRESHOLD}) &&
         setDoublesAttribute(file, "interference", {INTERFERENCE ? 1.0 : 0.0}) &&
         setDoublesAttribute(file, "max_range", {MAX_RANGE}) &&
         setDoublesAttribute(file, "speed_of_light", {kSpeedOfLight}) &&
         setStringAttribute(file, "speed_of_light_units", "m/s");
}

// Blocks must arrive in receiver order, without gaps from receiver 0 on: positions and values are
// appended by arrival, while /paths/receiver takes its index from block.firstReceiver.
bool PathsFile::append(const PathBlock& block, const std::vector<Vector<double>>& points) {
  Handles& h = *h_;
  if (h.file < 0) return false;
  const std::size_t m = block.values.size();
  std::vector<double> position;
  std::vector<std::int64_t> firstPath;
  std::vector<std::int32_t> pathCount;
  // pathStart needs one entry more than there are receivers. With 100 paths already appended and
  // pathStart 0, 2, 2, 5, the first paths are 100, 102, 102 and the counts 2, 0, 3; a receiver
  // without paths thus has count 0 and the next one's first path.
  for (std::size_t r = 0; r < m; ++r) {
    pushVector(position, points[block.firstReceiver + r]);
    firstPath.push_back(paths_ + static_cast<std::int64_t>(block.pathStart[r]));
    pathCount.push_back(static_cast<std::int32_t>(block.pathStart[r + 1] - block.pathStart[r]));
  }

  const std::vector<ReceiverPath>& paths = block.list.paths;
  const std::size_t n = paths.size();
  std::vector<std::int32_t> receiver(n), ray(n), interactions(n);
  std::vector<double> energy(n), length(n), delay(n), phase(n), arrival, departure;
  std::vector<std::int64_t> firstInteraction(n);
  arrival.reserve(3 * n);
  departure.reserve(3 * n);
  // Inverts pathStart: every path in a receiver's range gets that receiver's file-wide index.
  for (std::size_t r = 0; r < m; ++r)
    for (std::size_t p = block.pathStart[r]; p < block.pathStart[r + 1]; ++p)
      receiver[p] = static_cast<std::int32_t>(block.firstReceiver + r);
  for (std::size_t p = 0; p < n; ++p) {
    const ReceiverPath& path = paths[p];
    ray[p] = path.ray;
    energy[p] = path.energy;
    length[p] = path.length;
    // Uses the same constant that create() stores as speed_of_light, so readers can recompute the
    // delay from the length.
    delay[p] = path.length / kSpeedOfLight;
    phase[p] = path.phase;
    pushVector(arrival, path.arrival);
    pushVector(departure, path.departure);
    interactions[p] = path.interactionCount;
    // From block to file index: with 40 interactions already appended, a path starting at 3 in its
    // block starts at 43 in the file.
    firstInteraction[p] = interactions_ + static_cast<std::int64_t>(path.firstInteraction);
  }

  const std::vector<PathInteraction>& list = block.list.interactions;
  const std::size_t k = list.size();
  std::vector<double> point;
  std::vector<std::uint8_t> kind(k);
  std::vector<std::int32_t> interactionRay(k);
  point.reserve(3 * k);
  for (std::size_t i = 0; i < k; ++i) {
    pushVector(point, list[i].point);
    kind[i] = list[i].kind;
    interactionRay[i] = list[i].ray;
  }

  // Columns of one group must get the same number of rows, m, n or k, since readers match them by
  // row.
  appendRows(h.position, m, position.data());
  appendRows(h.value, m, block.values.data());
  appendRows(h.firstPath, m, firstPath.data());
  appendRows(h.pathCount, m, pathCount.data());
  appendRows(h.receiver, n, receiver.data());
  appendRows(h.ray, n, ray.data());
  appendRows(h.energy, n, energy.data());
  appendRows(h.length, n, length.data());
  appendRows(h.delay, n, delay.data());
  appendRows(h.phase, n, phase.data());
  appendRows(h.arrival, n, arrival.data());
  appendRows(h.departure, n, departure.data());
  appendRows(h.interactions, n, interactions.data());
  appendRows(h.firstInteraction, n, firstInteraction.data());
  appendRows(h.point, k, point.data());
  appendRows(h.kind, k, kind.data());
  appendRows(h.interactionRay, k, interactionRay.data());
  // Writes the full chunks; less than one chunk per column stays in memory for the next block or
  // finish().
  bool ok = writeChunks(h.columns(), false);
  receivers_ += static_cast<std::int64_t>(m);
  // Advanced after the arrays are built, because the indexes above need the totals from before
  // this block.
  paths_ += static_cast<std::int64_t>(n);
  interactions_ += static_cast<std::int64_t>(k);
  return ok;
}

namespace {

// Writes `size` bytes to `path` as it is (a device or a named pipe).
bool writeInto(const std::string& path, const std::vector<unsigned char>& bytes) {
  return writeFileAtomically(path, [&bytes](std::ostream& out) {
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  });
}

}  // namespace

bool PathsFile::finish() {
  if (h_->file < 0) return false;
  // Flushes the short last chunks too, so this must be the final write to the columns.
  bool flushed = writeChunks(h_->columns(), true);
  std::vector<unsigned char> image;
  // The image of a file in memory is whole once its objects are closed and it is flushed
  if (special_ && flushed) flushed = h_->closeObjects() && H5Fflush(h_->file, H5F_SCOPE_GLOBAL) >= 0;
  if (special_ && flushed) {
    // Asked without a buffer, HDF5 returns the size of the image; the second call copies it and
    // must return the same size.
    const ssize_t size = H5Fget_file_image(h_->file, nullptr, 0);
    flushed = size > 0;
    if (flushed) image.resize(static_cast<std::size_t>(size));
    flushed = flushed && H5Fget_file_image(h_->file, image.data(), image.size()) == size;
  }
  // close() stands first so that it runs even when flushing failed. HDF5 may still write while
  // closing, so the rename or the copy to the target comes after it, and is left out on any
  // failure.
  if (!h_->close() || !flushed) return false;
  return special_ ? writeInto(path_, image) : temporary_->commit();
}

}  // namespace launcher
