"""Paths of a run: launcher_paths beside the simulator (same outputs, byte for byte), the paths file
against the coverage file, the Python module against both, the channel quantities against closed
forms, and plot_paths."""

import glob
import math
import os
import re
import shutil
import subprocess
import sys
import unittest

import numpy as np

import support
from support import FolderTest, read_png, run_tool

from launcher_tools import paths as pathlib
from launcher_tools.errors import ToolError

LAUNCHER_PATHS = os.path.join(support.LAUNCHER_DIR, "launcher_paths")
GENERATE_SCENE = os.path.join(support.LAUNCHER_DIR, "generate_scene")
MODULE_DIR = os.path.join(support.LAUNCHER_DIR, "python")
GRID = "2 0 0 120 120 1.5 4 4"
TABLES = ("receivers", "values", "first_path", "path_count", "receiver", "ray", "energy", "length", "delay", "phase",
          "arrival", "departure", "interactions", "first_interaction", "interaction_point", "interaction_kind",
          "interaction_ray")


class ChannelQuantitiesTest(unittest.TestCase):
    def test_two_paths_against_the_closed_form(self):
        # Two taps of power p1, p2 at t1, t2: mean (p1 t1 + p2 t2) / (p1 + p2), RMS spread
        # |t2 - t1| sqrt(p1 p2) / (p1 + p2).
        cases = [(1.0, 10e-9, 1.0, 30e-9), (0.25, 50e-9, 0.75, 20e-9), (1e-6, 0.0, 3e-6, 1e-6), (2.0, 5e-9, 0.0, 9e-9)]
        for p1, t1, p2, t2 in cases:
            with self.subTest(p1=p1, t1=t1, p2=p2, t2=t2):
                delays, powers = [t1, t2], [p1, p2]
                self.assertAlmostEqual(pathlib.mean_delay(delays, powers), (p1 * t1 + p2 * t2) / (p1 + p2),
                                       delta=1e-12 * max(t1, t2))
                expected = abs(t2 - t1) * math.sqrt(p1 * p2) / (p1 + p2)
                self.assertAlmostEqual(pathlib.rms_delay_spread(delays, powers), expected,
                                       delta=1e-12 * max(t1, t2))

    def test_no_power_gives_nan(self):
        self.assertTrue(math.isnan(pathlib.rms_delay_spread([], [])))
        self.assertTrue(math.isnan(pathlib.mean_delay([1e-9], [0.0])))

    def test_power_delay_profile_bins_sum_the_power(self):
        start, power = pathlib.power_delay_profile([12e-9, 14e-9, 31e-9], [1.0, 2.0, 4.0], bin_width=10e-9)
        np.testing.assert_allclose(start, [10e-9, 20e-9, 30e-9])
        np.testing.assert_array_equal(power, [3.0, 0.0, 4.0])
        with self.assertRaises(ToolError):
            pathlib.power_delay_profile([1e-9], [1.0], bin_width=0)

    def test_angular_spreads(self):
        # One direction: no spread. Two opposite ones of equal power: they balance out.
        self.assertEqual(pathlib.circular_spread([0.3, 0.3], [1.0, 2.0]), 0.0)
        self.assertGreater(pathlib.circular_spread([0.0, math.pi], [1.0, 1.0]), 8)
        self.assertEqual(pathlib.direction_spread([[1, 0, 0], [-1, 0, 0]], [1.0, 1.0]), 1.0)
        # Two directions 2a apart of equal power: R = cos(a), spread sqrt(-2 ln cos a).
        a = 0.4
        self.assertAlmostEqual(pathlib.circular_spread([-a, a], [1.0, 1.0]), math.sqrt(-2 * math.log(math.cos(a))))
        azimuth, elevation = pathlib.angles([[0, 1, 0], [math.sqrt(0.5), 0, math.sqrt(0.5)]])
        self.assertAlmostEqual(azimuth[0], math.pi / 2)
        self.assertAlmostEqual(elevation[1], math.pi / 4)


def generate_city(test):
    done = subprocess.run([GENERATE_SCENE, "--polygons", "300", "--run-id", "city", test.dir], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=120)
    test.assertEqual(done.returncode, 0, done.stderr)
    os.makedirs(test.path("rays"), exist_ok=True)


def city_arguments(interference, receivers=GRID):
    base = "tmp/city/"
    return [base + "buildings.txt", base + "terrain.txt", base + "buildings_edges.txt", base + "terrain_edges.txt",
            "rays/", receivers, "receivers.txt", "-", "-", "-", "-", "-", "37", "52", "14",
            "1500", "8", "2.5", "2", "0.7", "0.125", str(interference), "0", "1", "5", "0.5", "0.3", "1000"]


def module_keywords(interference, receivers=GRID):
    base = "tmp/city/"
    return dict(buildings=base + "buildings.txt", terrain=base + "terrain.txt",
                buildings_edges=base + "buildings_edges.txt", terrain_edges=base + "terrain_edges.txt",
                receivers=receivers, transmitter=(37, 52, 14), rays=1500, generations=8, capture_distance=2.5,
                diffraction_threshold=2, reflection_part=0.7, wavelength=0.125, interference=bool(interference),
                max_range=0, dead_distance=0.5, scattering_part=0.3, timeout=1000)


def run_program(test, program, args, env=None):
    done = subprocess.run([program] + args, cwd=test.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=300, env=env)
    test.assertEqual(done.returncode, 0, done.stdout + done.stderr)
    return done


def outputs(test):
    """The coverage file, the ray dump and the run log's lines without their time stamps and run
    times (whole seconds, which may differ between two runs)."""
    coverage = glob.glob(test.path("tmp/city/coverage/*.txt"))
    dump = glob.glob(test.path("rays/*.txt"))
    test.assertEqual((len(coverage), len(dump)), (1, 1))
    with open(coverage[0], "rb") as stream:
        coverage_bytes = stream.read()
    with open(dump[0], "rb") as stream:
        dump_bytes = stream.read()
    with open(test.path("tmp/city/logs/city_launcher.log"), encoding="utf-8") as stream:
        log = [re.sub(r"(runtime.*: )\d+$", r"\1*", line[24:] if line[:2].isdigit() else line)
               for line in stream.read().splitlines()]
    return coverage_bytes, dump_bytes, log


def clear_outputs(test):
    for folder in ("tmp/city/coverage", "rays"):
        for name in os.listdir(test.path(folder)):
            os.unlink(test.path(os.path.join(folder, name)))
    shutil.rmtree(test.path("tmp/city/logs"))


def needs_paths_program(test):
    if not os.access(LAUNCHER_PATHS, os.X_OK):
        test.skipTest(f"{LAUNCHER_PATHS} is not built (libhdf5-dev missing)")


class LauncherPathsTest(FolderTest):
    def test_same_outputs_as_the_simulator_and_paths_that_give_the_values(self):
        support.needs_launcher(self)
        needs_paths_program(self)
        generate_city(self)
        for interference in (0, 1):
            with self.subTest(interference=interference):
                run_program(self, support.LAUNCHER, city_arguments(interference))
                coverage, dump, log = outputs(self)
                clear_outputs(self)
                run_program(self, LAUNCHER_PATHS, ["paths.h5"] + city_arguments(interference))
                self.assertEqual(outputs(self), (coverage, dump, log))
                clear_outputs(self)
                self.check_paths_file(self.path("paths.h5"), coverage.decode().split(), interference)
                # On one thread, the very same file
                run_program(self, LAUNCHER_PATHS, ["one.h5"] + city_arguments(interference),
                            env=dict(os.environ, OMP_NUM_THREADS="1"))
                clear_outputs(self)
                with open(self.path("paths.h5"), "rb") as first, open(self.path("one.h5"), "rb") as second:
                    self.assertTrue(first.read() == second.read(), "the paths files differ")

    def check_paths_file(self, path, coverage, interference):
        self.check_layout(path, len(coverage))
        paths = pathlib.load(path)
        self.assertEqual(len(paths.values), len(coverage))
        self.assertEqual(["%.6e" % v for v in paths.values], coverage)
        self.assertEqual(list(paths.attributes["arguments"]), city_arguments(interference))
        np.testing.assert_array_equal(paths.attributes["transmitter"], [37, 52, 14])
        # The receivers' sums over their paths, in their order, are their values exactly
        received = 0
        for r in range(len(paths.values)):
            index = paths.of_receiver(r)
            self.assertTrue(np.all(paths.receiver[index] == r))
            if interference:
                re = im = 0.0
                for p in index:
                    re += math.cos(paths.phase[p]) * paths.energy[p]
                    im += math.sin(paths.phase[p]) * paths.energy[p]
                total = math.sqrt(im * im + re * re)
            else:
                total = 0.0
                for p in index:
                    total += paths.energy[p]
            self.assertEqual(total, paths.values[r], f"receiver {r}")
            received += len(index) > 0
        self.assertGreater(received, len(paths.values) // 3)
        np.testing.assert_array_equal(paths.delay, paths.length / 299792458.0)
        np.testing.assert_allclose(np.linalg.norm(paths.arrival, axis=1), 1, atol=1e-12)
        np.testing.assert_allclose(np.linalg.norm(paths.departure, axis=1), 1, atol=1e-12)
        # Interactions: all three kinds, each list where its offsets say
        self.assertEqual(set(np.unique(paths.interaction_kind)),
                         {pathlib.REFLECTION, pathlib.SCATTERING, pathlib.DIFFRACTION})
        self.assertEqual(int(paths.interactions.sum()), len(paths.interaction_kind))
        np.testing.assert_array_equal(paths.first_interaction[1:], np.cumsum(paths.interactions)[:-1])

    def check_layout(self, path, m):
        """The datasets that scripts rely on, by name, shape, type and units."""
        import h5py

        with h5py.File(path, "r") as stream:
            n = stream["paths/receiver"].shape[0]
            k = stream["interactions/kind"].shape[0]
            self.assertGreater(n, m)
            expected = {"receivers/position": ((m, 3), "f", "m"), "receivers/value": ((m,), "f", "1"),
                        "receivers/first_path": ((m,), "i", "1"), "receivers/path_count": ((m,), "i", "1"),
                        "paths/receiver": ((n,), "i", "1"), "paths/ray": ((n,), "i", "1"),
                        "paths/energy": ((n,), "f", "1"), "paths/length": ((n,), "f", "m"),
                        "paths/delay": ((n,), "f", "s"), "paths/phase": ((n,), "f", "rad"),
                        "paths/arrival": ((n, 3), "f", "1"), "paths/departure": ((n, 3), "f", "1"),
                        "paths/interactions": ((n,), "i", "1"), "paths/first_interaction": ((n,), "i", "1"),
                        "interactions/point": ((k, 3), "f", "m"), "interactions/ray": ((k,), "i", "1")}
            for name, (shape, kind, units) in expected.items():
                with self.subTest(dataset=name):
                    dataset = stream[name]
                    self.assertEqual((dataset.shape, dataset.dtype.kind, dataset.attrs["units"]), (shape, kind, units))
                    self.assertTrue(dataset.attrs["description"])
            self.assertEqual(h5py.check_enum_dtype(stream["interactions/kind"].dtype),
                             {"launched": 0, "reflection": 1, "scattering": 2, "diffraction": 3})
            for name in ("wavelength", "capture_distance", "interference", "max_range", "speed_of_light"):
                self.assertIn(name, stream.attrs)
            self.assertEqual(stream.attrs["speed_of_light"], 299792458.0)

    def test_wrong_argument_count_and_unwritable_paths_file(self):
        support.needs_launcher(self)
        needs_paths_program(self)
        generate_city(self)
        done = subprocess.run([LAUNCHER_PATHS, "paths.h5"] + city_arguments(0)[:27], cwd=self.dir,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual((done.returncode, done.stdout), (42, "wrong number of arguments, requires exactly 28\n"))
        done = subprocess.run([LAUNCHER_PATHS, "no/such/folder/paths.h5"] + city_arguments(0), cwd=self.dir,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertIn("Can't write no/such/folder/paths.h5", done.stdout)
        self.assertEqual(os.listdir(self.path("tmp/city/coverage")), [], "nothing written before the failure")


class ModuleTest(FolderTest):
    def setUp(self):
        super().setUp()
        if not glob.glob(os.path.join(MODULE_DIR, "launcher*.so")):
            self.skipTest(f"the Python module is not built in {MODULE_DIR} (pybind11-dev missing, or a sanitizer build)")
        if MODULE_DIR not in sys.path:
            sys.path.insert(0, MODULE_DIR)
        import launcher
        self.launcher = launcher
        self.cwd = os.getcwd()
        os.chdir(self.dir)
        self.addCleanup(os.chdir, self.cwd)

    def test_values_equal_the_programs_coverage_file_and_runs_repeat(self):
        support.needs_launcher(self)
        generate_city(self)
        for interference in (0, 1):
            with self.subTest(interference=interference):
                run_program(self, LAUNCHER_PATHS, ["paths.h5"] + city_arguments(interference))
                coverage, dump, _ = outputs(self)
                clear_outputs(self)
                before = support_tree(self.dir)
                first = self.launcher.run(**module_keywords(interference))
                second = self.launcher.run(**module_keywords(interference))
                self.assertEqual(support_tree(self.dir), before, "the module writes no file")
                self.assertEqual(["%.6e" % v for v in first.values], coverage.decode().split())
                from_file = pathlib.load("paths.h5")
                np.testing.assert_array_equal(first.values, from_file.values)
                # The ray list, written as the ray dump writes it, is the program's dump
                rays = first.rays
                lines = "".join("%g %g %g %g %g %g %g %d\n" % (*o, *d, e, st) for o, d, e, st in
                                zip(rays["origin"], rays["direction"], rays["energy"], rays["status"]))
                self.assertTrue(lines.encode() == dump, "the module's rays are not the program's")
                for run in (first, second):
                    ours = pathlib.from_run(run)
                    for name in TABLES:
                        np.testing.assert_array_equal(getattr(ours, name), getattr(from_file, name), name)
                self.assertEqual(first.rays.tobytes(), second.rays.tobytes())
                # The ray list's kinds agree with the interactions
                kinds = first.rays["kind"][from_file.interaction_ray]
                np.testing.assert_array_equal(kinds, from_file.interaction_kind)
                self.assertTrue(np.all((first.rays["kind"] == pathlib.LAUNCHED) == (first.rays["predecessor"] < 0)))

    def test_wall_reflection_gives_two_paths(self):
        # The transmitter and the receiver 20 apart in front of a wall 10 away: a direct path of
        # length 20 and one reflected at (10, 10, 1.5), of length sqrt(800) (the image source at
        # (0, 20, 1.5)), each received by the fan's rays within the capture distance of it
        from launcher_tools import scenefiles

        wall = [-10, 10, -20, 40, 10, -20, 40, 10, 20, -10, 10, 20, -10, 10, -20]  # facing -y
        scenefiles.write_polygon_file("wall.txt", [wall])
        scenefiles.write_polygon_file("ground.txt", [])
        result = self.launcher.run(buildings="wall.txt", terrain="ground.txt", buildings_edges=None,
                                   terrain_edges=None, receivers="0 20 0 1.5", transmitter=(0, 0, 1.5),
                                   rays=20000, generations=3, reflection_part=0.5)
        paths = pathlib.from_run(result)
        direct = np.flatnonzero(paths.interactions == 0)
        reflected = np.flatnonzero(paths.interactions == 1)
        self.assertEqual(len(direct) + len(reflected), len(paths))
        self.assertGreater(min(len(direct), len(reflected)), 2)
        energy = 1 / 20000
        np.testing.assert_array_equal(paths.energy[direct], energy)
        np.testing.assert_array_equal(paths.energy[reflected], energy * 0.5)
        self.assertEqual(result.values[0], sum(paths.energy))
        np.testing.assert_array_equal(paths.delay, paths.length / 299792458.0)
        # Within the capture distance of the receiver, the lengths within it of the geometric ones
        np.testing.assert_allclose(paths.length[direct], 20, atol=1)
        np.testing.assert_allclose(paths.length[reflected], math.sqrt(800), atol=1)
        # Directions: along x for the direct path; the reflected one leaves at 45 degrees and comes
        # in from 135 degrees, all level
        degrees = math.degrees(math.atan(1.5 / 20))
        for index, departure, arrival in ((direct, 0, 180), (reflected, 45, 135)):
            azimuth, elevation = pathlib.angles(paths.departure[index])
            np.testing.assert_allclose(np.degrees(azimuth), departure, atol=degrees)
            np.testing.assert_allclose(np.degrees(elevation), 0, atol=degrees)
            azimuth, _ = pathlib.angles(-paths.arrival[index])
            np.testing.assert_allclose(np.degrees(np.mod(azimuth, 2 * np.pi)), arrival, atol=degrees)
        points = paths.interaction_point[paths.first_interaction[reflected]]
        self.assertTrue(np.all(paths.interaction_kind[paths.first_interaction[reflected]] == pathlib.REFLECTION))
        np.testing.assert_allclose(points[:, 1], 10, atol=1e-9)
        np.testing.assert_allclose(points[:, [0, 2]], np.tile([10, 1.5], (len(points), 1)), atol=1.5)
        # The RMS delay spread is the two-path closed form, up to the spread within each path
        p1, p2 = len(direct) * energy, len(reflected) * energy * 0.5
        t1, t2 = 20 / 299792458.0, math.sqrt(800) / 299792458.0
        expected = abs(t2 - t1) * math.sqrt(p1 * p2) / (p1 + p2)
        channel = pathlib.ReceiverChannel(paths, 0)
        self.assertAlmostEqual(channel.rms_delay_spread, expected, delta=0.1 * expected)
        self.assertAlmostEqual(channel.mean_delay, (p1 * t1 + p2 * t2) / (p1 + p2), delta=1 / 299792458.0)

    def test_refusals_raise(self):
        generate_city(self)
        cases = [(dict(buildings="missing.txt"), FileNotFoundError),
                 (dict(receivers="9 1 2 3"), ValueError),
                 (dict(receivers="2 0 0 10 10 1.5 0 1"), ValueError),
                 (dict(receivers="4"), ValueError),
                 (dict(transmitter=(1, 2)), ValueError),
                 (dict(paths_file="no/such/folder/paths.h5"), OSError)]
        for change, error in cases:
            with self.subTest(change=change), self.assertRaises(error):
                self.launcher.run(**dict(module_keywords(0), **change))

    def test_paths_file_on_request_and_no_edges(self):
        # The file records the program's 28 arguments of the run: launcher_paths given them makes
        # the same paths
        generate_city(self)
        result = self.launcher.run(**dict(module_keywords(1), buildings_edges=None, terrain_edges=None,
                                          diffraction_threshold=0.5, transmitter=(37.1, 52.3, 14.7),
                                          paths_file="asked.h5"))
        written = pathlib.load("asked.h5")
        np.testing.assert_array_equal(written.values, result.values)
        self.assertNotIn(pathlib.DIFFRACTION, set(result.paths["interaction_kind"]))
        arguments = list(written.attributes["arguments"])
        self.assertEqual(len(arguments), 28)
        run_program(self, LAUNCHER_PATHS, ["again.h5"] + arguments)
        again = pathlib.load(self.path("again.h5"))
        for name in ("values", "energy", "phase", "length", "interaction_point", "interaction_kind"):
            np.testing.assert_array_equal(getattr(again, name), getattr(written, name), name)
        self.assertEqual(list(again.attributes["arguments"]), arguments)

    def test_file_of_many_chunks_holds_the_tables(self):
        # Tens of thousands of paths: every column in several whole chunks of the file and a part
        generate_city(self)
        result = self.launcher.run(**dict(module_keywords(1), receivers="2 0 0 120 120 1.5 1 1", rays=6000,
                                          paths_file="many.h5"))
        written = pathlib.load("many.h5")
        self.assertGreater(len(written), 3 * 16384)
        self.assertGreater(len(written.interaction_kind), 3 * 16384)
        ours = pathlib.from_run(result)
        for name in TABLES:
            np.testing.assert_array_equal(getattr(written, name), getattr(ours, name), name)

    def test_defaults_are_the_programs(self):
        # Only what has no default given: the run of the program with its default parameters
        support.needs_launcher(self)
        generate_city(self)
        base = "tmp/city/"
        arguments = [base + "buildings.txt", base + "terrain.txt", base + "buildings_edges.txt",
                     base + "terrain_edges.txt", "rays/", GRID, "-", "-", "-", "-", "-", "-", "37", "52", "14",
                     "1000", "50", "1", "0", "1", "0.125", "0", "0", "0", "0", "0.5", "0", "10"]
        run_program(self, support.LAUNCHER, arguments)
        coverage, = glob.glob(self.path("tmp/city/coverage/*.txt"))
        with open(coverage, encoding="utf-8") as stream:
            expected = stream.read().split()
        result = self.launcher.run(buildings=arguments[0], terrain=arguments[1], buildings_edges=arguments[2],
                                   terrain_edges=arguments[3], receivers=GRID, transmitter=(37, 52, 14))
        self.assertEqual(["%.6e" % v for v in result.values], expected)
        self.assertGreater(len(result.rays), 968)
        self.assertEqual(result.rays["energy"][0], 1 / 1000)
        self.assertEqual(set(np.unique(result.rays["kind"])), {pathlib.LAUNCHED, pathlib.REFLECTION})


def support_tree(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, files in os.walk(folder) for f in files)


class PlotPathsTest(FolderTest):
    def setUp(self):
        super().setUp()
        support.needs_launcher(self)
        needs_paths_program(self)
        generate_city(self)
        run_program(self, LAUNCHER_PATHS, ["paths.h5"] + city_arguments(0))
        self.paths = pathlib.load(self.path("paths.h5"))

    def test_receiver_and_spread_pictures(self):
        busiest = int(np.argmax(self.paths.path_count))
        cases = [["receiver", "paths.h5", str(busiest), "--buildings", "tmp/city/buildings.txt"],
                 ["receiver", "paths.h5", str(busiest), "--bin", "5"],
                 ["spread", "paths.h5", "--buildings", "tmp/city/buildings.txt"]]
        for number, args in enumerate(cases):
            with self.subTest(args=args):
                done = run_tool("plot_paths", args + ["-o", f"out{number}.png"], cwd=self.dir)
                self.assertEqual(done.returncode, 0, done.stderr)
                pixels = read_png(self.path(f"out{number}.png"))
                self.assertGreater(pixels.shape[0] * pixels.shape[1], 100000)
                self.assertGreater(len(np.unique(pixels.reshape(-1, pixels.shape[2]), axis=0)), 20)

    def test_the_output_name_chooses_the_format(self):
        """PDF and SVG are written as such, not PNG bytes under another name."""
        for name, magic in (("rx.pdf", b"%PDF-"), ("rx.svg", b"<?xml"), ("rx.png", b"\x89PNG\r\n\x1a\n"),
                            ("spread.pdf", b"%PDF-")):
            with self.subTest(name=name):
                command = ["spread", "paths.h5"] if name.startswith("spread") else ["receiver", "paths.h5", "0"]
                done = run_tool("plot_paths", command + ["-o", name], cwd=self.dir)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(self.path(name), "rb") as stream:
                    head = stream.read(400)
                self.assertTrue(head.startswith(magic), head[:20])
                if name.endswith(".svg"):
                    self.assertIn(b"<svg", head)
        done = run_tool("plot_paths", ["receiver", "paths.h5", "0", "-o", "rx.jpeg"], cwd=self.dir)
        self.assertEqual(done.returncode, 1)
        self.assertIn("must end in .png, .pdf or .svg", done.stderr)
        self.assertFalse(os.path.exists(self.path("rx.jpeg")))

    def test_spread_map_follows_the_grid(self):
        spreads = pathlib.rms_delay_spreads(self.paths)
        for r in range(len(self.paths.values)):
            index = self.paths.of_receiver(r)
            expected = pathlib.rms_delay_spread(self.paths.delay[index], self.paths.energy[index])
            if math.isnan(expected):
                self.assertTrue(math.isnan(spreads[r]))
            else:
                self.assertAlmostEqual(spreads[r], expected, delta=1e-9 * max(expected, 1e-12) + 1e-18)

    def test_refusals(self):
        cases = [(["receiver", "paths.h5", "100000"], "receiver 100000 is not one of"),
                 (["receiver", "nothing.h5", "0"], "cannot read the paths file"),
                 (["spread", "paths.h5", "--layer", "2"], "layer 2 is not one of"),
                 (["channel", "paths.h5", "0"], "holds no complex path coefficients")]
        for args, message in cases:
            with self.subTest(args=args):
                done = run_tool("plot_paths", args + ["-o", "refused.png"], cwd=self.dir)
                self.assertEqual(done.returncode, 1)
                self.assertIn(message, done.stderr)
                self.assertFalse(os.path.exists(self.path("refused.png")))


def load_plot_paths():
    """The plot_paths script as a module."""
    import importlib.machinery
    import types
    loader = importlib.machinery.SourceFileLoader("plot_paths", support.tool("plot_paths"))
    module = types.ModuleType(loader.name)
    module.__file__ = loader.path
    loader.exec_module(module)
    return module


def write_channel_file(path, delays, coefficients, receivers=((10.0, 0.0, 1.5), (20.0, 0.0, 1.5)), owner=None,
                       interactions=None, aod=None, aoa=None):
    """A channel paths file made by hand: every path at receiver 0 unless `owner` says otherwise;
    `interactions` lists each path's (kind, point) pairs (kinds 1 reflection, 2 diffraction)."""
    import h5py
    a = np.asarray(coefficients, dtype=complex)
    n = len(delays)
    owner = np.zeros(n, dtype=np.int64) if owner is None else np.asarray(owner)
    power = (np.abs(a) ** 2).reshape(n, -1).sum(axis=1)
    with h5py.File(path, "w") as stream:
        stream["receivers/position"] = np.asarray(receivers, dtype=float)
        incoherent = [10 * math.log10(power[owner == r].sum()) if (owner == r).any() else -math.inf
                      for r in range(len(receivers))]
        stream["receivers/path_gain_db"] = np.asarray(incoherent)
        stream["receivers/coherent_path_gain_db"] = np.asarray(incoherent)
        stream["paths/receiver"] = owner
        stream["paths/delay"] = np.asarray(delays, dtype=float)
        stream["paths/a_re"] = a.real
        stream["paths/a_im"] = a.imag
        stream["paths/aod"] = np.zeros((n, 2)) if aod is None else np.asarray(aod, dtype=float)
        stream["paths/aoa"] = np.zeros((n, 2)) if aoa is None else np.asarray(aoa, dtype=float)
        listed = interactions or [[] for _ in range(n)]
        stream["paths/interactions"] = np.array([len(i) for i in listed], dtype=np.int64)
        if interactions is not None:
            stream["paths/first_interaction"] = np.concatenate([[0], np.cumsum([len(i) for i in listed])[:-1]])
            stream["interactions/kind"] = np.array([k for i in listed for k, _ in i], dtype=np.int64)
            stream["interactions/point"] = np.array([p for i in listed for _, p in i], dtype=float).reshape(-1, 3)
        stream.attrs["frequency"] = 2.4e9
        stream.attrs["tx_position"] = [0.0, 0.0, 10.0]


class ChannelResponseTest(FolderTest):
    """The impulse and frequency responses of a two-path channel against their closed forms."""

    A1, T1 = 1e-3 * np.exp(0.3j), 100e-9
    A2, T2 = 4e-4 * np.exp(-2.1j), 260e-9

    def test_frequency_response_of_two_paths(self):
        write_channel_file(self.path("two.h5"), [self.T2, self.T1], [self.A2, self.A1])
        paths = pathlib.load_channel(self.path("two.h5"))
        delays, a = paths.impulse_response(0)
        np.testing.assert_array_equal(delays, [self.T1, self.T2])
        frequencies = pathlib.subcarrier_frequencies(64, 312.5e3)
        self.assertEqual((frequencies[0], frequencies[32], frequencies[-1]), (-32 * 312.5e3, 0.0, 31 * 312.5e3))
        response = pathlib.frequency_response(a, delays, frequencies)
        # |H|^2 = |a1|^2 + |a2|^2 + 2 |a1| |a2| cos(2 pi f (tau2 - tau1) + arg a1 - arg a2)
        expected = (abs(self.A1) ** 2 + abs(self.A2) ** 2 + 2 * abs(self.A1) * abs(self.A2)
                    * np.cos(2 * math.pi * frequencies * (self.T2 - self.T1) + np.angle(self.A1) - np.angle(self.A2)))
        np.testing.assert_allclose(np.abs(response) ** 2, expected, rtol=1e-12)
        # The phase at f: that of a1 e^{-j 2 pi f tau1} + a2 e^{-j 2 pi f tau2}, here at 1 MHz by hand.
        f = 1e6
        by_hand = (self.A1 * complex(math.cos(2 * math.pi * f * self.T1), -math.sin(2 * math.pi * f * self.T1))
                   + self.A2 * complex(math.cos(2 * math.pi * f * self.T2), -math.sin(2 * math.pi * f * self.T2)))
        self.assertAlmostEqual(complex(pathlib.frequency_response(a, delays, [f])[0]), by_hand, delta=1e-15)
        # At the carrier H is the coherent sum; the mean of |H|^2 over a whole period is the incoherent one.
        self.assertAlmostEqual(abs(pathlib.frequency_response(a, delays, [0.0])[0] - (self.A1 + self.A2)), 0, delta=1e-18)
        period = 1 / (self.T2 - self.T1)
        grid = np.arange(1000) * period / 1000
        mean = np.mean(np.abs(pathlib.frequency_response(a, delays, grid)) ** 2)
        self.assertAlmostEqual(mean / (abs(self.A1) ** 2 + abs(self.A2) ** 2), 1.0, delta=1e-12)

    def test_dual_polarisation_gives_a_matrix_per_frequency(self):
        m1 = np.array([[1.0, 0.1j], [0.2, -0.5]]) * self.A1
        m2 = np.array([[0.3, 0.0], [1j, 0.7]]) * self.A2
        response = pathlib.frequency_response(np.array([m1, m2]), [self.T1, self.T2], [0.0, 2e6])
        self.assertEqual(response.shape, (2, 2, 2))
        for k, f in enumerate((0.0, 2e6)):
            expected = m1 * np.exp(-2j * math.pi * f * self.T1) + m2 * np.exp(-2j * math.pi * f * self.T2)
            np.testing.assert_allclose(response[k], expected, rtol=1e-12, atol=1e-20)

    def test_sampled_impulse_response_puts_each_path_at_its_nearest_sample(self):
        cases = [  # rate, delays, expected sample of each path
            (10e6, [self.T1, self.T2], [1, 3]),       # 1.0 and 2.6 samples
            (20e6, [self.T1, self.T2, 125e-9], [2, 5, 3]),  # 2.5 rounds up to 3, shared by no other path
            (10e6, [self.T1, 140e-9], [1, 1]),         # 1.0 and 1.4: one tap, the coefficients summed
        ]
        for rate, delays, where in cases:
            with self.subTest(rate=rate, delays=delays):
                a = np.array([self.A1, self.A2, 1e-5][:len(delays)])
                times, h = pathlib.sampled_impulse_response(a, delays, rate)
                expected = np.zeros(max(where) + 1, dtype=complex)
                for k, value in zip(where, a):
                    expected[k] += value
                np.testing.assert_array_equal(h, expected)
                np.testing.assert_allclose(times, np.arange(len(expected)) / rate)
        with self.assertRaises(ToolError):
            pathlib.sampled_impulse_response([self.A1], [self.T1], 10e6, start=200e-9)
        with self.assertRaises(ToolError):
            pathlib.sampled_impulse_response([self.A1], [self.T1], 0.0)

    def test_delay_spread_map_of_a_channel_file(self):
        """Receiver 0 of a 2 x 2 grid has the two paths: its RMS delay spread is
        sqrt(p1 p2) / (p1 + p2) |tau2 - tau1| with p = |a|^2; the others have none."""
        import h5py
        write_channel_file(self.path("grid.h5"), [self.T1, self.T2], [self.A1, self.A2],
                           receivers=[(0, 0, 1.5), (10, 0, 1.5), (0, 10, 1.5), (10, 10, 1.5)])
        with h5py.File(self.path("grid.h5"), "a") as stream:
            stream.attrs["receivers"] = "2 0 0 10 10 1.5 10 10"
        tool = load_plot_paths()
        spreads = pathlib.rms_delay_spreads(tool.ChannelSpread(pathlib.load_channel(self.path("grid.h5"))))
        p1, p2 = abs(self.A1) ** 2, abs(self.A2) ** 2
        self.assertAlmostEqual(spreads[0], math.sqrt(p1 * p2) / (p1 + p2) * (self.T2 - self.T1), delta=1e-21)
        self.assertTrue(np.isnan(spreads[1:]).all())
        done = run_tool("plot_paths", ["spread", "grid.h5", "-o", "spread.png"], cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_a_channel_file_seen_as_ray_paths(self):
        """Receiver pictures and channel summaries of a channel file: |a|^2 as the power, directions
        from the angles (the arrival opposite the angle of arrival), interaction kinds mapped."""
        half = math.pi / 2
        write_channel_file(self.path("geo.h5"), [self.T1, self.T2], [self.A1, self.A2],
                           interactions=[[], [(1, (15.0, 5.0, 3.0)), (2, (12.0, 2.0, 4.0))]],
                           aod=[[half, 0.0], [half, half]], aoa=[[half, math.pi], [0.0, 0.0]])
        rays = pathlib.ChannelAsRays(pathlib.load_channel(self.path("geo.h5")))
        np.testing.assert_allclose(rays.energy, [abs(self.A1) ** 2, abs(self.A2) ** 2])
        np.testing.assert_allclose(rays.departure, [[1, 0, 0], [0, 1, 0]], atol=1e-15)
        np.testing.assert_allclose(rays.arrival, [[1, 0, 0], [0, 0, -1]], atol=1e-15)
        points, kinds = rays.interactions_of(1)
        self.assertEqual(list(kinds), [pathlib.REFLECTION, pathlib.DIFFRACTION])
        np.testing.assert_array_equal(rays.polyline(1, (0.0, 0.0, 10.0)),
                                      [[0, 0, 10], [15, 5, 3], [12, 2, 4], [10, 0, 1.5]])
        summary = pathlib.ReceiverChannel(rays, 0)
        p1, p2 = abs(self.A1) ** 2, abs(self.A2) ** 2
        self.assertAlmostEqual(summary.rms_delay_spread, math.sqrt(p1 * p2) / (p1 + p2) * (self.T2 - self.T1),
                               delta=1e-21)
        for argv in (["receiver", "geo.h5", "0", "--bin", "10"], ["receiver", "geo.h5", "1"]):
            done = run_tool("plot_paths", argv + ["-o", "geo.png"], cwd=self.dir)
            self.assertEqual(done.returncode, 0, done.stderr)

    def test_dual_polarised_power_is_per_transmit_port(self):
        """|a|^2 of a 2 x 2 coefficient sums the four port pairs and divides by the transmit ports:
        2 for a dual transmitter, 1 for a single-port one (whose second column is 0)."""
        import h5py
        import types
        dual = np.array([[[1e-3, 2e-4j], [0.0, 5e-4]]])
        single = np.array([[[1e-3, 0.0], [3e-4j, 0.0]]])
        for a, polarisation, expected in ((dual, "dual", (1e-6 + 4e-8 + 25e-8) / 2), (single, "V", 1e-6 + 9e-8)):
            with self.subTest(polarisation=polarisation):
                write_channel_file(self.path("p.h5"), [self.T1], a)
                with h5py.File(self.path("p.h5"), "a") as stream:
                    stream.attrs["tx_polarization"] = polarisation
                channel = pathlib.load_channel(self.path("p.h5"))
                self.assertAlmostEqual(float(channel.powers()[0]), expected, delta=1e-20)
                # The same paths as the Python module returns them: the coefficient complex, named a.
                run = types.SimpleNamespace(**{name: getattr(channel, name) for name in (
                    "receivers", "path_gain_db", "coherent_path_gain_db", "receiver", "delay", "a", "aod", "aoa",
                    "interactions")})
                again = pathlib.from_channel_run(run, {"tx_polarization": polarisation})
                np.testing.assert_array_equal(again.a, channel.a)
                self.assertAlmostEqual(float(again.powers()[0]), expected, delta=1e-20)

    def test_plot_paths_draws_both_responses(self):
        write_channel_file(self.path("two.h5"), [self.T1, self.T2], [self.A1, self.A2])
        dual = np.array([np.eye(2) * self.A1, np.array([[0.3, 0.1], [0.2, 0.7]]) * self.A2])
        write_channel_file(self.path("dual.h5"), [self.T1, self.T2], dual)
        for number, (paths, extra) in enumerate([("two.h5", []), ("dual.h5", ["--subcarriers", "128"]),
                                                 ("two.h5", ["--sample-rate", "50e6"])]):
            with self.subTest(paths=paths, extra=extra):
                done = run_tool("plot_paths", ["channel", paths, "0", "-o", f"c{number}.png"] + extra, cwd=self.dir)
                self.assertEqual(done.returncode, 0, done.stderr)
                pixels = read_png(self.path(f"c{number}.png"))
                self.assertGreater(len(np.unique(pixels.reshape(-1, pixels.shape[2]), axis=0)), 20)
        done = run_tool("plot_paths", ["channel", "two.h5", "1", "-o", "empty.pdf"], cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)  # a receiver without paths: drawn, saying so
        cases = [(["channel", "two.h5", "5"], "receiver 5 is not one of the 2 receivers"),

                 (["channel", "two.h5", "0", "--spacing", "0"], "--spacing must be a positive")]
        for args, message in cases:
            with self.subTest(args=args):
                done = run_tool("plot_paths", args + ["-o", "refused.png"], cwd=self.dir)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(message, done.stderr)
                self.assertFalse(os.path.exists(self.path("refused.png")))


if __name__ == "__main__":
    unittest.main()
