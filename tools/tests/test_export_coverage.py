"""export_coverage: a real run's coverage file written as a GeoTIFF (read back with rasterio: its
CRS, corners, bands and values), as CSV with coordinates and as NetCDF (read back with xarray),
and its refusals."""

import csv
import json
import math
import os
import unittest

import numpy

import mapsupport
import support
from support import FolderTest, box, run_arguments, run_launcher, run_tool, write_run_folder

from launcher_tools import coveragemaps, results

GROUND = [support.geometry.closed_outline([(0.0, 0.0, 0.0), (100.0, 0.0, 0.0), (100.0, 100.0, 0.0),
                                           (0.0, 100.0, 0.0)])]
GRID = "2 0 0 100 60 1.5 4 3"  # 26 x 21 receivers
GRID_3D = "3 0 0 1.5 100 60 7.5 4 3 3"  # three layers: 1.5, 4.5, 7.5
PROJECTION = "+proj=tmerc +lat_0=52.52 +lon_0=13.4 +k=1 +x_0=0 +y_0=0 +ellps=WGS84 +units=m +no_defs"
FRAME = {"crs": "EPSG:4326", "projection": PROJECTION, "offset": [-60.0, -20.0, 3.0], "units": "m"}


class ExportTest(FolderTest):
    def setUp(self):
        super().setUp()
        support.needs_launcher(self)
        write_run_folder(self, "city", box(20, 20, 40, 35, 15), GROUND)
        self.write("tmp/city/scene.json", json.dumps(FRAME))
        run_launcher(run_arguments("city", GRID, (10, 10, 20), rays=2000, generations=6), self.dir)
        run_launcher(run_arguments("city", GRID_3D, (10, 11, 20), rays=2000, generations=6), self.dir)
        self.coverage = "tmp/city/coverage/[10, 10, 20].txt"
        self.coverage_3d = "tmp/city/coverage/[10, 11, 20].txt"
        rows = results.read_coverage(self.path(self.coverage))
        self.values = numpy.array(rows)  # rows over y, values over x
        self.gain_db = coveragemaps.decibels(coveragemaps.path_gain(self.values, 0.125, 1.0))

    def export(self, output, extra=(), coverage=None, grid=GRID):
        return run_tool("export_coverage", [coverage or self.coverage, "--grid", grid, "-o", output] + list(extra),
                        self.dir)

    def test_geotiff_is_georeferenced_in_the_scene_projection(self):
        import rasterio
        from pyproj import CRS
        done = self.export("gain.tif", ["--frame", "tmp/city/scene.json", "--quantity", "path-gain",
                                        "--wavelength", "0.125", "--capture-distance", "1"])
        self.assertEqual(done.returncode, 0, done.stderr)
        with rasterio.open(self.path("gain.tif")) as raster:
            self.assertTrue(CRS.from_wkt(raster.crs.to_wkt()).equals(CRS.from_proj4(PROJECTION)))
            self.assertEqual((raster.count, raster.height, raster.width), (1, 21, 26))
            # Cells reach half a step beyond the outer receivers (x -2 to 102, y -1.5 to 61.5 in the
            # scene), shifted by the frame's offset.
            bounds = raster.bounds
            for found, expected in zip((bounds.left, bounds.bottom, bounds.right, bounds.top),
                                       (-2 - 60, -1.5 - 20, 102 - 60, 61.5 - 20)):
                self.assertAlmostEqual(found, expected, places=9)
            band = raster.read(1)
            self.assertEqual(raster.tags()["unit"], "dB")
            # The first raster row is the northernmost receiver row; no signal is NaN.
            numpy.testing.assert_array_equal(band, self.gain_db[::-1])
            self.assertTrue(numpy.isnan(band).any() and numpy.isfinite(band).any())
            # A receiver's centre maps back to its pixel.
            row, column = raster.index(8 - 60, 9 - 20)
            self.assertEqual((row, column), (21 - 1 - 3, 2))

    def test_geotiff_of_a_three_dimensional_grid_has_one_band_per_layer(self):
        import rasterio
        done = self.export("layers.tif", ["--frame", "tmp/city/scene.json"], coverage=self.coverage_3d, grid=GRID_3D)
        self.assertEqual(done.returncode, 0, done.stderr)
        values = numpy.array(results.read_coverage(self.path(self.coverage_3d))).reshape(3, 21, 26)
        with rasterio.open(self.path("layers.tif")) as raster:
            self.assertEqual(raster.count, 3)
            self.assertEqual(raster.descriptions, tuple(f"coverage_value at z = {z!r}" for z in (1.5, 4.5, 7.5)))
            for band in range(3):
                numpy.testing.assert_array_equal(raster.read(band + 1), values[band][::-1])

    def test_geotiff_without_frame_is_in_scene_coordinates(self):
        import rasterio
        done = self.export("plain.tif")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("without a coordinate reference system", done.stderr)
        with rasterio.open(self.path("plain.tif")) as raster:
            self.assertIsNone(raster.crs)
            self.assertEqual(tuple(raster.bounds), (-2.0, -1.5, 102.0, 61.5))

    def test_csv_lists_every_receiver_with_its_coordinates(self):
        from pyproj import Transformer
        done = self.export("gain.csv", ["--frame", "tmp/city/scene.json", "--quantity", "power", "--wavelength",
                                        "0.125", "--capture-distance", "1", "--tx-power-dbm", "20"])
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.path("gain.csv"), newline="") as stream:
            rows = list(csv.reader(stream))
        self.assertEqual(rows[0], ["x", "y", "z", "projected_x", "projected_y", "longitude", "latitude",
                                   "received_power_dbm"])
        self.assertEqual(len(rows), 1 + 26 * 21)
        to_lonlat = Transformer.from_crs(PROJECTION, "EPSG:4326", always_xy=True)
        for index in (1, 27, 300, len(rows) - 1):
            x, y, z = (float(v) for v in rows[index][:3])
            j, i = divmod(index - 1, 26)
            self.assertEqual((x, y, z), (i * 4.0, j * 3.0, 1.5))
            self.assertEqual((float(rows[index][3]), float(rows[index][4])), (x - 60, y - 20))
            lon, lat = to_lonlat.transform(x - 60, y - 20)
            self.assertAlmostEqual(float(rows[index][5]), lon, places=10)
            self.assertAlmostEqual(float(rows[index][6]), lat, places=10)
            expected = self.gain_db[j, i] + 20
            if math.isnan(expected):
                self.assertEqual(rows[index][7], "")
            else:
                self.assertAlmostEqual(float(rows[index][7]), expected, places=9)

    def test_netcdf_reads_back(self):
        import xarray
        done = self.export("map.nc", ["--frame", "tmp/city/scene.json"])
        self.assertEqual(done.returncode, 0, done.stderr)
        with xarray.open_dataset(self.path("map.nc")) as dataset:
            data = dataset["coverage_value"]
            self.assertEqual(data.dims, ("z", "y", "x"))
            numpy.testing.assert_array_equal(data.values[0], self.values)
            numpy.testing.assert_array_equal(dataset["x"].values, numpy.arange(26) * 4.0 - 60)
            from pyproj import CRS
            self.assertTrue(CRS.from_wkt(dataset["spatial_ref"].attrs["crs_wkt"]).equals(CRS.from_proj4(PROJECTION)))
            self.assertEqual(dataset["lat"].shape, (21, 26))
            self.assertTrue(52.5 < float(dataset["lat"].min()) < float(dataset["lat"].max()) < 52.53)
        done = self.export("plain.nc")
        self.assertEqual(done.returncode, 0, done.stderr)
        with xarray.open_dataset(self.path("plain.nc")) as dataset:
            numpy.testing.assert_array_equal(dataset["x"].values, numpy.arange(26) * 4.0)

    def test_refusals_write_nothing(self):
        cases = [
            (["-o", "map.png"], "must end in one of .tif, .tiff, .csv, .nc"),
            (["-o", "map.tif", "--quantity", "path-gain"], "needs --wavelength, --capture-distance"),
            (["-o", "map.tif", "--frame", "missing.json"], "cannot read frame file missing.json"),
            (["-o", "no/folder/map.tif"], "does not exist"),
        ]
        for extra, message in cases:
            with self.subTest(extra=extra):
                done = run_tool("export_coverage", [self.coverage, "--grid", GRID] + extra, self.dir)
                self.assertEqual(done.returncode, 1)
                self.assertIn(message, done.stderr)
        done = run_tool("export_coverage", [self.coverage, "--grid", "2 0 0 100 60 1.5 4 4", "-o", "m.csv"], self.dir)
        self.assertIn("is it the grid the run was given?", done.stderr)
        self.assertEqual(sorted(n for n in os.listdir(self.dir) if n.startswith(("map", "m.", "."))), [])


class NonFiniteValueTest(FolderTest):
    """--quantity value writes the file's numbers as they are: NaN and infinities as nan, inf and
    -inf in CSV, and as those numbers in GeoTIFF and NetCDF."""

    GRID = "2 0 0 2 1 1.5 1 1"  # 3 x 2 receivers

    def test_nan_and_infinities_are_written_as_they_are(self):
        import rasterio
        import xarray
        self.write("cov.txt", "nan inf -inf \n0 1.5e-07 2 \n")
        done = run_tool("export_coverage", ["cov.txt", "--grid", self.GRID, "-o", "v.csv"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.path("v.csv"), newline="") as stream:
            values = [row[3] for row in list(csv.reader(stream))[1:]]
        self.assertEqual(values, ["nan", "inf", "-inf", "0.0", "1.5e-07", "2.0"])
        expected = numpy.array([[math.nan, math.inf, -math.inf], [0.0, 1.5e-07, 2.0]])
        for output in ("v.tif", "v.nc"):
            done = run_tool("export_coverage", ["cov.txt", "--grid", self.GRID, "-o", output], self.dir)
            self.assertEqual(done.returncode, 0, done.stderr)
        with rasterio.open(self.path("v.tif")) as raster:
            numpy.testing.assert_array_equal(raster.read(1)[::-1], expected)
        with xarray.open_dataset(self.path("v.nc")) as dataset:
            numpy.testing.assert_array_equal(dataset["coverage_value"].values[0], expected)
        # In decibels a value without signal (0, NaN, inf) is no number: an empty cell.
        done = run_tool("export_coverage", ["cov.txt", "--grid", self.GRID, "--quantity", "path-gain", "--wavelength",
                                            "0.125", "--capture-distance", "1", "-o", "g.csv"], self.dir)
        with open(self.path("g.csv"), newline="") as stream:
            gains = [row[3] for row in list(csv.reader(stream))[1:]]
        self.assertEqual(gains[:4], ["", "", "", ""])
        self.assertAlmostEqual(float(gains[5]), 10 * math.log10(2 * 0.125 ** 2 / (4 * math.pi ** 2)), places=9)


class RadioMapExportTest(FolderTest):
    """A radio map exported with its rays and standard error as further bands, columns and variables."""

    def setUp(self):
        super().setUp()
        self.xs, self.ys = numpy.array([2.5, 7.5, 12.5]), numpy.array([1.0, 3.0])
        self.gain = numpy.array([[-60.0, -62.5, -70.0], [-61.0, -numpy.inf, -75.25]])
        self.rays = numpy.array([[40, 30, 12], [35, 0, 3]])
        self.error = numpy.array([[0.2, 0.3, 0.6], [0.25, numpy.nan, 2.4]])
        z = numpy.array([[1.5, 1.5, 2.0], [1.5, 1.75, 2.5]])  # following the ground
        mapsupport.write_map(self.path("map.h5"), self.xs, self.ys, self.gain, rays=self.rays,
                             std_error_db=self.error, z=z, tx_power_dbm=23.0, frequency=3.5e9)
        self.z = z
        self.write("scene.json", json.dumps(FRAME))

    def test_geotiff_bands_csv_columns_and_netcdf_variables(self):
        import rasterio
        import xarray
        shown = self.gain.copy()
        shown[1, 1] = numpy.nan
        done = run_tool("export_coverage", ["map.h5", "--frame", "scene.json", "-o", "map.tif"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("6 cells", done.stdout)
        with rasterio.open(self.path("map.tif")) as raster:
            self.assertEqual(raster.descriptions, ("path_gain_db", "rays", "std_error_db"))
            numpy.testing.assert_array_equal(raster.read(1)[::-1], shown)
            numpy.testing.assert_array_equal(raster.read(2)[::-1], self.rays)
            self.assertEqual(tuple(raster.bounds), (0.0 - 60, 0.0 - 20, 15.0 - 60, 4.0 - 20))
        done = run_tool("export_coverage", ["map.h5", "--quantity", "power", "-o", "map.csv"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.path("map.csv"), newline="") as stream:
            rows = list(csv.reader(stream))
        self.assertEqual(rows[0], ["x", "y", "z", "received_power_dbm", "rays", "std_error_db"])
        self.assertEqual(rows[1], ["2.5", "1.0", "1.5", "-37.0", "40", "0.2"])
        self.assertEqual(rows[5], ["7.5", "3.0", "1.75", "", "0", ""])  # no energy: empty cells, 0 rays
        self.assertEqual(rows[6], ["12.5", "3.0", "2.5", "-52.25", "3", "2.4"])
        done = run_tool("export_coverage", ["map.h5", "--frame", "scene.json", "-o", "map.nc"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        with xarray.open_dataset(self.path("map.nc")) as dataset:
            self.assertEqual(dataset["path_gain_db"].dims, ("y", "x"))
            numpy.testing.assert_array_equal(dataset["path_gain_db"].values, shown)
            numpy.testing.assert_array_equal(dataset["std_error_db"].values[0], self.error[0])
            numpy.testing.assert_array_equal(dataset["z"].values, self.z)
            self.assertEqual(dataset["lat"].shape, (2, 3))

    def test_refusals(self):
        cases = [(["--quantity", "value"], "has no coverage value"),
                 (["--quantity", "sinr"], "needs a combined map"),
                 (["--capture-distance", "1"], "--capture-distance is for coverage files")]
        for extra, message in cases:
            with self.subTest(extra=extra):
                done = run_tool("export_coverage", ["map.h5", "-o", "x.csv"] + extra, self.dir)
                self.assertEqual(done.returncode, 1)
                self.assertIn(message, done.stderr)
                self.assertFalse(os.path.exists(self.path("x.csv")))


if __name__ == "__main__":
    unittest.main()
