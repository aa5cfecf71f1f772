"""plot_coverage: the receiver grid walked like the simulator walks it, the picture it writes in the
format its name asks for, the quantities, the map in longitude and latitude, the ray generations and
lineages it reads from a dump and their filters, and its refusals."""

import contextlib
import importlib.machinery
import io
import json
import os
import re
import subprocess
import sys
import types
import unittest

import numpy as np

import mapsupport
import support
from support import FolderTest, box, run_arguments, run_launcher, run_tool, write_run_folder

from launcher_tools import coveragemaps, receivers, results
from launcher_tools.errors import ToolError

# The frame file of a scene imported from longitude/latitude, written by hand: a transverse Mercator
# projection centred at 13.4 E, 52.52 N, the scene shifted by (-50, -50, 0).
FRAME = {"source": "city.geojson", "format": "geojson", "crs": "EPSG:4326",
         "projection": "+proj=tmerc +lat_0=52.52 +lon_0=13.4 +k=1 +x_0=0 +y_0=0 +ellps=WGS84 +units=m +no_defs",
         "offset": [-50.0, -50.0, 0.0], "units": "m"}

MAGIC = {"png": b"\x89PNG\r\n\x1a\n", "pdf": b"%PDF-"}


def file_format(path):
    """The format of a picture by its first bytes."""
    with open(path, "rb") as stream:
        head = stream.read(512)
    for name, magic in MAGIC.items():
        if head.startswith(magic):
            return name
    if head.lstrip().startswith(b"<?xml") and b"<svg" in head:
        return "svg"
    return None


def load_tool(name):
    """A tool script as a module, for tests that look at the figure it builds."""
    loader = importlib.machinery.SourceFileLoader(name.replace("-", "_"), support.tool(name))
    module = types.ModuleType(loader.name)
    module.__file__ = loader.path
    loader.exec_module(module)
    return module

GROUND = [support.geometry.closed_outline([(0.0, 0.0, 0.0), (100.0, 0.0, 0.0), (100.0, 100.0, 0.0),
                                           (0.0, 100.0, 0.0)])]
CITY = box(20, 20, 40, 35, 15) + box(60, 50, 80, 80, 25)


class TypeStringTest(unittest.TestCase):
    def test_codes_bounds_and_steps(self):
        cases = [
            ("0 10 20 1.5", 0, (10, 20, 1.5, 0, 0, 0), (0, 0, 0)),
            ("2 0 0 100 50 1.5 10 5", 2, (0, 0, 1.5, 100, 50, 1.5), (10, 5, 0)),
            ("3 0 0 0 10 10 10 1 1 1", 3, (0, 0, 0, 10, 10, 10), (1, 1, 1)),
            ("4 5 6", 4, (0, 0, 0, 0, 0, 0), (0, 0, 0)),
            ("", 0, (0, 0, 0, 0, 0, 0), (0, 0, 0)),
            # An unreadable value stops the reading: it and all after it stay 0.
            ("2 0 0 1e 1 1.5 1 1", 2, (0, 0, 0, 0, 0, 0), (0, 0, 0)),
            ("2\t0 0  4 3 2.5 0.5 .25", 2, (0, 0, 2.5, 4, 3, 2.5), (0.5, 0.25, 0)),
        ]
        for text, code, bounds, steps in cases:
            with self.subTest(text=text):
                grid = receivers.parse_type_string(text)
                self.assertEqual(grid.code, code)
                self.assertEqual((grid.xmin, grid.ymin, grid.zmin, grid.xmax, grid.ymax, grid.zmax), bounds)
                self.assertEqual((grid.sx, grid.sy, grid.sz), steps)

    def test_rejected_codes(self):
        for text in ("5", "-1", "7 0 0 1"):
            with self.subTest(text=text), self.assertRaises(ToolError):
                receivers.parse_type_string(text)

    def test_axis_counts_follow_the_accumulated_coordinate(self):
        cases = [((0, 0.6, 0.1), 7), ((0, 2, 0.1), 20), ((0, 1, 0.5), 3), ((1, 0, 1), 0), ((5, 5, 1), 1)]
        for (low, high, step), count in cases:
            with self.subTest(low=low, high=high, step=step):
                self.assertEqual(len(receivers.axis_values(low, high, step)), count)


class GridMatchesSimulatorTest(FolderTest):
    """For grids whose row lengths depend on accumulated rounding, the simulator's coverage file has
    exactly the shape the tool expects."""

    def test_tool_accepts_what_the_simulator_writes(self):
        support.needs_launcher(self)
        write_run_folder(self, "grid", CITY, GROUND)
        cases = [("2 0 0 0.6 0.3 1.5 0.1 0.1", 0), ("2 0 0 2 1 1.5 0.1 0.1", 0),
                 ("2 -5 -5 5 5 1.5 0.5 0.25", 0), ("3 0 0 0 2 1 1 0.5 0.5 0.5", 2)]
        for number, (grid, layer) in enumerate(cases):
            with self.subTest(grid=grid):
                transmitter = (10, 10 + number, 20)
                run_launcher(run_arguments("grid", grid, transmitter, rays=100, generations=3), self.dir)
                coverage = f"tmp/grid/coverage/[10, {10 + number}, 20].txt"
                done = run_tool("plot_coverage", [coverage, "--grid", grid, "--layer", str(layer),
                                                  "-o", f"grid{number}.png"], self.dir)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertTrue(os.path.getsize(self.path(f"grid{number}.png")) > 0)


class PictureTest(FolderTest):
    GRID = "2 0 0 100 100 1.5 2 2"

    def setUp(self):
        super().setUp()
        support.needs_launcher(self)
        write_run_folder(self, "city", CITY, GROUND)
        run_launcher(run_arguments("city", self.GRID, (10, 10, 20), rays=600, generations=8, save_rays=1), self.dir)
        self.coverage = "tmp/city/coverage/[10, 10, 20].txt"
        self.dump = "rays/[10, 10, 20].txt"

    def test_heat_map_with_footprints_transmitter_and_rays(self):
        for colour in ("generation", "energy"):
            with self.subTest(colour=colour):
                done = run_tool("plot_coverage", [self.coverage, "--grid", self.GRID, "-o", "map.png", "--buildings",
                                                  "tmp/city/buildings.txt", "--transmitter", "10", "10", "20",
                                                  "--rays", self.dump, "--ray-colour", colour, "--dpi", "100"],
                                self.dir)
                self.assertEqual(done.returncode, 0, done.stderr)
                pixels = support.read_png(self.path("map.png"))[:, :, :3].astype(float)
                self.assertEqual(pixels.shape[:2], (750, 800))  # 8 x 7.5 inches at 100 dpi
                colours = {tuple(p) for p in pixels[::5, ::5].reshape(-1, 3).round(2)}
                self.assertGreater(len(colours), 50, "the picture is nearly blank")

                def count(colour):
                    return int((abs(pixels - colour).max(axis=2) < 0.01).sum())

                self.assertGreater(count((240 / 255,) * 3), 0, "no receiver drawn as no signal")
                self.assertGreater(count((1.0, 0.0, 0.0)), 0, "no transmitter marker")
                # Roofs are opaque: the building colour itself shows, not a blend with the map below.
                self.assertGreater(count((110 / 255,) * 3), 500, "no opaque roof")

    def test_format_follows_the_output_name_at_300_dpi_by_default(self):
        for extension in ("png", "pdf", "svg"):
            with self.subTest(extension=extension):
                done = run_tool("plot_coverage", [self.coverage, "--grid", self.GRID, "-o", f"map.{extension}",
                                                  "--buildings", "tmp/city/buildings.txt", "--rays", self.dump],
                                self.dir)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(file_format(self.path(f"map.{extension}")), extension)
        self.assertEqual(support.read_png(self.path("map.png")).shape[:2], (2250, 2400))  # 8 x 7.5 inches at 300 dpi
        for name in ("map.jpg", "map", "map.png.txt"):
            with self.subTest(name=name):
                done = run_tool("plot_coverage", [self.coverage, "--grid", self.GRID, "-o", name], self.dir)
                self.assertEqual(done.returncode, 1)
                self.assertIn("the output name must end in one of .png, .pdf, .svg", done.stderr)
                self.assertFalse(os.path.exists(self.path(name)))
        self.assertEqual(sorted(n for n in os.listdir(self.dir) if n.startswith(".")), [], "a temporary file is left")

    def test_quantities_need_their_parameters(self):
        cases = [
            (["--quantity", "path-gain", "--wavelength", "0.125", "--capture-distance", "1"], 0,
             "path gain for wavelength 0.125 and capture distance 1"),
            (["--quantity", "power", "--wavelength", "0.125", "--capture-distance", "1", "--tx-power-dbm", "30"], 0,
             "received power for 30 dBm transmitted"),
            (["--quantity", "path-gain"], 1, "--quantity path-gain needs --wavelength, --capture-distance"),
            (["--quantity", "power", "--wavelength", "0.125", "--capture-distance", "1"], 1, "needs --tx-power-dbm"),
            (["--quantity", "path-gain", "--wavelength", "0", "--capture-distance", "1"], 1, "must be a positive"),
        ]
        for extra, status, message in cases:
            with self.subTest(extra=extra):
                done = run_tool("plot_coverage", [self.coverage, "--grid", self.GRID, "-o", "q.png", "--dpi", "50"]
                                + extra, self.dir)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(message, done.stdout if status == 0 else done.stderr)

    def test_grid_and_parameters_from_the_run_record(self):
        """A run started through the recording runner needs no --grid, wavelength or capture distance."""
        arguments = run_arguments("city", self.GRID, (12, 10, 20), rays=600, generations=8)
        arguments[17] = "2"  # capture distance
        done = subprocess.run([support.PYTHON, "-m", "launcher_tools.runrecords", "--launcher", support.LAUNCHER,
                               "--cwd", self.dir, "--"] + arguments, cwd=support.TOOLS, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        done = run_tool("plot_coverage", ["tmp/city/coverage/[12, 10, 20].txt", "--quantity", "path-gain", "-o",
                                          "r.png", "--dpi", "50"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("(51 x 51 receivers, path gain for wavelength 0.125 and capture distance 2)", done.stdout)
        self.assertNotIn("warning", done.stderr)
        # With interference on the value is no energy: the path gain is still drawn, with a warning.
        arguments[12], arguments[21] = "14", "1"
        done = subprocess.run([support.PYTHON, "-m", "launcher_tools.runrecords", "--launcher", support.LAUNCHER,
                               "--cwd", self.dir, "--"] + arguments, cwd=support.TOOLS, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        for quantity in ("path-gain", "value"):
            done = run_tool("plot_coverage", ["tmp/city/coverage/[14, 10, 20].txt", "--quantity", quantity, "-o",
                                              "i.png", "--dpi", "50"], self.dir)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual("interference on (argument 22)" in done.stderr, quantity == "path-gain", done.stderr)

    def test_a_record_left_stale_by_a_direct_run_is_ignored_with_a_word(self):
        """A direct run replaces the coverage file and leaves the record of an earlier run beside
        it: the tools ignore that record, say so in one line, and take nothing from it."""
        arguments = run_arguments("city", self.GRID, (12, 10, 20), rays=600, generations=8)
        arguments[17] = "2"  # capture distance of the recorded run
        done = subprocess.run([support.PYTHON, "-m", "launcher_tools.runrecords", "--launcher", support.LAUNCHER,
                               "--cwd", self.dir, "--"] + arguments, cwd=support.TOOLS, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        coverage = "tmp/city/coverage/[12, 10, 20].txt"
        record = json.loads(self.read("tmp/city/coverage/[12, 10, 20].json"))
        self.assertEqual(record["coverage_stamp"]["size"], os.path.getsize(self.path(coverage)))
        arguments[17] = "1"  # the direct run with another capture distance replaces the coverage file
        run_launcher(arguments, self.dir)
        cases = [
            ("plot_coverage", [coverage, "--grid", self.GRID, "--quantity", "path-gain", "-o", "s.png", "--dpi", "50"],
             "needs --wavelength, --capture-distance"),
            ("plot_coverage", [coverage, "-o", "s.png", "--dpi", "50"], "--grid is needed"),
            ("export_coverage", [coverage, "--grid", self.GRID, "--quantity", "path-gain", "-o", "s.csv"],
             "needs --wavelength, --capture-distance"),
        ]
        for tool, argv, message in cases:
            with self.subTest(tool=tool, argv=argv):
                done = run_tool(tool, argv, self.dir)
                self.assertEqual(done.returncode, 1, done.stderr)
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), 2, done.stderr)
                self.assertIn("warning: ignoring the run record tmp/city/coverage/[12, 10, 20].json: the coverage "
                              "file was replaced after the run", lines[0])
                self.assertIn(message, lines[1])
        # With the parameters given, the picture is made from the new file, the warning still said once.
        done = run_tool("plot_coverage", [coverage, "--grid", self.GRID, "--quantity", "path-gain", "--wavelength",
                                          "0.125", "--capture-distance", "1", "-o", "s.png", "--dpi", "50"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr.count("ignoring the run record"), 1, done.stderr)
        self.assertIn("capture distance 1)", done.stdout)
        # A record of a failed run, or one without a stamp, is never taken either.
        for change, reason in (({"exit_status": 3}, "ended with status 3"),
                               ({"coverage_stamp": None}, "names no coverage file size and hash")):
            with self.subTest(change=change):
                self.write("tmp/city/coverage/[12, 10, 20].json", json.dumps(dict(record, **change)))
                done = run_tool("plot_coverage", [coverage, "-o", "s.png", "--dpi", "50"], self.dir)
                self.assertEqual(done.returncode, 1)
                self.assertIn(reason, done.stderr)

    def test_colour_bar_marks_a_clipped_range(self):
        tool = load_tool("plot_coverage")
        coverage = coveragemaps.load(self.path(self.coverage), self.GRID)
        settings = coveragemaps.QuantitySettings("value")
        shown = settings.in_decibels(coverage.values)
        low, high = float(shown[shown == shown].min()), float(shown[shown == shown].max())
        cases = [(None, "neither"), ([low - 1, high + 1], "neither"), ([low + 1, high + 1], "min"),
                 ([low - 1, high - 1], "max"), ([low + 1, high - 1], "both")]
        for db_range, extend in cases:
            with self.subTest(db_range=db_range):
                argv = [self.coverage, "-o", "x.png"] + (["--db-range"] + [str(v) for v in db_range] if db_range else [])
                args = tool.parse_arguments(argv)
                figure = tool.draw(args, coverage, 0, settings, None, None, tool.Progress(False))
                (mesh,) = [c for c in figure.axes[0].collections if c.colorbar is not None]
                self.assertEqual(mesh.colorbar.extend, extend)
                self.assertIsNone(figure._suptitle, "no title unless asked for")

    def test_wrong_grid_or_input_is_refused_and_writes_nothing(self):
        cases = [
            (["--grid", "2 0 0 100 100 1.5 2 3"], "has 51 rows, but the grid has 34"),
            (["--grid", "2 0 0 102 100 1.5 2 2"], "row 1 has 51 values, but the grid has 52"),
            (["--grid", "0 1 1 1"], "only grids"),
            (["--grid", "9"], "not one of 0 to 4"),
            (["--grid", "2 0 0 100 100 1.5 0 2"], "must be greater than 0"),
            (["--grid", self.GRID, "--rays", "tmp/city/buildings.txt"], "8 fields"),
            (["--grid", "3 0 0 1.5 100 100 1.5 2 2 1", "--layer", "1"], "z layers 0 to 0"),
        ]
        for extra, message in cases:
            with self.subTest(extra=extra):
                done = run_tool("plot_coverage", [self.coverage, "-o", "bad.png"] + extra, self.dir)
                self.assertEqual(done.returncode, 1)
                self.assertIn(message, done.stderr)
                self.assertFalse(os.path.exists(self.path("bad.png")))
        done = run_tool("plot_coverage", [self.coverage, "-o", "bad.png"], self.dir)
        self.assertEqual((done.returncode, "--grid is needed" in done.stderr), (1, True))
        done = run_tool("plot_coverage", ["missing.txt", "--grid", self.GRID, "-o", "bad.png"], self.dir)
        self.assertEqual((done.returncode, "cannot read coverage file missing.txt" in done.stderr), (1, True))
        done = run_tool("plot_coverage", [self.coverage, "--grid", self.GRID, "-o", "no/such/folder/a.png"], self.dir)
        self.assertEqual((done.returncode, "does not exist" in done.stderr), (1, True))

    def test_help(self):
        done = run_tool("plot_coverage", ["--help"], self.dir)
        self.assertEqual(done.returncode, 0)
        self.assertIn("--grid", done.stdout)


class RayGenerationTest(FolderTest):
    """The generations read from a dump's order agree with the run log, which states how many rays
    the list held when each generation began."""

    def test_generations_agree_with_the_run_log(self):
        support.needs_launcher(self)
        write_run_folder(self, "gens", CITY, GROUND)
        run_launcher(run_arguments("gens", "0 50 50 1.5", (30, 45, 12), rays=500, generations=50, save_rays=1,
                                   debug=5), self.dir)
        log = self.read("tmp/gens/logs/gens_launcher.log")
        starts = [(int(g), int(n)) for g, n in re.findall(r"iteration:(\d+)\s+#rays:(\d+)", log)]
        self.assertGreater(len(starts), 3, "the scene should give several generations")
        dump = results.read_ray_dump(self.path("rays/[30, 45, 12].txt"))
        expected = []
        previous = 0
        for generation, count in starts:
            expected += [generation] * (count - previous)
            previous = count
        self.assertEqual(len(expected), len(dump))
        self.assertEqual(results.ray_generations(dump), expected)


class FrameTest(PictureTest):
    """--frame: the map drawn in longitude and latitude through a hand-written scene.json, and
    frame files that cannot tie a scene to the globe refused with the reason."""

    def test_map_in_longitude_and_latitude(self):
        from pyproj import Transformer
        self.write("tmp/city/scene.json", json.dumps(FRAME))
        done = run_tool("plot_coverage", [self.coverage, "--grid", self.GRID, "--frame", "tmp/city/scene.json",
                                          "--buildings", "tmp/city/buildings.txt", "--rays", self.dump, "-o", "geo.png",
                                          "--dpi", "60"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(file_format(self.path("geo.png")), "png")
        # The run folder's frame is found without --frame, and --no-frame keeps scene coordinates.
        for extra, found in (([], True), (["--no-frame"], False)):
            done = run_tool("plot_coverage", [self.coverage, "--grid", self.GRID, "-o", "own.png", "--dpi", "40"]
                            + extra, self.dir)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual("in longitude and latitude through" in done.stdout, found, done.stdout)

        tool = load_tool("plot_coverage")
        args = tool.parse_arguments([self.coverage, "--grid", self.GRID, "-o", "x.png", "--buildings",
                                     self.path("tmp/city/buildings.txt")])
        frame = coveragemaps.read_frame(self.path("tmp/city/scene.json"))
        coverage = coveragemaps.load(self.path(self.coverage), self.GRID)
        figure = tool.draw(args, coverage, 0, coveragemaps.QuantitySettings("value"), (10, 10, 20), frame,
                           tool.Progress(False))
        axes = figure.axes[0]
        self.assertEqual((axes.get_xlabel(), axes.get_ylabel()), ("longitude [°]", "latitude [°]"))
        # The grid's cells reach from -1 to 101 in scene coordinates, -51 to 51 in the projection.
        to_lonlat = Transformer.from_crs(FRAME["projection"], "EPSG:4326", always_xy=True)
        west, south = to_lonlat.transform(-51.0, -51.0)
        east, north = to_lonlat.transform(51.0, 51.0)
        for (low, high), (expected_low, expected_high) in ((axes.get_xlim(), (west, east)),
                                                            (axes.get_ylim(), (south, north))):
            self.assertAlmostEqual(low, expected_low, delta=2e-6)
            self.assertAlmostEqual(high, expected_high, delta=2e-6)
        (marker,) = [line for line in axes.lines if line.get_marker() == "*"]
        self.assertAlmostEqual(float(marker.get_xdata()[0]), to_lonlat.transform(-40.0, -40.0)[0], delta=1e-9)

    def test_frames_that_cannot_be_used_are_refused(self):
        cases = [
            ("{not json", "is not JSON"),
            (json.dumps([1, 2]), "is not a JSON object"),
            (json.dumps(dict(FRAME, projection=None, crs="local")), "has no projection"),
            (json.dumps({k: v for k, v in FRAME.items() if k != "projection"}), "has no projection"),
            (json.dumps(dict(FRAME, offset=[1, "2", 3])), "is not a list of two or three numbers"),
            (json.dumps(dict(FRAME, offset=[1])), "is not a list of two or three numbers"),
            (json.dumps(dict(FRAME, units="ft")), "only scenes in metres"),
            (json.dumps(dict(FRAME, projection="+proj=nonsense")), "is not a PROJ string or WKT"),
            (json.dumps(dict(FRAME, projection="EPSG:4326")), "is not a metric (projected) frame"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                self.write("scene.json", text)
                if "no projection" not in message:  # the run folder's own frame: passed over with a warning
                    self.write("tmp/city/scene.json", text)
                    done = run_tool("plot_coverage", [self.coverage, "--grid", self.GRID, "-o", "own.png"], self.dir)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertIn("the frame file found beside the run is not used", done.stderr)
                    self.assertIn(message, done.stderr)
                done = run_tool("plot_coverage", [self.coverage, "--grid", self.GRID, "--frame", "scene.json",
                                                  "-o", "bad.png"], self.dir)
                self.assertEqual(done.returncode, 1)
                self.assertIn(message, done.stderr)
                self.assertFalse(os.path.exists(self.path("bad.png")))
        done = run_tool("plot_coverage", [self.coverage, "--grid", self.GRID, "--frame", "none.json", "-o", "b.png"],
                        self.dir)
        self.assertIn("cannot read frame file none.json", done.stderr)


class RadioMapPictureTest(FolderTest):
    """Radio maps (HDF5): their layers drawn, cells above an error limit masked in a colour of their
    own, the power from the map's transmit power, the frame found through the map's scene."""

    UNCERTAIN = (244, 182, 194)

    def setUp(self):
        super().setUp()
        xs, ys, gain = mapsupport.friis_map(self.path("map.h5"), (50, 50, 10), scene="tmp/city", tx_power_dbm=30.0)
        self.gain = gain
        error = np.full(gain.shape, 0.4)
        error[:3, :3] = 2.5  # a corner of 9 uncertain cells
        gain = gain.copy()
        gain[9, 9] = -np.inf  # a cell without energy
        rays = np.where(np.isfinite(gain), 50, 0)
        mapsupport.write_map(self.path("noisy.h5"), xs, ys, gain, rays=rays, std_error_db=error, tx_power_dbm=30.0)

    def colour_share(self, png, colour):
        pixels = (support.read_png(self.path(png))[:, :, :3] * 255).round()
        return float(np.mean(np.all(np.abs(pixels - colour) <= 2, axis=2)))

    def test_layers_and_the_error_mask(self):
        cases = [  # arguments, figure in the summary, share of uncertain colour expected
            (["noisy.h5"], "10 x 10 cells, path gain [dB])", False),
            (["noisy.h5", "--max-error-db", "1"], "9 cells above 1 dB standard error masked", True),
            (["noisy.h5", "--max-error-db", "3"], "0 cells above 3 dB standard error masked", False),
            (["noisy.h5", "--quantity", "power"], "received power [dBm] for 30 dBm transmitted", False),
            (["noisy.h5", "--quantity", "power", "--tx-power-dbm", "20"], "for 20 dBm transmitted", False),
            (["noisy.h5", "--quantity", "std-error"], "standard error [dB]", False),
            (["noisy.h5", "--quantity", "rays"], "rays per cell", False),
        ]
        for argv, summary, masked in cases:
            with self.subTest(argv=argv):
                done = run_tool("plot_coverage", argv + ["-o", "m.png", "--dpi", "40"], self.dir)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(summary, done.stdout)
                share = self.colour_share("m.png", self.UNCERTAIN)
                if masked:
                    self.assertGreater(share, 0.01)
                else:
                    self.assertLess(share, 0.002)

    def test_frame_found_through_the_map_scene_and_refusals(self):
        self.write("tmp/city/scene.json", json.dumps(FRAME))
        done = run_tool("plot_coverage", ["map.h5", "-o", "m.pdf"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("in longitude and latitude through", done.stdout)
        done = run_tool("plot_coverage", ["map.h5", "--no-frame", "-o", "m.pdf"], self.dir)
        self.assertNotIn("longitude", done.stdout)
        self.assertEqual(file_format(self.path("m.pdf")), "pdf")
        os.remove(self.path("m.pdf"))
        cases = [
            (["map.h5", "--quantity", "value"], "is a radio map: it has no coverage value"),
            (["map.h5", "--quantity", "sinr"], "needs a combined map"),
            (["map.h5", "--grid", "2 0 0 1 1 1 1 1"], "--grid is for coverage files"),
            (["mapsupport.h5"], "cannot read"),
        ]
        mapsupport.write_map(self.path("bare.h5"), [0.0, 1.0], [0.0], [[-60.0, -61.0]])
        cases.append((["bare.h5", "--quantity", "power"], "has no tx_power_dbm attribute"))
        for argv, message in cases:
            with self.subTest(argv=argv):
                done = run_tool("plot_coverage", argv + ["-o", "m.pdf"], self.dir)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertEqual(done.stderr.count("\n"), 1, done.stderr)
                self.assertFalse(os.path.exists(self.path("m.pdf")))


class RayFilterTest(FolderTest):
    """--max-rays, --generations and --through choose the rays; all of them are drawn as one
    collection of segments."""

    def setUp(self):
        super().setUp()
        support.needs_launcher(self)
        write_run_folder(self, "city", CITY, GROUND)
        run_launcher(run_arguments("city", PictureTest.GRID, (10, 10, 20), rays=2000, generations=8, save_rays=1),
                     self.dir)
        self.tool = load_tool("plot_coverage")
        self.dump = results.read_ray_dump(self.path("rays/[10, 10, 20].txt"))
        self.generation, self.parent = results.ray_lineage(self.dump)

    def chosen(self, extra):
        args = self.tool.parse_arguments(["c.txt", "-o", "x.png", "--rays", "d.txt"] + extra)
        return self.tool.selected_rays(args, self.dump, self.tool.Progress(False))[0]

    def test_filters(self):
        everything = self.chosen([])
        self.assertEqual(len(everything), len(self.dump))
        self.assertEqual(len(self.chosen(["--max-rays", "100"])), 100)
        self.assertEqual(len(self.chosen(["--max-rays", "0"])), 0)
        some = self.chosen(["--generations", "1-2"])
        self.assertTrue(len(some) > 0 and set(self.generation[some]) == {1, 2})
        self.assertEqual(set(self.generation[self.chosen(["--generations", "2"])]), {2})

        # --through: the rays that pass the point and every ancestor back to the fan, nothing else.
        point, radius = (60.0, 30.0, 1.5), 5.0
        through = set(self.chosen(["--through", "60", "30", "1.5", "5"]).tolist())
        passing = set(results.passing_within(self.dump, point, radius).nonzero()[0].tolist())
        self.assertTrue(passing, "some ray should pass the point")
        expected = set()
        for ray in passing:
            while ray >= 0:
                expected.add(ray)
                ray = int(self.parent[ray])
        self.assertEqual(through, expected)
        self.assertTrue({0, 1} <= set(self.generation[list(through)].tolist()), "paths start at the fan")
        self.assertLess(len(through), len(self.dump) / 10)

        # Filters that leave nothing say so: no ray passes a point outside the scene's reach.
        with contextlib.redirect_stderr(io.StringIO()) as messages:
            self.assertEqual(len(self.chosen(["--through", "500", "500", "500", "1"])), 0)
            self.assertGreater(len(self.chosen(["--generations", "1-2"])), 0)
        self.assertEqual(messages.getvalue().count("warning: no ray of the dump is left to draw"), 1)
        self.assertIn("paths through (500, 500, 500) within 1", messages.getvalue())

        # Very many segments, drawn unfiltered, name the filters that draw fewer.
        self.tool.DENSE_RAYS = 1000
        self.addCleanup(setattr, self.tool, "DENSE_RAYS", 100_000)
        for extra, hinted in (([], True), (["--max-rays", "1500"], False), (["--generations", "3"], False)):
            with self.subTest(extra=extra), contextlib.redirect_stderr(io.StringIO()) as messages:
                self.chosen(extra)
                self.assertEqual("--max-rays N, --generations A-B or --through X Y Z R draw fewer" in
                                 messages.getvalue(), hinted)

    def test_parents_end_where_their_successors_start(self):
        children = (self.parent >= 0).nonzero()[0]
        self.assertGreater(len(children), 300)
        parents = self.parent[children]
        self.assertTrue((self.dump.statuses[parents] == results.TRACED).all())
        self.assertTrue((self.generation[children] == self.generation[parents] + 1).all())
        ends = self.dump.origins[parents] + self.dump.directions[parents]
        self.assertLess(float(abs(ends - self.dump.origins[children]).max()), 1e-3)

    def test_rays_are_one_collection(self):
        from matplotlib.collections import LineCollection
        args = self.tool.parse_arguments([self.path("tmp/city/coverage/[10, 10, 20].txt"), "--grid", PictureTest.GRID,
                                          "-o", "x.png", "--rays", self.path("rays/[10, 10, 20].txt")])
        coverage = coveragemaps.load(args.coverage, args.grid)
        figure = self.tool.draw(args, coverage, 0, coveragemaps.QuantitySettings("value"), None, None,
                                self.tool.Progress(False))
        collections = [c for c in figure.axes[0].collections if isinstance(c, LineCollection)]
        self.assertEqual([len(c.get_segments()) for c in collections], [len(self.dump)])

    def test_bad_filters_are_refused(self):
        cases = [(["--generations", "3-1"], "above the last"), (["--generations", "a"], "give A-B or A"),
                 (["--through", "1", "2", "3", "0"], "greater than 0"), (["--max-rays", "-1"], "0 or more"),
                 (["--dpi", "5"], "between 10 and 2400")]
        for extra, message in cases:
            with self.subTest(extra=extra):
                done = run_tool("plot_coverage", ["c.txt", "-o", "x.png"] + extra, self.dir)
                self.assertEqual(done.returncode, 2)
                self.assertIn(message, done.stderr)


class LongWorkTest(FolderTest):
    def test_a_large_dump_reports_its_steps(self):
        support.needs_launcher(self)
        write_run_folder(self, "big", [], GROUND)
        run_launcher(run_arguments("big", "2 0 0 100 100 1.5 10 10", (50, 50, 20), rays=90000, generations=2,
                                   save_rays=1), self.dir)
        done = run_tool("plot_coverage", ["tmp/big/coverage/[50, 50, 20].txt", "--grid", "2 0 0 100 100 1.5 10 10",
                                          "--rays", "rays/[50, 50, 20].txt", "--max-rays", "5000", "-o", "big.png",
                                          "--dpi", "50"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        for step in ("reading the ray dump", "following the ray generations", "drawing 5000 ray segments",
                     "writing big.png"):
            self.assertIn(f"plot_coverage: {step}", done.stderr)


if __name__ == "__main__":
    unittest.main()
