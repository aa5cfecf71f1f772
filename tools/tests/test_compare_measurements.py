"""compare_measurements: a synthetic drive test made from a known map with a known offset and
noise gives back that offset and noise exactly; points outside the map, in cells without energy,
far from every receiver or unreadable are counted and listed; lon, lat through the frame; a paths
file's receivers; the pictures and tables written; the refusals."""

import csv
import json
import math
import os
import unittest

import numpy as np

import mapsupport
from support import FolderTest, run_tool

PROJECTION = "+proj=tmerc +lat_0=52.52 +lon_0=13.4 +k=1 +x_0=0 +y_0=0 +ellps=WGS84 +units=m +no_defs"
FRAME = {"crs": "EPSG:4326", "projection": PROJECTION, "offset": [-60.0, -20.0, 0.0], "units": "m"}
OFFSET = 3.0  # the map is 3 dB above the "measurements"
NOISE = 1.5  # dB, standard deviation of the measurements' noise


def statistics_of(errors):
    """The expected figures, from the errors themselves (the noise is known point by point)."""
    mean = float(np.mean(errors))
    return mean, float(np.sqrt(np.mean((errors - mean) ** 2))), float(np.sqrt(np.mean(errors ** 2)))


class SyntheticDriveTest(FolderTest):
    def setUp(self):
        super().setUp()
        self.xs = np.arange(2.5, 200.0, 5.0)  # 40 x 30 cells of 5 m
        self.ys = np.arange(2.5, 150.0, 5.0)
        gx, gy = np.meshgrid(self.xs, self.ys)
        gain = mapsupport.friis_db(np.hypot(np.hypot(gx - 70.0, gy - 60.0), 8.5), 2.4e9)
        gain[20:, 30:] = -np.inf  # a block of cells without energy: x >= 150, y >= 100
        self.gain = gain
        self.write("tmp/city/scene.json", json.dumps(FRAME))
        mapsupport.write_map(self.path("map.h5"), self.xs, self.ys, gain, tx_power_dbm=20.0, scene="tmp/city")
        random = np.random.default_rng(7)
        self.x = random.uniform(0.0, 150.0, 300)  # inside, away from the block without energy
        self.y = random.uniform(0.0, 150.0, 300)
        noise = random.normal(0.0, NOISE, 300)
        cells = (np.floor(self.y / 5).astype(int), np.floor(self.x / 5).astype(int))
        self.measured = gain[cells] - OFFSET + noise
        self.errors = OFFSET - noise

    def write_points(self, name, header, rows):
        with open(self.path(name), "w", newline="") as stream:
            writer = csv.writer(stream)
            writer.writerow(header)
            writer.writerows(rows)

    def figures(self, stdout):
        found = {}
        for key, label in (("mean", "mean error"), ("std", "standard deviation"), ("rmse", "RMSE"),
                           ("r", "correlation")):
            line = next(l for l in stdout.splitlines() if l.strip().startswith(label))
            found[key] = float(line.split()[-2 if key != "r" else -1])
        return found

    def test_known_offset_and_noise_come_back(self):
        rows = [[repr(a), repr(b), repr(c)] for a, b, c in zip(self.x, self.y, self.measured)]
        # Points that cannot be compared: two outside the map, two in the block without energy, one unreadable.
        extra = [["-10", "20", "-70"], ["50", "151", "-70"], ["170", "120", "-80"], ["190", "140", "-80"],
                 ["abc", "20", "-70"]]
        self.write_points("drive.csv", ["x", "y", "path_gain_db"], rows + extra)
        done = run_tool("compare_measurements", ["map.h5", "drive.csv", "-o", "out/drive"], self.dir)
        self.assertEqual(done.returncode, 1)  # the output folder does not exist
        self.assertIn("does not exist", done.stderr)
        os.mkdir(self.path("out"))
        done = run_tool("compare_measurements", ["map.h5", "drive.csv", "-o", "out/drive"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        mean, std, rmse = statistics_of(self.errors)
        found = self.figures(done.stdout)
        self.assertIn("compared 300 of 305 points", done.stdout)
        self.assertAlmostEqual(found["mean"], mean, delta=1e-3)
        self.assertAlmostEqual(found["std"], std, delta=1e-3)
        self.assertAlmostEqual(found["rmse"], rmse, delta=1e-3)
        self.assertAlmostEqual(found["mean"], OFFSET, delta=4 * NOISE / math.sqrt(300))  # the known offset
        self.assertAlmostEqual(found["std"], NOISE, delta=0.15 * NOISE)
        self.assertGreater(found["r"], 0.9)
        self.assertIn("not compared: 2 outside the map, 2 no energy, 1 unreadable", done.stdout)
        for line, reason in ((302, "outside the map"), (303, "outside the map"), (304, "no energy"),
                             (305, "no energy"), (306, "unreadable")):
            self.assertIn(f"line {line} (", done.stdout)
            self.assertIn(f"): {reason}", done.stdout)
        with open(self.path("out/drive_summary.json")) as stream:
            summary = json.load(stream)
        self.assertEqual(summary["points"], 300)
        self.assertEqual(summary["not_compared"], {"outside the map": 2, "no energy": 2, "no receiver near": 0,
                                                   "unreadable": 1})
        self.assertAlmostEqual(summary["rmse_db"], rmse, delta=1e-9)
        with open(self.path("out/drive_points.csv"), newline="") as stream:
            table = list(csv.reader(stream))
        self.assertEqual(len(table), 1 + 305)
        self.assertEqual([row[6] for row in table[-5:]], ["outside the map", "outside the map", "no energy",
                                                          "no energy", "unreadable"])
        self.assertAlmostEqual(float(table[1][5]), self.errors[0], delta=1e-9)
        for name in ("out/drive_scatter.png", "out/drive_errors.png"):
            with open(self.path(name), "rb") as stream:
                self.assertEqual(stream.read(8), b"\x89PNG\r\n\x1a\n")

    def test_received_power_on_longitude_and_latitude(self):
        """lon, lat through the map's scene frame; received power against the map's 20 dBm."""
        from pyproj import Transformer
        to_lonlat = Transformer.from_crs(PROJECTION, "EPSG:4326", always_xy=True)
        lon, lat = to_lonlat.transform(self.x - 60.0, self.y - 20.0)
        rows = [[repr(a), repr(b), repr(c + 20.0)] for a, b, c in zip(lon, lat, self.measured)]
        self.write_points("drive.csv", ["Lon", "Lat", "RSRP_dBm"], rows)
        done = run_tool("compare_measurements", ["map.h5", "drive.csv", "--format", "pdf", "-o", "geo"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        mean, std, rmse = statistics_of(self.errors)
        found = self.figures(done.stdout)
        self.assertAlmostEqual(found["mean"], mean, delta=1e-3)
        self.assertAlmostEqual(found["rmse"], rmse, delta=1e-3)
        self.assertIn("not compared: none", done.stdout)
        with open(self.path("geo_errors.pdf"), "rb") as stream:
            self.assertEqual(stream.read(5), b"%PDF-")

    def test_a_paths_file_at_its_receivers(self):
        import test_paths
        receivers = [(10.0, 10.0, 1.5), (50.0, 10.0, 1.5), (90.0, 10.0, 1.5)]
        a = [1e-4, 2e-5, 3e-6]
        test_paths.write_channel_file(self.path("paths.h5"), [1e-7, 2e-7, 3e-7], a, receivers=receivers,
                                      owner=[0, 1, 1])
        gains = [20 * math.log10(1e-4), 10 * math.log10(2e-5 ** 2 + 3e-6 ** 2)]
        rows = [["10.5", "9.6", repr(gains[0] - 2.0)], ["50", "10.3", repr(gains[1] - 4.0)],
                ["90", "10", "-100"], ["30", "10", "-80"]]
        self.write_points("drive.csv", ["x", "y", "path_gain_db"], rows)
        done = run_tool("compare_measurements", ["paths.h5", "drive.csv"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        found = self.figures(done.stdout)
        self.assertAlmostEqual(found["mean"], 3.0, delta=1e-3)
        self.assertAlmostEqual(found["std"], 1.0, delta=1e-3)
        self.assertIn("not compared: 1 no energy, 1 no receiver near", done.stdout)
        self.assertIn("line 4 (x, y 90, 10): no energy", done.stdout)
        self.assertIn("line 5 (x, y 30, 10): no receiver near", done.stdout)

    def test_refusals(self):
        self.write_points("nocoords.csv", ["east", "north", "path_gain_db"], [["1", "2", "-70"]])
        self.write_points("nocolumn.csv", ["x", "y", "level"], [["1", "2", "-70"]])
        self.write_points("outside.csv", ["x", "y", "path_gain_db"], [["-50", "2", "-70"]])
        self.write_points("lonlat.csv", ["lon", "lat", "path_gain_db"], [["13.4", "52.52", "-70"]])
        mapsupport.write_map(self.path("plain.h5"), self.xs, self.ys, self.gain)
        self.write("text.h5", "not hdf5")
        cases = [
            (["map.h5", "nocoords.csv"], "names no coordinate columns"),
            (["map.h5", "nocolumn.csv"], "names no measured column"),
            (["map.h5", "nocolumn.csv", "--column", "level"], "give --quantity"),
            (["map.h5", "outside.csv"], "no measured point could be compared: 1 outside the map"),
            (["plain.h5", "lonlat.csv"], "name the scene's frame file with --frame"),
            (["plain.h5", "nocolumn.csv", "--column", "level", "--quantity", "power"], "no tx_power_dbm attribute"),
            (["text.h5", "outside.csv"], "is not an HDF5 file"),
            (["missing.h5", "outside.csv"], "cannot read missing.h5"),
            (["map.h5", "missing.csv"], "cannot read the measurements missing.csv"),
        ]
        for argv, message in cases:
            with self.subTest(argv=argv):
                done = run_tool("compare_measurements", argv + ["-o", "refused"], self.dir)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                self.assertEqual([n for n in os.listdir(self.dir) if n.startswith("refused")], [])


if __name__ == "__main__":
    unittest.main()
