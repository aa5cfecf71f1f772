"""The example of scripts/run-example.sh on a machine that has only the packages of
scripts/packages-run.txt: its run (recorded through launcher_tools.runrecords) and its picture, in
a temporary copy of the example, with every Python package of the full list that is not in the
short one made impossible to import."""

import json
import os
import shutil
import subprocess
import unittest

import support
from support import FolderTest

SCRIPTS = os.path.join(support.ROOT, "scripts")
# The Python modules of the Debian packages that scripts/packages.txt holds beyond
# scripts/packages-run.txt; python3-dev has none.
MODULES_OUTSIDE_THE_RUN_LIST = {
    "python3-pyproj": "pyproj",
    "python3-pyosmium": "osmium",
    "python3-pint": "pint",
    "python3-shapely": "shapely",
    "python3-mapbox-earcut": "mapbox_earcut",
    "python3-fiona": "fiona",
    "python3-rasterio": "rasterio",
    "python3-xarray": "xarray",
    "python3-netcdf4": "netCDF4",
}
# Runs a tool (a path) or a module (-m NAME) with the modules named in BLOCKED refused.
BLOCKING_RUNNER = r"""
import importlib.abc, os, runpy, sys
blocked = set(os.environ["BLOCKED"].split())
class Refuse(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path=None, target=None):
        if name.split(".")[0] in blocked:
            raise ModuleNotFoundError(f"No module named {name!r} (not in packages-run.txt)")
        return None
sys.meta_path.insert(0, Refuse())
if sys.argv[1] == "-m":
    sys.argv = sys.argv[2:]
    runpy.run_module(sys.argv[0], run_name="__main__", alter_sys=True)
else:
    sys.argv = sys.argv[1:]
    sys.path.insert(0, os.path.dirname(sys.argv[0]))
    runpy.run_path(sys.argv[0], run_name="__main__")
"""


def packages(name):
    with open(os.path.join(SCRIPTS, name), encoding="utf-8") as stream:
        return [line.strip() for line in stream if line.strip() and not line.startswith("#")]


def example_arguments():
    """The 28 arguments exactly as the script passes them."""
    script = os.path.join(SCRIPTS, "run-example.sh")
    shown = subprocess.run(["bash", "-c", 'eval "$(sed -n -e "/^run=/p" -e "/^args=(/,/^)/p" "$0")"; printf "%s\\n" "${args[@]}"',
                            script], stdout=subprocess.PIPE, text=True, check=True)
    return shown.stdout.split("\n")[:-1]


class RunListTest(unittest.TestCase):
    def test_short_list_is_part_of_the_full_one_and_the_rest_is_known_here(self):
        full, run = packages("packages.txt"), packages("packages-run.txt")
        self.assertEqual([p for p in run if p not in full], [])
        beyond = {p for p in full if p.startswith("python3-") and p not in run} - {"python3-dev"}
        self.assertEqual(beyond, set(MODULES_OUTSIDE_THE_RUN_LIST))


class ExampleTest(FolderTest):
    def run_blocked(self, args):
        env = dict(os.environ, BLOCKED=" ".join(MODULES_OUTSIDE_THE_RUN_LIST.values()),
                   PYTHONPATH=support.TOOLS)
        return subprocess.run([support.PYTHON, "-c", BLOCKING_RUNNER] + args, cwd=self.dir, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300)

    def test_run_record_and_picture_with_the_short_list_alone(self):
        support.needs_launcher(self)
        refused = self.run_blocked(["-m", "pyproj"])
        self.assertIn("No module named 'pyproj' (not in packages-run.txt)", refused.stderr)

        shutil.copytree(os.path.join(support.ROOT, "examples", "tmp", "example"), self.path("tmp/example"),
                        ignore=shutil.ignore_patterns("coverage", "logs"))
        os.makedirs(self.path("tmp/example/coverage"))
        arguments = example_arguments()
        self.assertEqual(len(arguments), 28)
        done = self.run_blocked(["-m", "launcher_tools.runrecords", "--launcher", support.LAUNCHER, "--"] + arguments)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        coverage = "tmp/example/coverage/[126, 126, 15].txt"
        with open(self.path("tmp/example/coverage/[126, 126, 15].json"), encoding="utf-8") as stream:
            record = json.load(stream)
        self.assertEqual((record["arguments"], record["exit_status"], record["partial"]), (arguments, 0, False))
        with open(os.path.join(os.path.dirname(support.LAUNCHER), "VERSION"), encoding="utf-8") as stream:
            self.assertEqual(record["version"], stream.read().strip())
        # The ray count keeps the fan denser than the receivers' capture discs: 94.6 % of the receivers
        # outside buildings get a signal (49.1 % with 10000 rays).
        share, outside = support.lit_share_outside_buildings(self.path(coverage), arguments[5],
                                                             self.path("tmp/example/buildings.txt"))
        self.assertEqual(outside, 2689)
        self.assertGreaterEqual(share, 0.90, f"{share:.1%} of the receivers outside buildings lit")

        picture = "tmp/example/coverage/[126, 126, 15].png"
        done = self.run_blocked([support.tool("plot_coverage"), coverage, "--grid", arguments[5], "--buildings",
                                 "tmp/example/buildings.txt", "--transmitter", "126", "126", "15", "-o", picture,
                                 "--dpi", "60"])
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.path(picture), "rb") as stream:
            self.assertEqual(stream.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    unittest.main()
