"""run_batch: a real local batch, resumption and the failure list, tagged sweeps and their run
records, partial runs, colliding transmitter names, the scene check, safe quoting, and the Slurm
job array (printed, and run on a one-node cluster started for the test when Slurm is installed)."""

import json
import os
import subprocess
import time
import unittest

import support
from support import FolderTest, SlurmCluster, box, run_arguments, run_launcher, run_tool, write_run_folder

GRID = "2 0 0 40 40 1.5 4 4"
TRANSMITTERS = [(10, 10, 20), (30, 5, 8), (5, 35, 2.5), (25, 25, 40)]

# Stands in for the simulator where a test needs to see exactly what a run was given: records its
# arguments and OMP_NUM_THREADS, fails with status 3 for x = 2 while the file "broken" exists, and
# gives the time-budget warning for x = 3 as the simulator does (a warning line, status 0); a run
# that succeeds writes its coverage file, and with x = 9 every run fails as for a bad argument.
FAKE_LAUNCHER = """#!/usr/bin/python3
import json, os, sys
sys.path.insert(0, %r)
from launcher_tools import runrecords
with open(os.path.join(os.environ["CALLS_DIR"], "calls.jsonl"), "a") as log:
    log.write(json.dumps({"argv": sys.argv[1:], "threads": os.environ.get("OMP_NUM_THREADS")}) + "\\n")
if os.path.exists(os.path.join(os.environ["CALLS_DIR"], "bad-argument")):
    print("cannot open receivers.txt: No such file or directory")
    sys.exit(1)
if sys.argv[13] == "3":
    print("22/12/2026 14:05:09.311 WARN [3, 0, 5] time budget of -1 s spent: 90 of 98 rays not traced, "
          "the results are partial [void launcher::propagate()]")
if sys.argv[13] == "2" and os.path.exists(os.path.join(os.environ["CALLS_DIR"], "broken")):
    sys.exit(3)
with open(runrecords.coverage_path(sys.argv[1:]), "w") as stream:
    stream.write("coverage\\n")
""" % support.TOOLS

# Stands in for the scene check: finds the run meaningless for a transmitter below the ground.
FAKE_CHECK = """#!/usr/bin/python3
import os, sys
with open(os.path.join(os.environ["CALLS_DIR"], "checks.txt"), "a") as log:
    log.write(" ".join(sys.argv[13:16]) + "\\n")
if float(sys.argv[15]) < 0:
    print("transmitter below the ground: 5 below the terrain")
    sys.exit(1)
print("receivers inside buildings: 3 of 100")
"""


def threads_per_run(side_by_side):
    """OMP_NUM_THREADS of each run when that many run side by side: the cores shared, or the user's."""
    if os.environ.get("OMP_NUM_THREADS"):
        return os.environ["OMP_NUM_THREADS"]
    return str(max(1, len(os.sched_getaffinity(0)) // min(side_by_side, len(os.sched_getaffinity(0)))))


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

        # Each run's record beside its coverage file: the arguments it ran with, the build's version.
        with open(os.path.join(os.path.dirname(support.LAUNCHER), "VERSION")) as stream:
            version = stream.read().strip()
        for name, (x, y, z) in zip(names, TRANSMITTERS):
            record = json.loads(self.read(name[:-4] + ".json"))
            expected = list(args)
            expected[12:15] = [str(x), str(y), str(z)]
            self.assertEqual((record["arguments"], record["version"], record["exit_status"], record["partial"]),
                             (expected, version, 0, False), name)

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


class TaggedSweepTest(FolderTest):
    """A sweep over the ray count: each tag's coverage files, ray dumps and records stay apart, and
    each is what the single run with those arguments writes."""

    def test_tags_keep_the_runs_apart(self):
        support.needs_launcher(self)
        write_run_folder(self, "city", box(12, 12, 20, 22, 15))
        transmitters = TRANSMITTERS[:2]
        transmitter_file(self, transmitters)
        # Results of untagged runs stay where they are: one in place, one still aside from a tagged
        # job that was killed (it is put back).
        first, second = (f"[{x:g}, {y:g}, {z:g}].txt" for x, y, z in transmitters)
        self.write(f"tmp/city/coverage/{first}", "untagged coverage\n")
        self.write(f"rays/{first}", "untagged dump\n")
        self.write(f"tmp/city/coverage/.{second}.kept-aside", "coverage kept aside\n")
        results = {}
        for rays in (200, 400):
            args = run_arguments("city", GRID, ("0", "0", "0"), rays=rays, generations=5, save_rays=1)
            done = run_tool("run_batch", ["--launcher", support.LAUNCHER, "--tag", f"rays{rays}", "transmitters.txt"]
                            + args, self.dir)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertIn("2 of 2 transmitters finished", done.stdout)
            self.assertTrue(os.path.isfile(self.path(f"tmp/city/batch-rays{rays}/joblog")))
        for rays in (200, 400):
            for x, y, z in transmitters:
                name = f"[{x:g}, {y:g}, {z:g}]"
                coverage = f"tmp/city/coverage/rays{rays}/{name}.txt"
                dump = f"rays/rays{rays}/{name}.txt"
                record = json.loads(self.read(f"tmp/city/coverage/rays{rays}/{name}.json"))
                self.assertEqual((record["arguments"][15], record["tag"], record["exit_status"]),
                                 (str(rays), f"rays{rays}", 0))
                self.assertEqual((record["coverage_file"], record["ray_dump"]), (coverage, dump))
                results[coverage], results[dump] = self.read(coverage), self.read(dump)
        self.assertEqual((self.read(f"tmp/city/coverage/{first}"), self.read(f"rays/{first}"),
                          self.read(f"tmp/city/coverage/{second}")),
                         ("untagged coverage\n", "untagged dump\n", "coverage kept aside\n"))
        self.assertEqual(sorted(n for n in os.listdir(self.path("tmp/city/coverage")) if "." in n[1:]),
                         sorted([first, second]))
        self.assertEqual(sorted(os.listdir(self.path("rays"))), sorted([first, "rays200", "rays400"]))
        self.assertNotEqual(results["tmp/city/coverage/rays200/[10, 10, 20].txt"],
                            results["tmp/city/coverage/rays400/[10, 10, 20].txt"])
        for rays in (200, 400):
            for x, y, z in transmitters:
                run_launcher(run_arguments("city", GRID, (x, y, z), rays=rays, generations=5, save_rays=1), self.dir)
                name = f"[{x:g}, {y:g}, {z:g}].txt"
                self.assertEqual(self.read(f"tmp/city/coverage/{name}"), results[f"tmp/city/coverage/rays{rays}/{name}"])
                self.assertEqual(self.read(f"rays/{name}"), results[f"rays/rays{rays}/{name}"])

    def test_partial_runs_are_listed(self):
        """A budget of -1 s ends the propagation before the first ray, whatever the clock."""
        support.needs_launcher(self)
        write_run_folder(self, "city", box(12, 12, 20, 22, 15))
        transmitter_file(self, TRANSMITTERS[:1])
        args = run_arguments("city", GRID, ("0", "0", "0"), rays=300, generations=5)
        args[27] = "-1"
        done = run_tool("run_batch", ["--launcher", support.LAUNCHER, "transmitters.txt"] + args, self.dir)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("the results are partial", self.read("tmp/city/batch/output/2.txt"))
        self.assertRegex(done.stdout, r"partial: transmitter 10 10 20 \(transmitters.txt line 2\): time budget of -1 s "
                         r"spent: \d+ of \d+ rays not traced, the results are partial")
        self.assertTrue(json.loads(self.read("tmp/city/coverage/[10, 10, 20].json"))["partial"])


class SceneCheckTest(FolderTest):
    """--check with the project's own scene check: a transmitter inside a building stops the batch."""

    def test_transmitter_inside_a_building_is_refused(self):
        support.needs_launcher(self)
        ground = [support.geometry.closed_outline([(0.0, 0.0, 0.0), (40.0, 0.0, 0.0), (40.0, 40.0, 0.0),
                                                   (0.0, 40.0, 0.0)])]
        write_run_folder(self, "city", box(12, 12, 20, 22, 15), ground)
        args = run_arguments("city", GRID, ("0", "0", "0"), rays=300, generations=5)
        transmitter_file(self, [(30, 5, 8), (15, 15, 5)])
        done = run_tool("run_batch", ["--launcher", support.LAUNCHER, "--check", "transmitters.txt"] + args, self.dir)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("transmitter 15 15 5 (transmitters.txt line 3): meaningless", done.stdout)
        self.assertFalse(os.path.exists(self.path("tmp/city/coverage/[30, 5, 8].txt")))
        transmitter_file(self, [(30, 5, 8)])
        done = run_tool("run_batch", ["--launcher", support.LAUNCHER, "--check", "transmitters.txt"] + args, self.dir)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertTrue(os.path.isfile(self.path("tmp/city/coverage/[30, 5, 8].txt")))


class FailureTest(FakeLauncherTest):
    def test_failed_and_partial_transmitters_are_listed_and_failed_ones_rerun_alone(self):
        write_run_folder(self, "run", [])
        transmitter_file(self, [(1, 0, 5), (2, 0, 5), (3, 0, 5)])
        self.write("broken", "")
        args = run_arguments("run", GRID)
        done = self.batch(["transmitters.txt"] + args)
        self.assertEqual(done.returncode, 1)
        self.assertIn("2 of 3 transmitters finished", done.stdout)
        self.assertIn("failed: transmitter 2 0 5 (transmitters.txt line 3): exit status 3", done.stdout)
        self.assertIn("partial: transmitter 3 0 5 (transmitters.txt line 4): time budget of -1 s spent: 90 of 98 rays "
                      "not traced, the results are partial", done.stdout)
        self.assertEqual(sorted(c["argv"][12] for c in self.calls()), ["1", "2", "3"])
        records = {x: json.loads(self.read(f"tmp/run/coverage/[{x}, 0, 5].json")) for x in (1, 2, 3)}
        self.assertEqual([(records[x]["exit_status"], records[x]["partial"]) for x in (1, 2, 3)],
                         [(0, False), (3, False), (0, True)])

        os.unlink(self.path("broken"))
        done = self.batch(["transmitters.txt"] + args)
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertEqual([c["argv"][12] for c in self.calls()[3:]], ["2"])
        self.assertEqual(json.loads(self.read("tmp/run/coverage/[2, 0, 5].json"))["exit_status"], 0)

    def test_scene_check_refuses_the_batch_before_anything_runs(self):
        check = self.write("fake_check", FAKE_CHECK)
        write_run_folder(self, "run", [])
        args = run_arguments("run", GRID)
        transmitter_file(self, [(1, 0, 5), (2, 0, -5), (3, 0, 5)])
        done = self.batch(["--check", "--check-scene", check, "transmitters.txt"] + args)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("check_scene: transmitter 2 0 -5 (transmitters.txt line 3): meaningless\n"
                      "  transmitter below the ground", done.stdout)
        self.assertIn("1 of 3 runs refused by check_scene; nothing was started", done.stderr)
        self.assertEqual(sorted(self.read("checks.txt").splitlines()), ["1 0 5", "2 0 -5", "3 0 5"])
        self.assertEqual(self.calls(), [])

        transmitter_file(self, [(1, 0, 5), (3, 0, 5)])
        done = self.batch(["--check", "--check-scene", check, "transmitters.txt"] + args)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("receivers inside buildings: 3 of 100\ncheck_scene: 2 runs checked, none meaningless",
                      done.stdout)
        self.assertEqual(len(self.calls()), 2)

    def test_arguments_reach_the_run_unchanged(self):
        folder = "tmp/it's $(touch INJECTED) \"run\"/"
        os.makedirs(self.path(folder + "coverage"))
        transmitter_file(self, [(1.5, -2, 3e1)])
        args = run_arguments("x", "2 0 0 1 1 1.5 0.5 0.5")
        args[0] = folder + "buildings; touch INJECTED.txt"
        for name in [args[0]] + args[1:4]:
            self.write(name, "")
        args[7:12] = ["", "`touch INJECTED`", "a b", "'", "\\"]
        done = self.batch(["--jobs", "1", "transmitters.txt"] + args)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        expected = list(args)
        expected[12:15] = ["1.5", "-2", "30.0"]
        (call,) = self.calls()
        self.assertEqual(call, {"argv": expected, "threads": threads_per_run(1)})
        self.assertFalse(any("INJECTED" in name for name in os.listdir(self.dir)))
        record = json.loads(self.read(folder + "coverage/[1.5, -2, 30].json"))
        self.assertEqual(record["arguments"], expected)


class CommandLineTest(FakeLauncherTest):
    def test_bad_input_is_refused_before_anything_runs(self):
        write_run_folder(self, "run", [])
        self.write("bad.txt", "1 2 3\n4 5 6; touch INJECTED\n")
        self.write("short.txt", "1 2\n")
        self.write("empty.txt", "# nothing\n")
        # Equal in six significant digits: one coverage file name for all three.
        self.write("clash.txt", "1 2 3\n5 5 5\n1.0000001 2 3\n# 1 2 3\n1.000000049 2.0 3e0\n")
        transmitter_file(self, [(1, 2, 3)])
        args = run_arguments("run", GRID)
        cases = [
            (["bad.txt"] + args, 1, "bad.txt line 2: expected three numbers"),
            (["short.txt"] + args, 1, "short.txt line 1"),
            (["empty.txt"] + args, 1, "holds no transmitter"),
            (["clash.txt"] + args, 1, "clash.txt: transmitters that share a coverage file name (the file names hold "
             "six significant digits of each coordinate): lines 1, 3, 5 all give [1, 2, 3]"),
            (["--tag", "../up", "transmitters.txt"] + args, 2, "--tag '../up'"),
            (["missing.txt"] + args, 1, "cannot read transmitter file missing.txt"),
            (["transmitters.txt"] + args[:27], 2, "expected the 28 arguments"),
            (["transmitters.txt", "elsewhere/here.txt"] + args[1:], 1, "below a folder named tmp"),
            (["transmitters.txt", "tmp/other/b.txt"] + args[1:], 1, "coverage folder"),
            # A file every run reads, named once before any run starts.
            (["transmitters.txt"] + args[:5] + ["4", "absent.txt"] + args[7:], 1,
             "the receiver file absent.txt (argument 7) cannot be read: No such file or directory; no run was started"),
            (["transmitters.txt"] + args[:2] + ["tmp/run/none.txt"] + args[3:], 1,
             "the building edge file tmp/run/none.txt (argument 3) cannot be read"),
            (["transmitters.txt"] + args[:4] + ["nowhere/"] + args[5:23] + ["1"] + args[24:], 1,
             "the ray folder nowhere (argument 5) does not exist"),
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
        self.assertTrue(lines[1].startswith(f"env OMP_NUM_THREADS={threads_per_run(3)} {self.launcher} "
                                            "tmp/run/buildings.txt"), lines[1])
        self.assertIn(f"'{GRID}' receivers.txt - - - - - 4 5 6 400 ", lines[1])

        done = self.batch(["--slurm", "--dry-run", "transmitters.txt"] + args)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("sbatch --parsable --array=1-3 ", done.stdout)
        self.assertIn('lines=(2 3 4)\nexec ./job ', done.stdout)
        self.assertIn(f"{self.launcher} tmp/run/buildings.txt", done.stdout)
        self.assertIn(f"\'{GRID}\' receivers.txt - - - - - 7 8 9 400 ", done.stdout)
        self.assertEqual(self.calls(), [])
        self.assertFalse(os.path.exists(self.path("tmp/run/batch")), "a dry run writes nothing")


class HostileNameTest(FakeLauncherTest):
    """Folder names reach GNU Parallel and Slurm as data only: nothing in them is evaluated."""

    def test_folder_names_are_not_evaluated(self):
        hostile = 'r{=system("touch","PWNED")=}'
        cases = [(hostile, []), ("run{1}", []), ("plain", ["--batch-dir", f"batch {hostile} {{1}} {{}}"])]
        for run, options in cases:
            with self.subTest(run=run, options=options):
                write_run_folder(self, run, [])
                transmitter_file(self, [(1, 0, 5), (4, 0, 5)])
                args = run_arguments(run, GRID)
                done = self.batch(options + ["--slurm", "--dry-run", "transmitters.txt"] + args)
                self.assertEqual(done.returncode, 0, done.stderr)
                script = done.stdout.split("\n#!/bin/bash\n")[1].split("# the tasks run:")[0]
                self.assertNotIn(run if not options else "batch ", script)
                done = self.batch(options + ["transmitters.txt"] + args)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertIn("2 of 2 transmitters finished", done.stdout)
                self.assertTrue(os.path.isfile(self.path(f"tmp/{run}/coverage/[4, 0, 5].json")))
                batch_dir = self.path(options[1]) if options else self.path(f"tmp/{run}/batch")
                self.assertEqual(sorted(os.listdir(os.path.join(batch_dir, "output"))), ["2.txt", "3.txt"])
                self.assertEqual([os.path.join(top, "PWNED") for top, _, files in os.walk(self.dir) if "PWNED" in files],
                                 [])


class ResumeTest(FakeLauncherTest):
    def test_an_appended_line_runs_alone(self):
        write_run_folder(self, "run", [])
        transmitter_file(self, [(1, 0, 5), (4, 0, 5)])
        args = run_arguments("run", GRID)
        done = self.batch(["transmitters.txt"] + args)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(len(self.calls()), 2)

        with open(self.path("transmitters.txt"), "a") as stream:
            stream.write("\n7 0 5\n")
        done = self.batch(["--dry-run", "transmitters.txt"] + args)
        self.assertEqual(done.returncode, 0, done.stderr)
        (line,) = done.stdout.splitlines()
        self.assertIn(" - - - - - 7 0 5 400 ", line)
        self.assertIn("2 of 3 transmitters skipped", done.stderr)

        env = dict(self.env, OMP_NUM_THREADS="3")
        done = run_tool("run_batch", ["--launcher", self.launcher, "transmitters.txt"] + args, self.dir, env=env)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("3 of 3 transmitters finished (2 of them in an earlier run of this batch)", done.stdout)
        self.assertEqual([(c["argv"][12], c["threads"]) for c in self.calls()[2:]], [("7", "3")])
        self.assertEqual(json.loads(self.read("tmp/run/coverage/[7, 0, 5].json"))["transmitter_line"], 5)
        self.assertEqual(sorted(os.listdir(self.path("tmp/run/batch/output"))), ["2.txt", "3.txt", "5.txt"])

        # A removed result, or another command, runs again.
        os.unlink(self.path("tmp/run/coverage/[1, 0, 5].txt"))
        done = self.batch(["transmitters.txt"] + args)
        self.assertEqual([c["argv"][12] for c in self.calls()[3:]], ["1"])
        args[15] = "800"
        done = self.batch(["transmitters.txt"] + args)
        self.assertEqual(sorted(c["argv"][12] for c in self.calls()[4:]), ["1", "4", "7"])

    def test_a_message_all_runs_share_is_shown_once(self):
        write_run_folder(self, "run", [])
        transmitter_file(self, [(1, 0, 5), (4, 0, 5), (7, 0, 5)])
        self.write("bad-argument", "")
        done = self.batch(["transmitters.txt"] + run_arguments("run", GRID))
        self.assertEqual(done.returncode, 1)
        failures = [line for line in done.stdout.splitlines() if line.startswith("failed")]
        self.assertEqual(failures, ["failed: 3 transmitters (transmitters.txt lines 2, 3, 4), each with exit status 1 "
                                    "and the same message: cannot open receivers.txt: No such file or directory "
                                    "(see tmp/run/batch/output/2.txt and the others in tmp/run/batch/output)"])


# Stands in for the physical engine's program: checks that it is asked for a map of the scene with the
# configuration, writes the map file it is given, and records its arguments.
FAKE_CHANNEL = """#!/usr/bin/python3
import json, os, sys
args = sys.argv[1:]
with open(os.path.join(os.environ["CALLS_DIR"], "channel.jsonl"), "a") as log:
    log.write(json.dumps({"argv": args, "threads": os.environ.get("OMP_NUM_THREADS")}) + "\\n")
if args[:5] != ["map", "--scene", "tmp/city", "--config", "run.toml"] or args[5] != "-o":
    print("channel: error: unexpected arguments", args)
    sys.exit(2)
sets = args[7:]
if sets[0::2] != ["--set"] * (len(sets) // 2) or not sets[1].startswith("tx_position=["):
    print("channel: error: unexpected settings", sets)
    sys.exit(2)
with open(args[6], "w") as stream:
    stream.write("map " + " ".join(sets[1::2]) + "\\n")
"""


class MapBatchTest(FolderTest):
    def setUp(self):
        super().setUp()
        self.channel = self.write("fake_channel", FAKE_CHANNEL)
        os.chmod(self.channel, 0o755)
        self.env = dict(os.environ, CALLS_DIR=self.dir)
        os.makedirs(self.path("tmp/city"))
        self.write("run.toml", "frequency = 3.5e9\n")

    def batch(self, args):
        return run_tool("run_batch", ["--map", "--channel", self.channel, "--scene", "tmp/city", "--config",
                                      "run.toml"] + args, self.dir, env=self.env)

    def calls(self):
        if not os.path.exists(self.path("channel.jsonl")):
            return []
        return [json.loads(line) for line in self.read("channel.jsonl").splitlines()]

    def test_one_map_per_line_with_its_settings(self):
        self.write("sites.txt", "# x y z power antenna azimuth tilt polarization\n"
                                "10 20 .5\n"
                                "40 50 25 43 tr38901 120 -6 +45\n"
                                "70 80 15.5 30 half_wave_dipole\n")
        done = self.batch(["sites.txt"])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("3 of 3 transmitters finished", done.stdout)
        self.assertEqual(self.read("tmp/city/maps/line-2.h5"), "map tx_position=[10.0, 20.0, 0.5]\n")
        self.assertEqual(self.read("tmp/city/maps/line-3.h5"),
                         'map tx_position=[40.0, 50.0, 25.0] tx_power_dbm=43.0 tx_antenna="tr38901" '
                         'tx_orientation=[120.0, -6.0] tx_polarization="+45"\n')
        self.assertEqual(self.read("tmp/city/maps/line-4.h5"),
                         'map tx_position=[70.0, 80.0, 15.5] tx_power_dbm=30.0 tx_antenna="half_wave_dipole"\n')
        record = json.loads(self.read("tmp/city/maps/line-3.json"))
        self.assertEqual((record["exit_status"], record["map_file"], record["transmitter_line"]),
                         (0, "tmp/city/maps/line-3.h5", 3))
        self.assertEqual({c["threads"] for c in self.calls()}, {threads_per_run(3)})

        # A rerun runs nothing; a changed configuration runs every line again, under a tag apart.
        done = self.batch(["sites.txt"])
        self.assertEqual((done.returncode, len(self.calls())), (0, 3), done.stdout + done.stderr)
        self.write("run.toml", "frequency = 28e9\n")
        done = self.batch(["--tag", "mmwave", "sites.txt"])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(sorted(os.listdir(self.path("tmp/city/maps/mmwave"))),
                         ["line-2.h5", "line-2.json", "line-3.h5", "line-3.json", "line-4.h5", "line-4.json"])

    def test_bad_lines_and_options_are_refused(self):
        self.write("six.txt", "1 2 3 40 iso 90\n")
        self.write("name.txt", '1 2 3 40 "x",tx_power_dbm=99\n')
        self.write("sites.txt", "1 2 3\n")
        cases = [(["six.txt"], 1, "six.txt line 1: expected 'x y z [power_dbm"),
                 (["name.txt"], 1, "is not a name"),
                 (["sites.txt", "extra"], 2, "--map takes no run arguments"),
                 (["--check", "sites.txt"], 2, "--check belongs to runs of the simulator")]
        for arguments, status, message in cases:
            with self.subTest(arguments=arguments):
                done = self.batch(arguments)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(message, done.stderr)
        self.assertEqual(self.calls(), [])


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
            self.assertEqual(json.loads(self.read(name[:-4] + ".json"))["exit_status"], 0, name)
            os.unlink(self.path(name))
            run_launcher(run_arguments("city", GRID, transmitter, rays=300, generations=5), self.dir)
            self.assertEqual(self.read(name), array[name], name)

    def test_hostile_folder_names_are_data_in_the_job_array(self):
        run = 'r{=system("touch","PWNED")=} $(touch PWNED) {1}'
        write_run_folder(self, run, box(12, 12, 20, 22, 15))
        transmitter_file(self, TRANSMITTERS[:2])
        args = run_arguments(run, GRID, ("0", "0", "0"), rays=300, generations=5)
        done = subprocess.run([support.PYTHON, support.tool("run_batch"), "--slurm", "--wait", "--launcher",
                               support.LAUNCHER, "transmitters.txt"] + args, cwd=self.dir, env=self.cluster.env(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=180)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("2 of 2 transmitters finished", done.stdout)
        self.assertTrue(os.path.isfile(self.path(f"tmp/{run}/coverage/[10, 10, 20].txt")))
        self.assertEqual([top for top, _, files in os.walk(self.dir) if "PWNED" in files], [])


if __name__ == "__main__":
    unittest.main()
