"""What the tools' tests share: the paths of the built programs and of the tools, a fresh folder
per test, small scenes written in the simulator's formats, and a run of the simulator."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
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


def lit_share_outside_buildings(coverage, type_string, buildings):
    """The share of a type-2 grid's receivers outside every building (check_scene's inside test)
    whose coverage value is above 0, and the number of those receivers."""
    import numpy
    from launcher_tools import receivers, results, scenecheck
    grid = receivers.parse_type_string(type_string)
    values = numpy.array(results.read_coverage(coverage), dtype=float).ravel()
    y, x = numpy.meshgrid(numpy.array(grid.y_values()), numpy.array(grid.x_values()), indexing="ij")
    points = numpy.stack([x.ravel(), y.ravel(), numpy.full(x.size, grid.zmin)], axis=1)
    entries = scenefiles.read_polygon_file(buildings)
    surfaces = scenecheck.Surfaces([(line, geometry.without_repeats(scenecheck.whole_vertices(e)))
                                    for line, e in enumerate(entries, start=1) if len(e) // 3 >= 3])
    outside = surfaces.crossings(points)[0] % 2 == 0
    return float((values[outside] > 0).mean()), int(outside.sum())


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class SlurmCluster:
    """A one-node Slurm cluster on localhost (controller and node), with its own munge daemon, all
    of them kept inside one folder and stopped again by their process ids."""

    def __init__(self, folder):
        self.folder = folder
        self.pid_files = []

    def start(self):
        """Starts the daemons; returns None, or the reason why the cluster cannot run here."""
        for program in ("munged", "mungekey", "slurmctld", "slurmd", "sbatch", "sinfo"):
            if shutil.which(program) is None and not os.path.exists(f"/usr/sbin/{program}"):
                return f"{program} is not installed (Debian packages slurm-wlm and munge)"
        if os.geteuid() != 0:
            return "the Slurm daemons of the test cluster must be started as root"
        f = self.folder
        for sub in ("munge", "spool", "state", "log"):
            os.makedirs(os.path.join(f, sub), mode=0o700, exist_ok=True)
        os.chmod(f, 0o755)
        socket_path = os.path.join(f, "munge", "munge.socket")
        key = os.path.join(f, "munge", "munge.key")
        steps = [
            [_sbin("mungekey"), "--create", "--keyfile", key, "--bits", "1024", "--force"],
            [_sbin("munged"), "--force", "--socket", socket_path, "--key-file", key,
             "--log-file", os.path.join(f, "munge", "munged.log"), "--pid-file", os.path.join(f, "munge", "munged.pid"),
             "--seed-file", os.path.join(f, "munge", "munged.seed")],
        ]
        self.pid_files.append(os.path.join(f, "munge", "munged.pid"))
        self.conf = os.path.join(f, "slurm.conf")
        with open(self.conf, "w") as stream:
            stream.write(SLURM_CONF.format(folder=f, socket=socket_path, ctld_port=_free_port(),
                                           slurmd_port=_free_port()))
        steps.append([_sbin("slurmctld"), "-f", self.conf])
        self.pid_files.append(os.path.join(f, "slurmctld.pid"))
        steps.append([_sbin("slurmd"), "-f", self.conf, "-N", "localhost"])
        self.pid_files.append(os.path.join(f, "slurmd.pid"))
        for command in steps:
            done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
            if done.returncode != 0:
                return f"{os.path.basename(command[0])} did not start: {done.stdout.strip()}"
        deadline = time.time() + 30
        while time.time() < deadline:
            done = subprocess.run(["sinfo", "-h", "-o", "%t"], env=self.env(), stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, timeout=30)
            if done.returncode == 0 and done.stdout.strip() in ("idle", "mix", "alloc"):
                return None
            time.sleep(0.5)
        return f"the node did not become idle: {done.stdout.strip()}; see {os.path.join(f, 'log')}"

    def env(self):
        return dict(os.environ, SLURM_CONF=self.conf)

    def stop(self):
        for pid_file in reversed(self.pid_files):
            try:
                with open(pid_file) as stream:
                    pid = int(stream.read().split()[0])
                os.kill(pid, 15)
            except (OSError, ValueError, IndexError):
                continue
            for _ in range(50):
                try:
                    os.kill(pid, 0)
                except OSError:
                    break
                time.sleep(0.1)


def _sbin(program):
    found = shutil.which(program)
    return found if found else f"/usr/sbin/{program}"


SLURM_CONF = """ClusterName=launchertest
SlurmctldHost=localhost
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket={socket}
CredType=cred/munge
SlurmctldPort={ctld_port}
SlurmdPort={slurmd_port}
StateSaveLocation={folder}/state
SlurmdSpoolDir={folder}/spool
SlurmctldPidFile={folder}/slurmctld.pid
SlurmdPidFile={folder}/slurmd.pid
SlurmctldLogFile={folder}/log/slurmctld.log
SlurmdLogFile={folder}/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
ReturnToService=2
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
NodeName=localhost NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP
"""


# OpenStreetMap buildings at about (13.4, 52.52): way 100 40 ft high, way 101 "12,5" high, way 105
# without a height, relation 200 of 4 levels joined from the outer ways 102 and 103 around the
# courtyard way 104; way 106 a building way that is not closed, way 107 no building.
CITY_OSM = """<?xml version="1.0" encoding="UTF-8"?>
<osm version="0.6" generator="hand">
  <node id="1" lat="52.5200" lon="13.4000"/><node id="2" lat="52.5200" lon="13.4003"/>
  <node id="3" lat="52.5202" lon="13.4003"/><node id="4" lat="52.5202" lon="13.4000"/>
  <node id="5" lat="52.5206" lon="13.4000"/><node id="6" lat="52.5206" lon="13.4002"/>
  <node id="7" lat="52.5208" lon="13.4002"/><node id="8" lat="52.5208" lon="13.4000"/>
  <node id="11" lat="52.5200" lon="13.4006"/><node id="12" lat="52.5200" lon="13.4010"/>
  <node id="13" lat="52.5204" lon="13.4010"/><node id="14" lat="52.5204" lon="13.4006"/>
  <node id="21" lat="52.5201" lon="13.4007"/><node id="22" lat="52.5201" lon="13.4009"/>
  <node id="23" lat="52.5203" lon="13.4009"/><node id="24" lat="52.5203" lon="13.4007"/>
  <node id="31" lat="52.5206" lon="13.4006"/><node id="32" lat="52.5206" lon="13.4007"/>
  <node id="33" lat="52.5207" lon="13.4007"/>
  <way id="100"><nd ref="1"/><nd ref="2"/><nd ref="3"/><nd ref="4"/><nd ref="1"/>
    <tag k="building" v="yes"/><tag k="height" v="40 ft"/></way>
  <way id="101"><nd ref="5"/><nd ref="6"/><nd ref="7"/><nd ref="8"/><nd ref="5"/>
    <tag k="building" v="house"/><tag k="height" v="12,5"/><tag k="min_height" v="0"/></way>
  <way id="102"><nd ref="11"/><nd ref="12"/><nd ref="13"/></way>
  <way id="103"><nd ref="13"/><nd ref="14"/><nd ref="11"/></way>
  <way id="104"><nd ref="21"/><nd ref="22"/><nd ref="23"/><nd ref="24"/><nd ref="21"/></way>
  <way id="105"><nd ref="31"/><nd ref="32"/><nd ref="33"/><nd ref="31"/><tag k="building" v="shed"/></way>
  <way id="106"><nd ref="1"/><nd ref="2"/><nd ref="3"/><tag k="building" v="yes"/></way>
  <way id="107"><nd ref="1"/><nd ref="2"/><nd ref="3"/><nd ref="1"/><tag k="highway" v="path"/></way>
  <relation id="200">
    <member type="way" ref="102" role="outer"/><member type="way" ref="103" role="outer"/>
    <member type="way" ref="104" role="inner"/>
    <tag k="type" v="multipolygon"/><tag k="building" v="yes"/><tag k="building:levels" v="4"/>
    <tag k="name" v="Hof"/>
  </relation>
</osm>
"""
