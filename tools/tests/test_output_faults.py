"""The map and paths tools under faults a user can cause: a file-size limit that stops every write
(as a full disk does) and input nested too deeply to read. Each ends with one message and status 1,
no traceback, and leaves no file, whole or partial."""

import json
import os
import resource
import subprocess
import unittest

import numpy as np

import mapsupport
import support
import test_paths
from support import FolderTest

LIMIT = 2048  # bytes: every output below is larger


def limited():
    resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, LIMIT))


class WriteFailureTest(FolderTest):
    def setUp(self):
        super().setUp()
        xs = np.arange(2.5, 100, 5.0)
        mapsupport.friis_map(self.path("a.h5"), (20, 30, 10), xs=xs, ys=xs, tx_power_dbm=30.0)
        mapsupport.friis_map(self.path("b.h5"), (80, 70, 10), xs=xs, ys=xs, tx_power_dbm=20.0)
        test_paths.write_channel_file(self.path("paths.h5"), [1e-7, 2.6e-7], [1e-3, 4e-4j])
        self.write("points.csv", "x,y,path_gain_db\n" + "".join(f"{x},{x},-70\n" for x in range(5, 95, 3)))
        support.write_run_folder(self, "r", support.box(20, 20, 40, 35, 15))

    def test_a_write_that_fails_is_one_message(self):
        cases = [
            ("plot_coverage", ["a.h5", "-o", "out.png"]),
            ("plot_coverage", ["a.h5", "-o", "out.svg"]),
            ("export_coverage", ["a.h5", "-o", "out.tif"]),
            ("export_coverage", ["a.h5", "-o", "out.csv"]),
            ("export_coverage", ["a.h5", "-o", "out.nc"]),
            ("combine_maps", ["a.h5", "b.h5", "--bandwidth-hz", "1e7", "--noise-figure-db", "5", "-o", "out.h5"]),
            ("compare_measurements", ["a.h5", "points.csv", "-o", "out"]),
            ("plot_paths", ["channel", "paths.h5", "0", "-o", "out.pdf"]),
            ("view_run", ["--buildings", "tmp/r/buildings.txt", "--terrain", "tmp/r/terrain.txt", "--coverage",
                          "a.h5", "-o", "out.html"]),
        ]
        before = set(os.listdir(self.dir))
        for tool, argv in cases:
            with self.subTest(tool=tool, argv=argv):
                done = subprocess.run([support.PYTHON, support.tool(tool)] + argv, cwd=self.dir, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True, timeout=300, preexec_fn=limited)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                lines = [line for line in done.stderr.strip().splitlines() if ": warning: " not in line]
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertIn(f"{tool}: error:", lines[0])
                self.assertIn("File too large", lines[0])
                left = set(os.listdir(self.dir)) - before
                for name in left:
                    os.remove(self.path(name))
                self.assertEqual(left, set(), "a file was left behind")


class HostileFileTest(FolderTest):
    """HDF5 files that are no good map or paths file: one message each, status 1, no traceback."""

    def test_broken_maps_and_paths_files(self):
        import h5py
        good = {"map/x": np.arange(3.0), "map/y": np.arange(2.0), "map/path_gain_db": np.full((2, 3), -70.0)}
        cases = [  # changes to a good map, message
            ({"map/x": np.array([b"a", b"b", b"c"])}, "/map/x does not hold numbers"),
            ({"map/x": np.array([0.0, 2.0, 1.0])}, "do not increase"),
            ({"map/y": np.array([0.0, np.nan])}, "not all finite numbers"),
            ({"map/path_gain_db": np.zeros((3, 2))}, "has shape (3, 2)"),
            ({"map/path_gain_db": None}, "has no dataset /map/path_gain_db"),
            ({"map/x": "group"}, "/map/x is not a dataset"),
            ({"map/z": np.zeros(4)}, "/map/z has shape (4,)"),
        ]
        for number, (change, message) in enumerate(cases):
            name = f"bad{number}.h5"
            with h5py.File(self.path(name), "w") as stream:
                for key, value in dict(good, **change).items():
                    if value is None:
                        continue
                    if isinstance(value, str):
                        stream.create_group(key)
                    else:
                        stream[key] = value
            for tool, argv in (("plot_coverage", [name, "-o", "out.png"]), ("export_coverage", [name, "-o", "out.csv"]),
                               ("combine_maps", [name, "-o", "out.h5", "--bandwidth-hz", "1e6",
                                                 "--noise-figure-db", "1", "--tx-power-dbm", "0"])):
                with self.subTest(change=list(change), tool=tool):
                    done = support.run_tool(tool, argv, self.dir)
                    self.assertEqual(done.returncode, 1, done.stderr)
                    self.assertNotIn("Traceback", done.stderr)
                    self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
                    self.assertIn(message, done.stderr)
        test_paths.write_channel_file(self.path("paths.h5"), [1e-7, 2e-7], [1e-3, 1e-4], owner=[0, 7])
        for argv, message in ((["channel", "paths.h5", "0", "-o", "p.png"], "receivers outside 0 to 1"),):
            done = support.run_tool("plot_paths", argv, self.dir)
            self.assertEqual(done.returncode, 1, done.stderr)
            self.assertIn(message, done.stderr)
            self.assertNotIn("Traceback", done.stderr)
        self.assertFalse(any(name.startswith(("out", "p.")) for name in os.listdir(self.dir)))


class NestedInputTest(FolderTest):
    def test_input_nested_too_deeply(self):
        xs = np.arange(2.5, 50, 5.0)
        mapsupport.friis_map(self.path("a.h5"), (20, 30, 10), xs=xs, ys=xs, tx_power_dbm=30.0)
        deep = "[" * 200000 + "]" * 200000
        self.write("scene.json", deep)
        self.write("points.csv", "lon,lat,path_gain_db\n13.4,52.52,-70\n")
        for tool, argv in (("plot_coverage", ["a.h5", "--frame", "scene.json", "-o", "out.png"]),
                           ("export_coverage", ["a.h5", "--frame", "scene.json", "-o", "out.csv"]),
                           ("compare_measurements", ["a.h5", "points.csv", "--frame", "scene.json"])):
            with self.subTest(tool=tool):
                done = support.run_tool(tool, argv, self.dir)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
                self.assertIn("nested too deeply", done.stderr)
                self.assertFalse(os.path.exists(self.path("out.png")) or os.path.exists(self.path("out.csv")))
        # A run record nested too deeply is no record: ignored, with a word.
        self.write("cov.txt", "1e-05 0 \n0 2e-06 \n")
        self.write("cov.json", deep)
        done = support.run_tool("plot_coverage", ["cov.txt", "--grid", "2 0 0 1 1 1.5 1 1", "-o", "c.png"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("ignoring the run record cov.json: it is not a readable JSON object", done.stderr)
        self.assertEqual(json.loads('"ok"'), "ok")


if __name__ == "__main__":
    unittest.main()
