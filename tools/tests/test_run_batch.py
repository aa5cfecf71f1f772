"""run_batch: a real local batch, resumption and the failure list, safe quoting, and the Slurm job
array (printed, and run on a one-node cluster started for the test when Slurm is installed)."""

import json
import os
import shutil
import socket
import subprocess
import time
import unittest

import support
from support import FolderTest, box, run_arguments, run_launcher, run_tool, write_run_folder

GRID = "2 0 0 40 40 1.5 4 4"
TRANSMITTERS = [(10, 10, 20), (30, 5, 8), (5, 35, 2.5), (25, 25, 40)]

# Stands in for the simulator where a test needs to see exactly what a run was given: records its
# arguments and OMP_NUM_THREADS, and fails with status 3 for x = 2 while the file "broken" exists.
FAKE_LAUNCHER = """#!/usr/bin/python3
import json, os, sys
with open(os.path.join(os.environ["CALLS_DIR"], "calls.jsonl"), "a") as log:
    log.write(json.dumps({"argv": sys.argv[1:], "threads": os.environ.get("OMP_NUM_THREADS")}) + "\\n")
sys.exit(3 if sys.argv[13] == "2" and os.path.exists(os.path.join(os.environ["CALLS_DIR"], "broken")) else 0)
"""


def transmitter_file(test, transmitters, name="transmitters.txt"):
    return test.write(name, "# x y z\n" + "".join(f"{x} {y} {z}\n" for x, y, z in transmitters))


class FakeLauncherTest(FolderTest):
    def setUp(self):
        super().setUp()
        self.launcher = self.write("fake_launcher", FAKE_LAUNCHER)
        os.chmod(self.launcher, 0o755)
        self.env = dict(os.environ, CALLS_DIR=self.dir)

    def calls(self):
        if not os.path.exists(self.path("calls.jsonl")):
            return []
        return [json.loads(line) for line in self.read("calls.jsonl").splitlines()]

    def batch(self, args):
        return run_tool("run_batch", ["--launcher", self.launcher] + args, self.dir, env=self.env)


class LocalBatchTest(FolderTest):
    def test_every_transmitter_gets_the_coverage_of_its_single_run_and_a_rerun_skips_them(self):
        support.needs_launcher(self)
        write_run_folder(self, "city", box(12, 12, 20, 22, 15))
        transmitter_file(self, TRANSMITTERS)
        args = run_arguments("city", GRID, ("0", "0", "0"), rays=300, generations=5)
        done = run_tool("run_batch", ["--launcher", support.LAUNCHER, "--jobs", "3", "transmitters.txt"] + args,
                        self.dir)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("4 of 4 transmitters finished", done.stdout)
        names = [f"tmp/city/coverage/[{x:g}, {y:g}, {z:g}].txt" for x, y, z in TRANSMITTERS]
        batch = {name: self.read(name) for name in names}
        joblog = self.read("tmp/city/batch/joblog").splitlines()
        self.assertEqual(len(joblog), 1 + len(TRANSMITTERS))

        # The same command run alone gives the same file.
        for name, transmitter in zip(names, TRANSMITTERS):
            os.unlink(self.path(name))
            run_launcher(run_arguments("city", GRID, transmitter, rays=300, generations=5), self.dir)
            self.assertEqual(self.read(name), batch[name], name)

        # Finished transmitters are not run again: their files stay as they are.
        stamps = {name: os.stat(self.path(name)).st_mtime_ns for name in names}
        time.sleep(0.05)
        done = run_tool("run_batch", ["--launcher", support.LAUNCHER, "transmitters.txt"] + args, self.dir)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual({name: os.stat(self.path(name)).st_mtime_ns for name in names}, stamps)
        self.assertEqual(len(self.read("tmp/city/batch/joblog").splitlines()), 1 + len(TRANSMITTERS))


class FailureTest(FakeLauncherTest):
    def test_failed_transmitters_are_listed_and_rerun_alone(self):
        write_run_folder(self, "run", [])
        transmitter_file(self, [(1, 0, 5), (2, 0, 5), (3, 0, 5)])
        self.write("broken", "")
        args = run_arguments("run", GRID)
        done = self.batch(["transmitters.txt"] + args)
        self.assertEqual(done.returncode, 1)
        self.assertIn("2 of 3 transmitters finished", done.stdout)
        self.assertIn("failed: transmitter 2 0 5 (transmitters.txt line 3): exit status 3", done.stdout)
        self.assertEqual(sorted(c["argv"][12] for c in self.calls()), ["1", "2", "3"])

        os.unlink(self.path("broken"))
        done = self.batch(["transmitters.txt"] + args)
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertEqual([c["argv"][12] for c in self.calls()[3:]], ["2"])

    def test_arguments_reach_the_run_unchanged(self):
        folder = "tmp/it's $(touch INJECTED) \"run\"/"
        os.makedirs(self.path(folder + "coverage"))
        transmitter_file(self, [(1.5, -2, 3e1)])
        args = run_arguments("x", "2 0 0 1 1 1.5 0.5 0.5")
        args[0] = folder + "buildings; touch INJECTED.txt"
        args[7:12] = ["", "`touch INJECTED`", "a b", "'", "\\"]
        done = self.batch(["--jobs", "1", "transmitters.txt"] + args)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        expected = list(args)
        expected[12:15] = ["1.5", "-2", "30.0"]
        (call,) = self.calls()
        self.assertEqual(call, {"argv": expected, "threads": "1"})
        self.assertFalse(any("INJECTED" in name for name in os.listdir(self.dir)))


class CommandLineTest(FakeLauncherTest):
    def test_bad_input_is_refused_before_anything_runs(self):
        write_run_folder(self, "run", [])
        self.write("bad.txt", "1 2 3\n4 5 6; touch INJECTED\n")
        self.write("short.txt", "1 2\n")
        self.write("empty.txt", "# nothing\n")
        transmitter_file(self, [(1, 2, 3)])
        args = run_arguments("run", GRID)
        cases = [
            (["bad.txt"] + args, 1, "bad.txt line 2: expected three numbers"),
            (["short.txt"] + args, 1, "short.txt line 1"),
            (["empty.txt"] + args, 1, "holds no transmitter"),
            (["missing.txt"] + args, 1, "cannot read transmitter file missing.txt"),
            (["transmitters.txt"] + args[:27], 2, "expected the 28 arguments"),
            (["transmitters.txt", "elsewhere/here.txt"] + args[1:], 1, "below a folder named tmp"),
            (["transmitters.txt", "tmp/other/b.txt"] + args[1:], 1, "coverage folder"),
            (["--launcher", "no-such-launcher", "transmitters.txt"] + args, 1, "not found or not executable"),
        ]
        for arguments, status, message in cases:
            with self.subTest(arguments=arguments[:2]):
                done = self.batch(arguments)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(message, done.stderr)
        self.assertEqual(self.calls(), [])
        self.assertFalse(os.path.exists(self.path("INJECTED")))

    def test_help_and_dry_runs(self):
        done = run_tool("run_batch", ["--help"], self.dir)
        self.assertEqual(done.returncode, 0)
        self.assertIn("ARG1 ... ARG28", done.stdout)

        write_run_folder(self, "run", [])
        transmitter_file(self, [(1, 2, 3), (4, 5, 6), (7, 8, 9)])
        args = run_arguments("run", GRID)
        done = self.batch(["--dry-run", "transmitters.txt"] + args)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.splitlines()
        self.assertEqual(len(lines), 3)
        self.assertTrue(lines[1].startswith(f"env OMP_NUM_THREADS=1 {self.launcher} tmp/run/buildings.txt"))
        self.assertIn(f"'{GRID}' receivers.txt - - - - - 4 5 6 400 ", lines[1])

        done = self.batch(["--slurm", "--dry-run", "transmitters.txt"] + args)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("sbatch --parsable --array=1-3 ", done.stdout)
        self.assertIn('sed -n "${SLURM_ARRAY_TASK_ID}p"', done.stdout)
        self.assertIn("export OMP_NUM_THREADS=1", done.stdout)
        self.assertIn(f'\'{GRID}\' receivers.txt - - - - - "$1" "$2" "$3" 400 ', done.stdout)
        self.assertEqual(self.calls(), [])
        self.assertFalse(os.path.exists(self.path("tmp/run/batch")), "a dry run writes nothing")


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


class SlurmArrayTest(FolderTest):
    def setUp(self):
        super().setUp()
        support.needs_launcher(self)
        self.cluster = SlurmCluster(os.path.join(self.dir, "cluster"))
        self.addCleanup(self.cluster.stop)
        reason = self.cluster.start()
        if reason:
            self.skipTest(f"no Slurm cluster: {reason}")

    def test_job_array_writes_every_coverage_file(self):
        write_run_folder(self, "city", box(12, 12, 20, 22, 15))
        transmitters = TRANSMITTERS[:3]
        transmitter_file(self, transmitters)
        args = run_arguments("city", GRID, ("0", "0", "0"), rays=300, generations=5)
        done = subprocess.run([support.PYTHON, support.tool("run_batch"), "--slurm", "--wait", "--launcher",
                               support.LAUNCHER, "transmitters.txt"] + args, cwd=self.dir, env=self.cluster.env(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=180)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("3 of 3 transmitters finished", done.stdout)
        names = [f"tmp/city/coverage/[{x:g}, {y:g}, {z:g}].txt" for x, y, z in transmitters]
        array = {name: self.read(name) for name in names}
        for name, transmitter in zip(names, transmitters):
            os.unlink(self.path(name))
            run_launcher(run_arguments("city", GRID, transmitter, rays=300, generations=5), self.dir)
            self.assertEqual(self.read(name), array[name], name)


if __name__ == "__main__":
    unittest.main()
