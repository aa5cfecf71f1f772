"""The shared pieces of the tools: the decimal pattern and atof as the simulator's readers take
numbers, files written whole or not at all, vertex repeats dropped once for every reader."""

import errno
import os
import resource
import signal
import stat
import subprocess
import unittest

from support import PYTHON, TOOLS, FolderTest

from launcher_tools import geometry, textnumbers, wholefile


class NumberTest(unittest.TestCase):
    def test_atof_takes_the_numeric_prefix(self):
        cases = [("1.5", 1.5), ("  -2e3x", -2000.0), (".5", 0.5), ("5.", 5.0), ("1e", 1.0), ("e5", 0.0),
                 ("", 0.0), ("+7", 7.0), ("inf", float("inf")), ("12,5", 12.0), ("\t3", 3.0), ("0x10", 0.0)]
        for text, value in cases:
            with self.subTest(text=text):
                self.assertEqual(textnumbers.atof(text), value)

    def test_whole_decimal(self):
        cases = [("1", True), ("-1.5e-3", True), (".5", True), ("5.", True), ("1e", False), ("1 ", False),
                 ("", False), ("-", False), ("1;2", False), ("nan", False)]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(textnumbers.is_decimal(text), expected)


class WholeFileTest(FolderTest):
    def test_written_whole_or_not_at_all(self):
        target = self.write("out.txt", "old\n")
        wholefile.write_text_whole(target, "new\n")
        self.assertEqual(self.read("out.txt"), "new\n")
        with self.assertRaises(RuntimeError):
            with wholefile.whole_file(target) as temporary:
                self.assertTrue(temporary.endswith(".txt"))  # formats chosen by extension still work
                with open(temporary, "w") as stream:
                    stream.write("half")
                raise RuntimeError("failed while writing")
        self.assertEqual(self.read("out.txt"), "new\n")
        self.assertEqual(os.listdir(self.dir), ["out.txt"])


def small_files():
    """Files of at most 4 KiB, a write beyond failing with EFBIG rather than a signal."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))


def full_device(test):
    """A device node of the test's own that behaves as a full disk, or None where nodes cannot be made."""
    path = os.path.join(test.dir, "full")
    try:
        os.mknod(path, 0o600 | stat.S_IFCHR, os.makedev(1, 7))
        with open(path, "w") as stream:
            stream.write("x")
    except OSError as error:
        if error.errno == errno.ENOSPC:
            return path
        return None
    return None


class FailureMessageTest(FolderTest):
    """A failure the user can cause ends a tool with one message and status 1, never a traceback."""

    def test_one_message_for_each_failure(self):
        program = self.write("tool.py", (
            "import json, sys\n"
            f"sys.path.insert(0, {TOOLS!r})\n"
            "from launcher_tools.errors import run_main\n"
            "def main(argv):\n"
            "    if argv[0] == 'nested': json.loads('[' * 100000)\n"
            "    if argv[0] == 'full':\n"
            "        from launcher_tools.wholefile import write_text_whole\n"
            "        write_text_whole(argv[1], 'x' * 100000)\n"
            "    if argv[0] == 'missing': open(argv[1])\n"
            "    print('written')\n"
            "run_main(main)\n"))
        cases = [(["nested"], None, "nested too deeply"),
                 (["missing", self.path("absent/file")], None, "absent/file: No such file or directory"),
                 # A file the tool writes that cannot grow (a file size limit; a full disk alike).
                 (["full", self.path("out.txt")], None, "out.txt: File too large")]
        full = full_device(self)
        if full:
            # A disk that fills up under the tool's standard output.
            stdout_full = open(full, "w")
            self.addCleanup(stdout_full.close)
            cases.append((["print"], stdout_full, "No space left on device"))
        for arguments, stdout, message in cases:
            with self.subTest(arguments=arguments):
                done = subprocess.run([PYTHON, program] + arguments, stdout=stdout or subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True, timeout=60, preexec_fn=small_files)
                self.assertEqual(done.returncode, 1)
                self.assertNotIn("Traceback", done.stderr)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertIn(message, done.stderr)


class RepeatTest(unittest.TestCase):
    def test_without_repeats(self):
        a, b, c = (0, 0, 0), (1, 0, 0), (1, 1, 0)
        cases = [([a, b, c, a], [a, b, c]), ([a, a, b, b, c], [a, b, c]), ([a, b, c], [a, b, c]), ([a, a], [a]),
                 ([], [])]
        for points, expected in cases:
            with self.subTest(points=points):
                self.assertEqual(geometry.without_repeats(points), expected)


if __name__ == "__main__":
    unittest.main()
