"""The shared pieces of the tools: the decimal pattern and atof as the simulator's readers take
numbers, files written whole or not at all, vertex repeats dropped once for every reader."""

import os
import unittest

from support import FolderTest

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
