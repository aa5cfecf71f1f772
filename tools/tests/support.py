"""What the tools' tests share: the paths of the built programs and of the tools, a fresh folder
per test, small scenes written in the simulator's formats, and a run of the simulator."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TESTS = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.dirname(TESTS)
ROOT = os.path.dirname(TOOLS)
sys.path.insert(0, TOOLS)

from launcher_tools import geometry, scenefiles  # noqa: E402

LAUNCHER = os.environ.get("LAUNCHER", os.path.join(ROOT, "build", "launcher"))
LAUNCHER_DIR = os.environ.get("LAUNCHER_DIR", os.path.dirname(LAUNCHER))
EXTRACT_EDGES = os.path.join(LAUNCHER_DIR, "extract_edges")
PYTHON = "/usr/bin/python3"


def tool(name):
    return os.path.join(TOOLS, name)


def run_tool(name, args, cwd, timeout=300, env=None):
    """Runs a tool as a user would, from `cwd`; returns the finished process (text output)."""
    return subprocess.run([PYTHON, tool(name)] + list(args), cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=timeout, env=env)


class FolderTest(unittest.TestCase):
    """A test with its own temporary folder as working directory."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="launcher-tools-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, relative):
        return os.path.join(self.dir, relative)

    def write(self, relative, text):
        full = self.path(relative)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as stream:
            stream.write(text)
        return full

    def read(self, relative):
        with open(self.path(relative), "r", encoding="utf-8") as stream:
            return stream.read()


def box(x0, y0, x1, y1, height):
    """Four walls and a roof of a box, every normal pointing out of it."""
    ring = [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]
    polygons = []
    for k in range(4):
        a, b = ring[k], ring[(k + 1) % 4]
        polygons.append(geometry.closed_outline([(a[0], a[1], 0.0), (b[0], b[1], 0.0),
                                                 (b[0], b[1], height), (a[0], a[1], height)]))
    polygons.append(geometry.closed_outline([(x, y, height) for x, y in ring]))
    return polygons


def write_run_folder(test, run, buildings, terrain=()):
    """tmp/<run>/ with the four scene files (edge files empty) and coverage/, rays/ beside tmp."""
    folder = test.path(os.path.join("tmp", run))
    os.makedirs(os.path.join(folder, "coverage"), exist_ok=True)
    os.makedirs(test.path("rays"), exist_ok=True)
    scenefiles.write_polygon_file(os.path.join(folder, "buildings.txt"), buildings)
    scenefiles.write_polygon_file(os.path.join(folder, "terrain.txt"), list(terrain))
    for name in ("buildings_edges.txt", "terrain_edges.txt"):
        open(os.path.join(folder, name), "w").close()


def run_arguments(run, type_string, transmitter=(10, 10, 20), rays=400, generations=6, save_rays=0, debug=0,
                  receiver_file="receivers.txt"):
    """The 28 arguments of a run of tmp/<run>/ as laid out by write_run_folder."""
    base = f"tmp/{run}/"
    return [base + "buildings.txt", base + "terrain.txt", base + "buildings_edges.txt", base + "terrain_edges.txt",
            "rays/", type_string, receiver_file, "-", "-", "-", "-", "-",
            str(transmitter[0]), str(transmitter[1]), str(transmitter[2]),
            str(rays), str(generations), "1", "0", "1", "0.125", "0", "0", str(save_rays), str(debug),
            "0.5", "0", "100"]


def run_launcher(args, cwd):
    done = subprocess.run([LAUNCHER] + list(args), cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=300)
    if done.returncode != 0:
        raise AssertionError(f"the simulator ended with status {done.returncode}: {done.stdout}{done.stderr}")
    return done


def needs_launcher(test):
    if not (os.path.isfile(LAUNCHER) and os.access(LAUNCHER, os.X_OK)):
        test.fail(f"the simulator {LAUNCHER} is not built (set LAUNCHER to its path)")


def read_png(path):
    """The PNG's pixels (height x width x channels), read back with matplotlib."""
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib import image
    return image.imread(path)
