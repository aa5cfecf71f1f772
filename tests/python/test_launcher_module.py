"""The Python module's behaviour towards its callers: threads, failures, Ctrl-C, optional edges."""
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import numpy as np

import launcher

BUILDINGS = "0 -5 -5 0 5 -5 0 5 5 0 -5 5 0 -5 -5\n"
TERRAIN = "-50 -50 0 50 -50 0 50 50 0 -50 50 0 -50 -50 0\n"
EDGE = "0 -5 -5 0 5 -5 1 0 0 0 0 1\n"


class Scene:
    """A small scene in a folder of its own."""

    def __init__(self, folder):
        self.folder = pathlib.Path(folder)
        for name, text in {"b.txt": BUILDINGS, "t.txt": TERRAIN, "be.txt": EDGE, "te.txt": ""}.items():
            (self.folder / name).write_text(text)

    def args(self, **changes):
        args = dict(buildings=str(self.folder / "b.txt"), terrain=str(self.folder / "t.txt"),
                    buildings_edges=str(self.folder / "be.txt"), terrain_edges=str(self.folder / "te.txt"),
                    receivers="2 -4 -4 4 4 1.5 1 1", transmitter=[10, 0, 10], rays=3000, generations=5,
                    diffraction_threshold=2, scattering_part=0.3)
        args.update(changes)
        return args


class ModuleTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.scene = Scene(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_threaded_runs_give_the_sequential_results(self):
        # Runs that differ in their parameters and their random draws, each alone first
        cases = [self.scene.args(rays=r, scattering_part=p) for r in (2000, 3000) for p in (0.2, 0.6)]
        alone = [launcher.run(**case).values for case in cases]
        results = {}

        def work(k):
            results[k] = launcher.run(**cases[k % len(cases)]).values

        threads = [threading.Thread(target=work, args=(k,)) for k in range(12)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for k in range(12):
            np.testing.assert_array_equal(results[k], alone[k % len(cases)], err_msg=f"run {k}")

    def test_threads_writing_one_paths_file_leave_a_whole_one(self):
        target = pathlib.Path(self.tmp.name) / "paths.h5"
        errors = []

        def work():
            try:
                launcher.run(**self.scene.args(paths_file=str(target)))
            except Exception as error:  # noqa: BLE001 - any failure is the finding
                errors.append(error)

        threads = [threading.Thread(target=work) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assertEqual(target.read_bytes()[:8], b"\x89HDF\r\n\x1a\n")
        self.assertEqual(sorted(p.name for p in target.parent.iterdir() if ".tmp." in p.name), [])

    def test_failures_raise_and_the_interpreter_goes_on(self):
        folder = pathlib.Path(self.tmp.name)
        (folder / "short_edges.txt").write_text("1 2 3 4 5\n")
        (folder / "a_folder").mkdir()
        cases = [
            ("folder as building file", dict(buildings=str(folder / "a_folder")), FileNotFoundError, "a_folder"),
            ("missing terrain file", dict(terrain=str(folder / "none.txt")), FileNotFoundError, "none.txt"),
            ("edge line of 5 values", dict(terrain_edges=str(folder / "short_edges.txt")), ValueError,
             "holds 5 values"),
            ("NUL in a path", dict(buildings=str(folder / "b.txt") + "\0.bak"), ValueError, "NUL"),
            ("huge grid", dict(receivers="2 0 0 1e7 1e7 1.5 0.001 0.001"), MemoryError, "receiver grid"),
            ("huge fan", dict(rays=2_000_000_000), MemoryError, "initial fan"),
            ("paths file is an input", dict(paths_file=str(folder / "t.txt")), ValueError, "input file"),
        ]
        for name, changes, error, text in cases:
            with self.subTest(name):
                with self.assertRaises(error) as caught:
                    launcher.run(**self.scene.args(**changes))
                self.assertIn(text, str(caught.exception))
        self.assertEqual((folder / "t.txt").read_text(), TERRAIN)
        # and a good run afterwards
        self.assertEqual(len(launcher.run(**self.scene.args()).values), 81)

    def test_edge_files_may_be_left_out(self):
        with_none = launcher.run(**self.scene.args(buildings_edges=None, terrain_edges=None))
        args = self.scene.args()
        del args["buildings_edges"], args["terrain_edges"]
        left_out = launcher.run(**args)
        empty = pathlib.Path(self.tmp.name) / "empty.txt"
        empty.write_text("")
        with_empty = launcher.run(**self.scene.args(buildings_edges=str(empty), terrain_edges=str(empty)))
        np.testing.assert_array_equal(with_none.values, with_empty.values)
        np.testing.assert_array_equal(left_out.values, with_empty.values)

    def test_ctrl_c_stops_the_run_and_commits_nothing(self):
        target = pathlib.Path(self.tmp.name) / "paths.h5"
        script = (
            "import sys, time, launcher\n"
            f"args = {self.scene.args(rays=3_000_000, generations=50, timeout=600, paths_file=str(target))!r}\n"
            "try:\n"
            "    launcher.run(**args)\n"
            "    print('finished')\n"
            "except KeyboardInterrupt:\n"
            "    print('interrupted', time.monotonic(), flush=True)\n")
        env = dict(os.environ, PYTHONPATH=os.environ.get("PYTHONPATH", ""))
        child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True, env=env)
        # Interrupted once the paths file is being written, that is once the run is under way
        deadline = time.monotonic() + 60
        while not any(".tmp." in p.name for p in target.parent.iterdir()) and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.5)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=120)
        self.assertTrue(out.startswith("interrupted"), out)
        # Well within the seconds the whole run takes; the bound is loose for a busy machine
        self.assertLess(float(out.split()[1]) - sent, 5.0)
        self.assertFalse(target.exists())
        self.assertEqual([p.name for p in target.parent.iterdir() if ".tmp." in p.name], [])


if __name__ == "__main__":
    unittest.main()
