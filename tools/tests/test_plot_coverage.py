"""plot_coverage: the receiver grid walked like the simulator walks it, the picture it writes, the
ray generations it reads from a dump, and its refusals."""

import os
import re
import unittest

import support
from support import FolderTest, box, run_arguments, run_launcher, run_tool, write_run_folder

from launcher_tools import receivers, results
from launcher_tools.errors import ToolError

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

                def shows(colour):
                    return bool((abs(pixels - colour).max(axis=2) < 0.01).any())

                self.assertTrue(shows((208 / 255, 208 / 255, 208 / 255)), "no receiver drawn as no signal")
                self.assertTrue(shows((1.0, 0.0, 0.0)), "no transmitter marker")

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


if __name__ == "__main__":
    unittest.main()
