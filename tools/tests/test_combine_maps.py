"""combine_maps: best server, strongest power and SINR of two transmitters in a known geometry
against a hand calculation; the combined map drawn and exported; its refusals."""

import csv
import math
import os
import unittest

import numpy as np

import mapsupport
from support import FolderTest, run_tool

from launcher_tools import maps


class TwoTransmittersTest(FolderTest):
    """Transmitter 0 (30 dBm) at x = -100 and transmitter 1 (20 dBm) at x = 300, both at the cells'
    height 1.5 m, in free space at 2.4 GHz; cells at x = 0, 100, 200, 250 (y = 0) and a fifth at
    x = 400 that only transmitter 1 reaches, a sixth that neither does. 20 MHz, noise figure 7 dB."""

    XS = [0.0, 100.0, 200.0, 250.0, 400.0, 500.0]

    def setUp(self):
        super().setUp()
        for name, x, power in (("tx0.h5", -100.0, 30.0), ("tx1.h5", 300.0, 20.0)):
            gain = mapsupport.friis_db(np.abs(np.array(self.XS) - x), 2.4e9)[None]
            gain[0, 5] = -np.inf
            if name == "tx0.h5":
                gain[0, 4] = -np.inf
            rays = np.where(np.isfinite(gain), 64 if name == "tx0.h5" else 32, 0)
            error = np.where(np.isfinite(gain), 0.5 if name == "tx0.h5" else 0.9, np.nan)
            mapsupport.write_map(self.path(name), self.XS, [0.0], gain, rays=rays, std_error_db=error,
                                 tx_power_dbm=power, frequency=2.4e9, tx_position=[x, 0.0, 1.5])

    def combined(self, extra=()):
        done = run_tool("combine_maps", ["tx0.h5", "tx1.h5", "-o", "both.h5", "--bandwidth-hz", "20e6",
                                         "--noise-figure-db", "7"] + list(extra), self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done, maps.load(self.path("both.h5"))

    def test_against_the_hand_calculation(self):
        done, both = self.combined()
        self.assertIn("noise -93.99 dBm; cells served: 3, 2, none: 1", done.stdout)
        # By hand: lambda = c / 2.4 GHz = 0.12491 m; PG(d) = 20 log10(lambda / (4 pi d)): PG(100) = -80.0520,
        # PG(200) = -86.0726, PG(300) = -89.5944, PG(350) = -90.9334, PG(50) = -74.0314, PG(100) again at
        # x = 400 for transmitter 1. Noise -174 + 10 log10(2e7) + 7 = -93.9897 dBm.
        expected = [  # best server, strongest power (dBm), SINR (dB)
            (0, -50.0520, 19.5267),  # 30 - 80.0520 against 20 - 89.5944
            (0, -56.0726, 9.9930),   # equal distances: the 10 dB of transmit power, less the noise's share
            (0, -59.5944, 0.4558),   # nearer to transmitter 1, but transmitter 0 is still the stronger
            (1, -54.0314, 6.8998),   # 20 - 74.0314 against 30 - 90.9334
            (1, -60.0520, -60.0520 + 93.9897),  # transmitter 0 does not reach: the SINR is the SNR
        ]
        for cell, (server, power, sinr) in enumerate(expected):
            with self.subTest(cell=cell):
                self.assertEqual(both.best_server[0, cell], server)
                self.assertAlmostEqual(both.received_power_dbm[0, cell], power, delta=5e-4)
                self.assertAlmostEqual(both.sinr_db[0, cell], sinr, delta=5e-4)
                self.assertEqual(both.rays[0, cell], 64 if server == 0 else 32)
                self.assertEqual(both.std_error_db[0, cell], 0.5 if server == 0 else 0.9)
        self.assertEqual(both.best_server[0, 5], -1)
        self.assertTrue(math.isnan(both.sinr_db[0, 5]) and math.isnan(both.received_power_dbm[0, 5]))
        self.assertEqual(both.attribute("sources"), ["tx0.h5", "tx1.h5"])
        self.assertEqual(both.attribute("source_tx_position"), [[-100.0, 0.0, 1.5], [300.0, 0.0, 1.5]])
        self.assertAlmostEqual(both.number_attribute("noise_dbm"), -93.9897, delta=5e-5)
        # A transmit power given on the command line replaces the attribute: 30 dBm for transmitter 1
        # makes the equal-distance cell a tie (served by the first) with an SINR just below 0 dB.
        _, both = self.combined(["--tx-power-dbm", "-", "30"])
        self.assertEqual(both.best_server[0, 1], 0)
        self.assertAlmostEqual(both.sinr_db[0, 1], -10 * math.log10(1 + 10 ** ((-93.9897 + 56.0726) / 10)), delta=5e-4)

    def test_a_batch_folder_in_line_order(self):
        os.mkdir(self.path("maps"))
        for name, line in (("tx0.h5", 2), ("tx1.h5", 10)):  # line 10 after line 2, not before
            os.rename(self.path(name), self.path(f"maps/line-{line}.h5"))
        done = run_tool("combine_maps", ["maps", "-o", "maps/both.h5", "--bandwidth-hz", "20e6", "--noise-figure-db",
                                         "7"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        both = maps.load(self.path("maps/both.h5"))
        self.assertEqual(both.attribute("sources"), ["maps/line-2.h5", "maps/line-10.h5"])
        self.assertEqual(list(both.best_server[0]), [0, 0, 0, 1, 1, -1])
        # Again, with the combined map now in the folder: it is no input.
        done = run_tool("combine_maps", ["maps", "-o", "again.h5", "--bandwidth-hz", "20e6", "--noise-figure-db", "7"],
                        self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("2 transmitters", done.stdout)

    def test_the_combined_map_is_drawn_and_exported(self):
        self.combined()
        for quantity in ("best-server", "sinr", "power"):
            with self.subTest(quantity=quantity):
                done = run_tool("plot_coverage", ["both.h5", "--quantity", quantity, "-o", f"{quantity}.png",
                                                  "--dpi", "40"], self.dir)
                self.assertEqual(done.returncode, 0, done.stderr)
        done = run_tool("export_coverage", ["both.h5", "-o", "both.csv"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.path("both.csv"), newline="") as stream:
            rows = list(csv.reader(stream))
        self.assertEqual(rows[0], ["x", "y", "z", "received_power_dbm", "sinr_db", "best_server", "rays",
                                   "std_error_db"])
        self.assertEqual(rows[4][5], "1")
        self.assertEqual(rows[6][3:6], ["", "", ""])  # no transmitter reaches: no server either

    def test_refusals(self):
        mapsupport.write_map(self.path("other.h5"), [0.0, 10.0], [0.0], [[-60.0, -61.0]], tx_power_dbm=10.0)
        mapsupport.write_map(self.path("nopower.h5"), self.XS, [0.0], np.full((1, 6), -70.0))
        cases = [
            (["tx0.h5", "tx1.h5", "-o", "x.h5"], "the noise needs --bandwidth-hz and --noise-figure-db"),
            (["tx0.h5", "other.h5", "-o", "x.h5", "--bandwidth-hz", "1e6", "--noise-figure-db", "5"],
             "other.h5 is not on the grid of tx0.h5"),
            (["tx0.h5", "nopower.h5", "-o", "x.h5", "--bandwidth-hz", "1e6", "--noise-figure-db", "5"],
             "nopower.h5 has no tx_power_dbm attribute"),
            (["tx0.h5", "tx1.h5", "-o", "x.h5", "--tx-power-dbm", "20"], "has 1 values for 2 maps"),
            (["tx0.h5", "tx1.h5", "-o", "x.h5", "--bandwidth-hz", "0", "--noise-figure-db", "5"],
             "must be a positive number"),
            (["tx0.h5", "tx1.h5", "-o", "tx1.h5", "--bandwidth-hz", "1e6", "--noise-figure-db", "5"],
             "is one of the input maps"),
            (["tx0.h5", "missing.h5", "-o", "x.h5"], "cannot read the radio map missing.h5"),
        ]
        for argv, message in cases:
            with self.subTest(argv=argv):
                done = run_tool("combine_maps", argv, self.dir)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(message, done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                self.assertFalse(os.path.exists(self.path("x.h5")))


if __name__ == "__main__":
    unittest.main()
