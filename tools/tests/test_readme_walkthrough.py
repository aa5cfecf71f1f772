"""The README's walkthrough from a GeoJSON file to a coverage picture, run as written: the first
shell block under its heading, from a stand-in project folder (this project's tools, this build's
programs) with a temporary home folder; its map must be lit outside the buildings."""

import glob
import os
import re
import subprocess

import support
from support import FolderTest

README = os.path.join(support.ROOT, "README.md")
HEADING = "## From a GeoJSON file to a coverage picture"
# The receivers outside buildings that get a signal: 92.9 % with the walkthrough's settings, 30 %
# with a fan too sparse for its grid.
LIT_AT_LEAST = 0.90


def walkthrough():
    """The shell block under the walkthrough's heading, as the README gives it."""
    with open(README, encoding="utf-8") as stream:
        text = stream.read()
    if "\n" + HEADING + "\n" not in text:
        raise AssertionError(f"README.md has no heading {HEADING!r}")
    section = text.split("\n" + HEADING + "\n", 1)[1].split("\n## ", 1)[0]
    block = re.search(r"^```sh\n(.*?)^```$", section, re.S | re.M)
    if block is None:
        raise AssertionError(f"README.md has no sh code block under {HEADING!r}")
    return block.group(1)


class WalkthroughTest(FolderTest):
    def test_the_commands_as_written_give_a_picture_lit_outside_the_buildings(self):
        support.needs_launcher(self)
        commands = walkthrough()
        project, home = self.path("project"), self.path("home")
        os.makedirs(project)
        os.makedirs(home)
        os.symlink(support.TOOLS, os.path.join(project, "tools"))
        os.symlink(os.path.abspath(support.LAUNCHER_DIR), os.path.join(project, "build"))
        env = dict(os.environ, HOME=home, LAUNCHER_DIR=os.path.abspath(support.LAUNCHER_DIR))
        done = subprocess.run(["bash", "-e", "-c", commands], cwd=project, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=500)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

        study = os.path.join(home, "study")
        with open(os.path.join(study, "coverage.png"), "rb") as stream:
            self.assertEqual(stream.read(8), b"\x89PNG\r\n\x1a\n")
        run = re.search(r'build/launcher .*? rays/ "([^"]+)"', commands, re.S)
        self.assertIsNotNone(run, "the walkthrough has no run of build/launcher with a receiver grid")
        coverage = glob.glob(os.path.join(study, "tmp", "city", "coverage", "*.txt"))
        self.assertEqual(len(coverage), 1, coverage)
        share, outside = support.lit_share_outside_buildings(coverage[0], run.group(1),
                                                             os.path.join(study, "tmp", "city", "buildings.txt"))
        self.assertGreater(outside, 1000)
        self.assertGreaterEqual(share, LIT_AT_LEAST, f"{share:.1%} of {outside} receivers outside buildings lit")


if __name__ == "__main__":
    import unittest
    unittest.main()
