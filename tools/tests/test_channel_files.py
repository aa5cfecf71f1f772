"""The map and paths tools on files of the physical engine itself (build/channel, skipped with the
reason where the build has none): the frequency response at the carrier is the file's coherent
path gain and the summed |a|^2 its path gain; two transmitters' maps combined, drawn, exported
and compared with a drive test made from one of them."""

import csv
import math
import os
import subprocess
import unittest

import numpy as np

import support
from support import FolderTest, run_tool

from launcher_tools import geometry, maps, paths as pathlib, scenefiles

CHANNEL = os.path.join(support.LAUNCHER_DIR, "channel")


class ChannelFilesTest(FolderTest):
    def setUp(self):
        super().setUp()
        if not (os.path.isfile(CHANNEL) and os.access(CHANNEL, os.X_OK)):
            self.skipTest(f"the physical engine {CHANNEL} is not built")
        os.makedirs(self.path("tmp/city"))
        scenefiles.write_polygon_file(self.path("tmp/city/buildings.txt"), support.box(40, 40, 60, 70, 20))
        scenefiles.write_polygon_file(self.path("tmp/city/terrain.txt"), [geometry.closed_outline(
            [(0, 0, 0), (100, 0, 0), (100, 100, 0), (0, 100, 0)])])
        for name in ("buildings_edges.txt", "terrain_edges.txt"):
            open(self.path(f"tmp/city/{name}"), "w").close()

    def channel(self, *arguments):
        done = subprocess.run([CHANNEL] + list(arguments), cwd=self.dir, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_paths_file_responses(self):
        for polarisation in ("V", "dual"):
            with self.subTest(polarisation=polarisation):
                self.channel("paths", "--scene", "tmp/city", "--set", "tx_position=[20,50,10]", "--set",
                             "receivers=2 5 5 95 95 1.5 10 10", "--set", "rays=100000", "--set",
                             f"tx_polarization={polarisation}", "--set", f"rx_polarization={polarisation}",
                             "-o", "paths.h5")
                paths = pathlib.load_channel(self.path("paths.h5"))
                self.assertEqual(paths.dual_polarised, polarisation == "dual")
                checked = 0
                for r in range(len(paths.receivers)):
                    delays, a = paths.impulse_response(r)
                    if not len(delays):
                        continue
                    carrier = np.abs(pathlib.frequency_response(a, delays, [0.0])[0]) ** 2
                    coherent = float(np.sum(carrier)) / paths.transmit_ports()
                    self.assertAlmostEqual(10 * math.log10(coherent), paths.coherent_path_gain_db[r], delta=1e-9)
                    self.assertAlmostEqual(10 * math.log10(float(paths.powers(paths.of_receiver(r)).sum())),
                                           paths.path_gain_db[r], delta=1e-9)
                    checked += 1
                self.assertGreater(checked, 10)
                for command in ("channel", "receiver"):
                    done = run_tool("plot_paths", [command, "paths.h5", str(int(paths.receiver[0])), "-o", "p.svg"],
                                    self.dir)
                    self.assertEqual(done.returncode, 0, done.stderr)

    def test_maps_combined_drawn_exported_and_compared(self):
        for name, x, power in (("tx1.h5", 20, 30), ("tx2.h5", 80, 20)):
            self.channel("map", "--scene", "tmp/city", "--set", "map_grid=[0,0,100,100,5]", "--set",
                         f"tx_position=[{x},50,10]", "--set", f"tx_power_dbm={power}", "--set", "rays=100000",
                         "-o", name)
        first = maps.load(self.path("tx1.h5"))
        self.assertEqual(first.number_attribute("tx_power_dbm"), 30.0)
        self.assertGreater(int(first.energy().sum()), 100)
        done = run_tool("combine_maps", ["tx1.h5", "tx2.h5", "--bandwidth-hz", "20e6", "--noise-figure-db", "7",
                                         "-o", "both.h5"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        both = maps.load(self.path("both.h5"))
        served = both.best_server >= 0
        np.testing.assert_array_equal(served, first.energy() | maps.load(self.path("tx2.h5")).energy())
        for argv in (["tx1.h5", "--max-error-db", "1", "-o", "a.png"], ["both.h5", "--quantity", "sinr", "-o", "b.pdf"],
                     ["both.h5", "--quantity", "best-server", "-o", "c.png"]):
            done = run_tool("plot_coverage", argv + ["--dpi", "40"], self.dir)
            self.assertEqual(done.returncode, 0, done.stderr)
        for source, output in (("tx1.h5", "tx1.csv"), ("both.h5", "both.tif"), ("tx1.h5", "tx1.nc")):
            done = run_tool("export_coverage", [source, "-o", output], self.dir)
            self.assertEqual(done.returncode, 0, done.stderr)
        # A drive test from the map itself, 2 dB below it: the mean error comes back as 2 dB.
        with open(self.path("drive.csv"), "w", newline="") as stream:
            writer = csv.writer(stream)
            writer.writerow(["x", "y", "received_power_dbm"])
            for j in range(0, len(first.ys), 3):
                for i in range(0, len(first.xs), 3):
                    writer.writerow([first.xs[i] + 1.0, first.ys[j] - 1.0, 30 + first.path_gain_db[j, i] - 2.0])
        done = run_tool("compare_measurements", ["tx1.h5", "drive.csv", "-o", "drive"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("mean error          +2.000 dB", done.stdout)
        self.assertIn("RMSE                2.000 dB", done.stdout)


if __name__ == "__main__":
    unittest.main()
