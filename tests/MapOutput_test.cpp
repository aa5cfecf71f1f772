// `channel map` end to end: the map file's layout, a terrain-following map over part of the grid,
// the precision rounds and the time budget's warning, and bad keys that leave nothing written.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <hdf5.h>

#include "TestSupport.h"

namespace launcher::channel {
namespace {

using launcher::test::TempDir;

// A scene folder with empty building and edge files and the given terrain lines.
void writeScene(const TempDir& dir, const std::string& terrain) {
  // Buildings are in none of these tests, so the building file stays empty; the terrain string is
  // the one part that varies, and an empty one gives a scene without ground.
  dir.write("scene/buildings.txt", "");
  dir.write("scene/terrain.txt", terrain);
  dir.write("scene/buildings_edges.txt", "");
  dir.write("scene/terrain_edges.txt", "");
}

// Each entry of sets is one KEY=VALUE and becomes its own --set pair after the fixed arguments.
// The relative names scene, run.toml and map.h5 refer to the test's temporary folder, which is
// passed to runProgram as the last argument.
launcher::test::RunResult runChannel(const TempDir& dir, const std::vector<std::string>& sets) {
  std::vector<std::string> args = {"map", "--scene", "scene", "--config", "run.toml", "-o", "map.h5"};
  for (const std::string& s : sets) args.insert(args.end(), {"--set", s});
  return launcher::test::runProgram(std::string(BUILD_DIR) + "/channel", args, dir.path());
}

// The datasets and attributes of a map file.
struct MapFile {
  hid_t file;
  // A failed open leaves a negative handle instead of throwing, so a test has to check file before
  // it reads, and the destructor closes the handle just when it is not negative.
  explicit MapFile(const std::string& path) : file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT)) {}
  ~MapFile() {
    if (file >= 0) H5Fclose(file);
  }
  // The number of dimensions is asked for first, because HDF5 writes the extents into a buffer
  // that the caller has already sized.
  std::vector<hsize_t> dims(const char* name) const {
    hid_t set = H5Dopen2(file, name, H5P_DEFAULT);
    hid_t space = H5Dget_space(set);
    std::vector<hsize_t> d(static_cast<std::size_t>(H5Sget_simple_extent_ndims(space)));
    H5Sget_simple_extent_dims(space, d.data(), nullptr);
    H5Sclose(space);
    H5Dclose(set);
    return d;
  }
  // Returns the dataset as one flat array in row-major order, its length the product of the
  // extents: 10 by 20 gives 200. HDF5 converts from the stored type to the memory type given, so
  // type must describe T exactly or H5Dread would write past or misfill the buffer.
  template <class T>
  std::vector<T> read(const char* name, hid_t type) const {
    std::size_t n = 1;
    for (hsize_t d : dims(name)) n *= d;
    std::vector<T> out(n);
    hid_t set = H5Dopen2(file, name, H5P_DEFAULT);
    H5Dread(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data());
    H5Dclose(set);
    return out;
  }
  std::vector<double> doubles(const char* name) const { return read<double>(name, H5T_NATIVE_DOUBLE); }
  std::vector<std::int64_t> ints(const char* name) const { return read<std::int64_t>(name, H5T_NATIVE_INT64); }
  double attribute(const char* name) const {
    // Starting from NaN makes a failed read fail the test, since a NaN satisfies none of the
    // comparisons made on the result.
    double v = NAN;
    hid_t a = H5Aopen(file, name, H5P_DEFAULT);
    H5Aread(a, H5T_NATIVE_DOUBLE, &v);
    H5Aclose(a);
    return v;
  }
  std::string text(const char* name) const {
    hid_t a = H5Aopen(file, name, H5P_DEFAULT);
    hid_t type = H5Aget_type(a);
    // The attribute is read as a variable-length string: HDF5 allocates the characters and stores
    // their address here. The caller owns them, so they are copied into a std::string and released
    // with HDF5's own H5free_memory.
    char* value = nullptr;
    H5Aread(a, type, &value);
    std::string out = value ? value : "";
    H5free_memory(value);
    H5Tclose(type);
    H5Aclose(a);
    return out;
  }
};

TEST(MapOutput, TerrainMapOverPartOfTheGridHasTheDocumentedLayout) {
  TempDir dir;
  // Ground at 2 m under x < 100 only; the grid runs to x = 200.
  writeScene(dir, "-100 -100 2 100 -100 2 100 100 2 -100 100 2 -100 -100 2\n");
  // The grid is x and y of one corner, x and y of the other, then the cell size: 200 m by 100 m in
  // 10 m cells is 20 columns and 10 rows, the 200 cells of the message below. Half of them lie
  // over ground, hence 100 with energy.
  dir.write("run.toml",
            "tx_position = [0.0, 0.0, 30.0]\nrays = 200000\nmax_reflections = 1\nmax_diffractions = 0\n"
            "map_grid = [0.0, -50.0, 200.0, 50.0, 10.0]\nmap_height_above_ground = 1.5\n");
  const auto run = runChannel(dir, {});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("map of 200 cells, 100 with energy; 200000 rays in 1 rounds"), std::string::npos) << run.err;
  MapFile f(dir.file("map.h5"));
  ASSERT_GE(f.file, 0);
  EXPECT_EQ(f.text("format"), "channel map 1");
  EXPECT_EQ(f.text("map_surface"), "terrain");
  // No precision is asked for, so there is a single round and the count equals the configured
  // rays.
  EXPECT_EQ(f.attribute("rays_used"), 200000);
  EXPECT_EQ(f.attribute("frequency"), 2.4e9);
  for (const char* name : {"/map/path_gain_db", "/map/rays", "/map/std_error_db", "/map/z"})
    EXPECT_EQ(f.dims(name), (std::vector<hsize_t>{10, 20})) << name;
  const std::vector<double> x = f.doubles("/map/x"), y = f.doubles("/map/y"), z = f.doubles("/map/z");
  const std::vector<double> gain = f.doubles("/map/path_gain_db"), error = f.doubles("/map/std_error_db");
  const std::vector<std::int64_t> rays = f.ints("/map/rays");
  ASSERT_EQ(x.size(), 20u);
  ASSERT_EQ(y.size(), 10u);
  // Coordinates are cell centres: the first column is at 0 + 10/2 = 5, the last row at -50 + 9.5 *
  // 10 = 45.
  EXPECT_EQ(x[0], 5);
  EXPECT_EQ(y[9], 45);
  for (std::size_t j = 0; j < 10; ++j)
    for (std::size_t i = 0; i < 20; ++i) {
      // Rows along y come first, as in the extents {10, 20}: row 3, column 12 is element 72.
      const std::size_t k = j * 20 + i;
      // Column 9 has its centre at x = 95, still over the ground that ends at 100; column 10 is at
      // 105, beyond it.
      if (i < 10) {
        EXPECT_EQ(z[k], 3.5);
        EXPECT_GT(rays[k], 0);
        EXPECT_TRUE(std::isfinite(gain[k]) && std::isfinite(error[k]));
      } else {
        // Without ground there is no height to place the cell at, so the real values are NaN; the
        // ray count is an integer, which has no NaN, and is 0.
        EXPECT_TRUE(std::isnan(z[k]) && std::isnan(gain[k]) && std::isnan(error[k]));
        EXPECT_EQ(rays[k], 0);
      }
    }
}

TEST(MapOutput, PrecisionRoundsAndTheTimeBudgetAreReported) {
  TempDir dir;
  writeScene(dir, "");
  dir.write("run.toml", "tx_position = [0.0, 0.0, 30.0]\nrays = 20000\nmap_grid = [-300.0, -300.0, 300.0, 300.0, 20.0]\n");
  auto run = runChannel(dir, {"precision_db=1.0"});
  ASSERT_EQ(run.status, 0) << run.err;
  {
    // The inner block closes the file before the second run writes map.h5 again.
    MapFile f(dir.file("map.h5"));
    // More rays than one round's 20000 shows that the precision goal caused further rounds.
    EXPECT_GT(f.attribute("rays_used"), 20000);
    EXPECT_GE(f.attribute("precision_share"), 0.95);
    EXPECT_EQ(f.attribute("budget_ended"), 0);
  }
  EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
  // A budget that the first round already uses up: one round, and the warning with the share reached.
  run = runChannel(dir, {"precision_db=0.05", "time_budget=1e-6"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("warning: the time budget of 1e-06 s ended the rounds"), std::string::npos) << run.err;
  MapFile f(dir.file("map.h5"));
  EXPECT_EQ(f.attribute("rays_used"), 20000);
  EXPECT_EQ(f.attribute("budget_ended"), 1);
  EXPECT_LT(f.attribute("precision_share"), 0.95);
}

struct BadCase {
  const char* set;
  const char* message;
};

TEST(MapOutput, BadMapKeysEndWithStatus2AndWriteNothing) {
  // The values are wrong in different ways: four numbers instead of five, a corner order that
  // gives a negative width, negative amounts, a key that does not exist and a feature that maps do
  // not offer.
  const BadCase cases[] = {
      {"map_grid=[0.0, 0.0, 10.0, 10.0]", "map_grid"},
      {"map_grid=[0.0, 0.0, -10.0, 10.0, 1.0]", "map_grid"},
      {"precision_db=-1", "precision_db"},
      {"map_height_above_ground=-2", "map_height_above_ground"},
      {"map_colour=1", "unknown key map_colour"},
      {"diffuse=true", "diffuse: diffuse scattering is not available in radio maps"},
  };
  for (const BadCase& c : cases) {
    TempDir dir;
    writeScene(dir, "");
    dir.write("run.toml", "rays = 1000\n");
    // Taken after the inputs are written, so a leftover output or temporary file would show up as
    // a difference.
    const auto before = launcher::test::listTree(dir);
    const auto run = runChannel(dir, {c.set});
    EXPECT_EQ(run.status, 2) << c.set;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.set << ": " << run.err;
    EXPECT_EQ(launcher::test::listTree(dir), before) << c.set;
  }
}

}  // namespace
}  // namespace launcher::channel
