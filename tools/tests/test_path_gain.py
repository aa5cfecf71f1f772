"""The path gain G = v * lambda^2 / (4 pi^2 r^2) of a real run in an empty scene against the
free-space (lambda / (4 pi d))^2, at several distances and elevations: the ratio is the launch fan's
known bias towards the poles, 2 / (pi cos(elevation)), to within the tolerance below."""

import math
import unittest

import numpy

import support
from support import FolderTest, run_arguments, run_launcher, write_run_folder

from launcher_tools import coveragemaps, results

RAYS = 1_000_000
CAPTURE = 2.0
WAVELENGTH = 0.125
TRANSMITTER = (500.0, 500.0, 500.0)
# With a million rays the fan is 0.0031 rad apart; a capture disc of radius 2 at 100 holds about
# 60 rays at the horizon, where counting whole rays makes the largest error (2.6 % measured).
TOLERANCE = 0.05


def receiver(distance, elevation, azimuth=37.0):
    e, a = math.radians(elevation), math.radians(azimuth)
    return (TRANSMITTER[0] + distance * math.cos(e) * math.cos(a), TRANSMITTER[1] + distance * math.cos(e) * math.sin(a),
            TRANSMITTER[2] + distance * math.sin(e))


class FreeSpaceTest(FolderTest):
    def test_empty_scene_gives_free_space_times_the_fan_bias(self):
        support.needs_launcher(self)
        write_run_folder(self, "free", [])
        cases = [(d, e) for d in (20.0, 50.0, 100.0) for e in (-30.0, 0.0, 30.0, 60.0)]
        self.write("receivers.txt", "".join("%r %r %r\n" % receiver(d, e) for d, e in cases))
        arguments = run_arguments("free", "4", TRANSMITTER, rays=RAYS, generations=1, receiver_file="receivers.txt")
        arguments[17], arguments[20] = repr(CAPTURE), repr(WAVELENGTH)
        run_launcher(arguments, self.dir)
        (values,) = results.read_coverage(self.path("tmp/free/coverage/[500, 500, 500].txt"))
        gains = coveragemaps.path_gain(numpy.array(values), WAVELENGTH, CAPTURE)
        for (distance, elevation), gain in zip(cases, gains):
            with self.subTest(distance=distance, elevation=elevation):
                free_space = (WAVELENGTH / (4 * math.pi * distance)) ** 2
                bias = coveragemaps.fan_bias(RAYS, elevation)
                self.assertAlmostEqual(bias, 2 / (math.pi * math.cos(math.radians(elevation))), delta=0.002)
                self.assertLess(abs(gain / free_space / bias - 1), TOLERANCE,
                                f"G = {gain:.4g}, free space {free_space:.4g}, expected bias {bias:.4f}")

    def test_fan_spacing_times_distance_against_the_capture_distance(self):
        """The rules of the README's settings section, measured: the fan's rays are spacing * d apart
        at distance d. On a row of the fan (the transmitter's height) a receiver always has a ray
        within r while spacing * d < 2 r; between two rows (half a spacing higher) only while
        spacing * d < sqrt(2) r. With about 30 rays in the capture disc (spacing * d = 0.32 r) the
        gain is within 0.5 dB of free space times the bias."""
        support.needs_launcher(self)
        rays, capture = 10_000, 2.5
        spacing = coveragemaps.fan_spacing(rays)
        on_row, between_rows, off_rows = 0.0, math.degrees(spacing / 2), 20.0
        azimuths = [k + 0.5 for k in range(360)]  # degrees
        distances = (18.0, 75.0, 100.0, 130.0)  # spacing * d / r: 0.32, 1.35, 1.80, 2.33
        cases = [(d, e, a) for d in distances for e in (on_row, between_rows, off_rows) for a in azimuths]
        write_run_folder(self, "free", [])
        self.write("receivers.txt", "".join("%r %r %r\n" % receiver(d, e, a) for d, e, a in cases))
        arguments = run_arguments("free", "4", TRANSMITTER, rays=rays, generations=1, receiver_file="receivers.txt")
        arguments[17], arguments[20] = repr(capture), repr(WAVELENGTH)
        run_launcher(arguments, self.dir)
        (values,) = results.read_coverage(self.path("tmp/free/coverage/[500, 500, 500].txt"))
        by_case = {}
        for (distance, elevation, _), value in zip(cases, values):
            by_case.setdefault((distance, elevation), []).append(value)
        for (distance, elevation), found in by_case.items():
            ratio = spacing * distance / capture
            holes = sum(1 for v in found if v == 0)
            with self.subTest(distance=distance, elevation=elevation, spacing_times_d_over_r=round(ratio, 2)):
                if ratio < math.sqrt(2) or (elevation == on_row and ratio < 2):
                    self.assertEqual(holes, 0)
                elif elevation != off_rows:
                    self.assertGreater(holes, 0)
                if distance == 18.0:
                    free_space = (WAVELENGTH / (4 * math.pi * distance)) ** 2 * coveragemaps.fan_bias(rays, elevation)
                    gains = coveragemaps.path_gain(numpy.array(found), WAVELENGTH, capture) / free_space
                    self.assertLess(float(numpy.abs(10 * numpy.log10(gains)).max()), 0.5)

    def test_formula(self):
        """v = r^2 / (4 d^2), what an isotropic fan gives, is the free-space gain."""
        for d, r, wavelength in ((10.0, 1.0, 0.125), (250.0, 2.5, 0.3), (1.0, 0.01, 1.0)):
            with self.subTest(d=d, r=r):
                gain = coveragemaps.path_gain(numpy.array([r * r / (4 * d * d)]), wavelength, r)[0]
                self.assertAlmostEqual(gain / (wavelength / (4 * math.pi * d)) ** 2, 1.0, places=12)


if __name__ == "__main__":
    unittest.main()
