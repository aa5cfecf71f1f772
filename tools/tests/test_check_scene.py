"""check_scene: the run's own 28 arguments, the inputs read by the simulator's readers, and the
findings that make a run meaningless (status 1) or are only reported (status 0), with counts and the
first offenders."""

import os
import re
import subprocess
import unittest

import support
from support import FolderTest, box, run_arguments, run_tool, write_run_folder

from launcher_tools import geometry, scenecheck, scenefiles

GROUND = [geometry.closed_outline([(-50.0, -50.0, 0.0), (50.0, -50.0, 0.0), (50.0, 50.0, 0.0), (-50.0, 50.0, 0.0)])]


def check(test, run, type_string="0 30 30 1.5", transmitter=(30, 30, 10), receiver_file="receivers.txt", *options):
    env = dict(os.environ, LAUNCHER_DIR=support.LAUNCHER_DIR)
    return run_tool("check_scene", list(options) + run_arguments(run, type_string, transmitter,
                                                                 receiver_file=receiver_file), test.dir, env=env)


def with_edges(test, run):
    folder = test.path(os.path.join("tmp", run))
    for name in ("buildings", "terrain"):
        done = subprocess.run([support.EXTRACT_EDGES, os.path.join(folder, name + ".txt"),
                               os.path.join(folder, name + "_edges.txt")], stdout=subprocess.PIPE, text=True)
        test.assertEqual(done.returncode, 0, done.stdout)


def finding(test, output, title):
    """The count of a finding line of the report."""
    match = re.search(r"^(ok|found|warning|MEANINGLESS): " + re.escape(title) + r"[^:\n]*: (\d+)(.*)$", output, re.M)
    test.assertIsNotNone(match, f"no finding {title!r} in:\n{output}")
    return match.group(1), int(match.group(2)), match.group(3)


class TransmitterTest(FolderTest):
    def test_transmitter_inside_a_building_below_the_ground_and_in_the_street(self):
        write_run_folder(self, "city", box(0, 0, 10, 10, 12), GROUND)
        with_edges(self, "city")
        cases = [
            ((5, 5, 6), 1, "transmitter inside a building", "under buildings line 5"),
            ((20, 20, -5), 1, "transmitter below the ground", "under terrain line 1"),
            ((20, 20, 6), 0, None, None),
            ((5, 5, 15), 0, None, None),  # above the roof
        ]
        for transmitter, status, title, offender in cases:
            with self.subTest(transmitter=transmitter):
                done = check(self, "city", "0 30 30 1.5", transmitter)
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                if title:
                    mark, count, rest = finding(self, done.stdout, title)
                    self.assertEqual((mark, count), ("MEANINGLESS", 1))
                    self.assertIn(offender, rest)
                    self.assertIn("result: the run is meaningless", done.stdout)
                else:
                    self.assertIn("result: nothing makes the run meaningless", done.stdout)

    def test_share_of_receivers_inside_buildings_and_below_the_ground(self):
        # Two boxes; a 6 x 2 grid with 2 points in each box, none on a side.
        write_run_folder(self, "city", box(0, 0, 10, 10, 12) + box(20, 0, 30, 10, 5), GROUND)
        with_edges(self, "city")
        done = check(self, "city", "2 2.5 2.5 27.5 17.5 1.5 5 10", (15, 15, 10))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        mark, count, rest = finding(self, done.stdout, "receivers inside a building")
        self.assertEqual((mark, count), ("found", 4))
        self.assertIn("of 12 (33.3%)", rest)
        self.assertIn("(2.5, 2.5, 1.5) under buildings line 5", rest)
        self.assertEqual(finding(self, done.stdout, "receivers below the ground")[1], 0)
        # A list file read as the simulator reads it: tabs separate, a fourth value is ignored.
        self.write("list.txt", "5\t5\t1.5 99\n25 5 1.5\n45 45 1.5\n")
        done = check(self, "city", "4", (15, 15, 10), "list.txt")
        self.assertEqual(done.returncode, 0, done.stdout)
        mark, count, rest = finding(self, done.stdout, "receivers inside a building")
        self.assertEqual((count, rest.split(";")[0]), (2, " of 3 (66.7%)"))
        self.assertIn("(5, 5, 1.5) under buildings line 5; (25, 5, 1.5) under buildings line 10", rest)
        # Under the ground the receivers of a grid all count; all of them there make the run meaningless.
        done = check(self, "city", "3 35 35 -3 45 45 -1 5 5 1", (15, 15, 10))
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertEqual(finding(self, done.stdout, "receivers below the ground")[:2], ("MEANINGLESS", 27))


class RunSettingsTest(FolderTest):
    """The run's numbers: what makes it meaningless (status 1) and what makes its values doubtful
    (a warning, status 0)."""

    def test_settings_that_make_a_run_meaningless_or_doubtful(self):
        write_run_folder(self, "city", box(0, 0, 10, 10, 12), GROUND)
        with_edges(self, "city")
        env = dict(os.environ, LAUNCHER_DIR=support.LAUNCHER_DIR)
        grid = "2 -40 -40 40 40 1.5 10 10"
        # (what changes, status, finding, its mark and count, text in its line)
        cases = [
            ({}, 0, "fan too sparse for the receivers", "warning", 1,
             "at the scene's far corner (-50, -50, 1.5), 113.5 from the transmitter, neighbouring rays are 25.46 "
             "apart, more than sqrt(2) x the capture distance 1 = 1.414: receivers there catch no ray; about 128018 "
             "rays keep the map without holes"),
            ({15: "200000"}, 0, "fan too sparse for the receivers", "ok", 0, ""),
            ({15: "abc"}, 1, "zero rays or generations", "MEANINGLESS", 1, "RAY_NUM (argument 16) 'abc' reads as 0"),
            ({16: "0"}, 1, "zero rays or generations", "MEANINGLESS", 1, "MAX_ITERATIONS (argument 17) '0' reads as 0"),
            ({5: "2 500 500 600 600 1.5 50 50"}, 1, "receivers outside the scene's bounds", "MEANINGLESS", 9,
             "(all of them)"),
            ({5: "2 0 0 100 10 1.5 10 10"}, 0, "receivers outside the scene's bounds", "found", 10, "of 22"),
            ({5: "2 20 20 40 40 -1 10 10"}, 1, "receivers below the ground", "MEANINGLESS", 9, "(all of them)"),
            ({12: "5000"}, 1, "transmitter outside the scene's bounds by more than", "MEANINGLESS", 1,
             "(5000, 30, 10) is 4950 from the bounds, the scene 100 across"),
            ({12: "nan"}, 1, "transmitter coordinates that are not numbers", "MEANINGLESS", 1, "x nan"),
            ({12: "nan"}, 1, "coordinates of 90000 or more in size, or not numbers", "found", 1, "transmitter (nan"),
            ({17: "2"}, 0, "receivers nearer the ground than the capture distance 2", "warning", 81,
             "(-40, -40, 1.5), 1.5 above the ground"),
        ]
        for changes, status, title, mark, count, text in cases:
            with self.subTest(changes=changes, title=title):
                args = run_arguments("city", grid, (30, 30, 10), rays=400)
                for position, value in changes.items():
                    args[position] = value
                done = run_tool("check_scene", args, self.dir, env=env)
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                found = finding(self, done.stdout, title)
                self.assertEqual(found[:2], (mark, count), found)
                self.assertIn(text, found[2])

    def test_run_identifier_and_folders(self):
        # A building file below a folder whose path holds "tmp/" twice: the first one decides.
        write_run_folder(self, "outer/tmp/run", box(0, 0, 10, 10, 12), GROUND)
        with_edges(self, "outer/tmp/run")
        env = dict(os.environ, LAUNCHER_DIR=support.LAUNCHER_DIR)
        args = run_arguments("outer/tmp/run", "0 20 20 1.5", (30, 30, 10), rays=200000)
        done = run_tool("check_scene", args, self.dir, env=env)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("run identifier 'outer' (the folder after the first \"tmp/\" of 'tmp/outer/tmp/run/buildings.txt'); "
                      "coverage file tmp/outer/coverage/[30, 30, 10].txt; run log tmp/outer/logs/outer_launcher.log",
                      done.stdout)
        self.assertIn('note: the building path holds "tmp/" 2 times; the first one (character 1, ending \'tmp/\') '
                      "decides the identifier and the work folder tmp/outer/, not the last one (character 11)",
                      done.stdout)
        self.assertEqual(finding(self, done.stdout, "output folders missing")[:2], ("MEANINGLESS", 1))
        os.makedirs(self.path("tmp/outer/coverage"))
        done = run_tool("check_scene", args, self.dir, env=env)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertNotIn("output folders missing", done.stdout)


class SceneTest(FolderTest):
    def test_polygon_findings_are_reported_with_their_lines(self):
        flipped = box(0, 0, 10, 10, 12)
        wall = scenefiles.vertices(flipped[1])
        flipped[1] = [c for p in reversed(wall) for c in p]
        buildings = flipped + [
            [1.0, 1.0, 0.0, 2.0, 2.0, 0.0],                                               # line 6: two vertices
            [40.0, 0.0, 0.0, 41.0, 0.0, 0.0, 41.0, 1.0, 0.0],                             # line 7: open
            geometry.closed_outline([(60, 0, 0), (61, 0, 0), (61, 1, 0.5), (60, 1, 0)]),  # line 8: bent 0.5
            geometry.closed_outline([(95000, 0, 0), (95001, 0, 0), (95001, 1, 0)]),       # line 9: far
        ]
        write_run_folder(self, "city", buildings, GROUND)
        with_edges(self, "city")
        done = check(self, "city", "0 30 30 1.5", (30, 30, 10))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        cases = [
            ("buildings: polygons with fewer than three vertices", 1, "buildings line 6 (2 vertices)"),
            ("buildings: open outlines", 1, "buildings line 7"),
            ("buildings: non-planar polygons", 1, "buildings line 8"),
            ("closed buildings with faces whose normal points inward", 1, "buildings line 2"),
            ("coordinates of 90000 or more", 4, "buildings line 9 (95000)"),  # the closing vertex too
        ]
        for title, count, offender in cases:
            with self.subTest(title=title):
                mark, found, rest = finding(self, done.stdout, title)
                self.assertEqual((mark, found), ("found", count))
                self.assertIn(offender, rest)
        # The largest distance of a vertex from the plane: a good part of the corner's lift of 0.5.
        largest = float(re.search(r"largest distance ([0-9.e-]+)", done.stdout).group(1))
        self.assertTrue(0.15 < largest <= 0.5, largest)

    def test_the_simulators_reading_of_numbers(self):
        # Two blanks give an extra 0, so this line has 8 values: two whole vertices.
        folder = self.path("tmp/odd")
        write_run_folder(self, "odd", box(0, 0, 10, 10, 12))
        with open(os.path.join(folder, "buildings.txt"), "a") as stream:
            stream.write("0 0 0  1 0 0 1\n")
        with_edges(self, "odd")
        done = check(self, "odd", "0 5 5 15", (5, 5, 20))  # above the roof
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("buildings line 6 (2 vertices)", done.stdout)

    def test_stale_and_empty_edge_files(self):
        write_run_folder(self, "city", box(0, 0, 10, 10, 12) + box(20, 0, 30, 10, 5), GROUND)
        with_edges(self, "city")
        # Moved the second box after the edges were extracted.
        scenefiles.write_polygon_file(self.path("tmp/city/buildings.txt"), box(0, 0, 10, 10, 12) + box(20, 0, 30, 10, 9))
        done = check(self, "city")
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        mark, count, rest = finding(self, done.stdout, "buildings_edges: edges that extract_edges does not find")
        self.assertEqual(mark, "MEANINGLESS")
        self.assertGreater(count, 0)
        self.assertIn("buildings_edges line", rest)
        # An empty edge file (imported with --no-edges) only means no diffraction.
        open(self.path("tmp/city/buildings_edges.txt"), "w").close()
        done = check(self, "city")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertRegex(done.stdout, r"buildings_edges: empty while extract_edges finds \d+ edges")

    def test_imported_scene_passes(self):
        # A courtyard building from the importer: closed but for its floor, every normal outward.
        self.write("yard.geojson", """{"type": "Feature", "properties": {"height": "12,5"}, "geometry":
            {"type": "Polygon", "coordinates": [[[0,0],[30,0],[30,30],[0,30],[0,0]],
                                                [[10,10],[10,20],[20,20],[20,10],[10,10]]]}}""")
        done = run_tool("import_scene", ["yard.geojson", ".", "--run-id", "yard", "--crs", "local", "--ground",
                                         "--launcher-dir", support.LAUNCHER_DIR], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        # In the courtyard (the margin moves the scene by 20) and in the street.
        for transmitter, status in (((35, 35, 5), 0), ((25, 25, 5), 1), ((35, 35, -1), 1)):
            with self.subTest(transmitter=transmitter):
                result = check(self, "yard", "2 1 1 69 69 1.5 2 2", transmitter)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                mark, count, rest = finding(self, result.stdout, "closed buildings with faces whose normal points")
                self.assertEqual((mark, count), ("ok", 0))
                self.assertIn("of 1 ", rest)


class RefusalTest(FolderTest):
    def test_inputs_the_run_refuses_and_usage(self):
        write_run_folder(self, "city", box(0, 0, 10, 10, 12))
        cases = [
            (("4", "missing.txt"), 1, "Can't open missing.txt"),
            (("2 0 0 20 20 1e 5 5", "-"), 1, "Receiver grid step"),  # "1e" stops the reading: the steps are 0
        ]
        for (type_string, receiver_file), status, message in cases:
            with self.subTest(type_string=type_string):
                done = check(self, "city", type_string, (30, 30, 10), receiver_file)
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                self.assertIn(message, done.stdout)
                self.assertIn("the run stops before it traces anything", done.stdout)
        env = dict(os.environ, LAUNCHER_DIR=support.LAUNCHER_DIR)
        done = run_tool("check_scene", ["a", "b"], self.dir, env=env)
        self.assertEqual(done.returncode, 2)
        self.assertIn("expected the run's 28 arguments, got 2", done.stderr)
        done = run_tool("check_scene", ["--help"], self.dir, env=env)
        self.assertEqual(done.returncode, 0)
        self.assertIn("Exit status", done.stdout)


class CrossingTest(unittest.TestCase):
    def test_points_below_shared_corners_count_once(self):
        # A roof of two triangles meeting along the diagonal; grid points lie exactly below it.
        roof = [[(0.0, 0.0, 5.0), (10.0, 0.0, 5.0), (10.0, 10.0, 5.0)], [(0.0, 0.0, 5.0), (10.0, 10.0, 5.0),
                                                                         (0.0, 10.0, 5.0)]]
        surfaces = scenecheck.Surfaces(list(enumerate(roof, start=1)))
        points = [(x, y, 1.0) for x in (1.0, 5.0, 9.0) for y in (1.0, 5.0, 9.0)] + [(5.0, 5.0, 6.0), (11.0, 5.0, 1.0)]
        counts, first = surfaces.crossings(points)
        self.assertEqual(list(counts), [1] * 9 + [0, 0])
        self.assertTrue(all(f in (1, 2) for f in first[:9]))


if __name__ == "__main__":
    unittest.main()
