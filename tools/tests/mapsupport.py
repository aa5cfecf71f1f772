"""Radio maps made by hand for the tools' tests, in the layout build/channel map writes."""

import math

import numpy as np

SPEED_OF_LIGHT = 299792458.0


def write_map(path, xs, ys, path_gain_db, rays=None, std_error_db=None, z=1.5, datasets=None, **attributes):
    """A map file: the layers given (ny x nx), the cell centres, z, and the attributes."""
    import h5py
    path_gain_db = np.asarray(path_gain_db, dtype=float)
    shape = path_gain_db.shape
    with h5py.File(path, "w") as stream:
        stream["map/x"] = np.asarray(xs, dtype=float)
        stream["map/y"] = np.asarray(ys, dtype=float)
        stream["map/z"] = np.broadcast_to(np.asarray(z, dtype=float), shape)
        stream["map/path_gain_db"] = path_gain_db
        stream["map/rays"] = (np.where(np.isfinite(path_gain_db), 100, 0) if rays is None
                              else np.asarray(rays)).astype(np.int64)
        stream["map/std_error_db"] = np.full(shape, 0.3) if std_error_db is None else np.asarray(std_error_db)
        for name, values in (datasets or {}).items():
            stream[name] = values
        for key, value in attributes.items():
            stream.attrs[key] = value


def friis_db(distance, frequency):
    wavelength = SPEED_OF_LIGHT / frequency
    return 20 * np.log10(wavelength / (4 * math.pi * np.asarray(distance, dtype=float)))


def friis_map(path, transmitter, frequency=2.4e9, xs=None, ys=None, height=1.5, **attributes):
    """The free-space path gain of a transmitter over a grid (by default 0 to 100 m in 10 m cells);
    returns (xs, ys, path gain)."""
    xs = np.arange(5.0, 100.0, 10.0) if xs is None else np.asarray(xs, dtype=float)
    ys = np.arange(5.0, 100.0, 10.0) if ys is None else np.asarray(ys, dtype=float)
    gx, gy = np.meshgrid(xs, ys)
    distance = np.sqrt((gx - transmitter[0]) ** 2 + (gy - transmitter[1]) ** 2 + (height - transmitter[2]) ** 2)
    gain = friis_db(distance, frequency)
    write_map(path, xs, ys, gain, z=height, frequency=frequency, tx_position=list(map(float, transmitter)),
              **attributes)
    return xs, ys, gain
