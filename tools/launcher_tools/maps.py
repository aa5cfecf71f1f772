"""Radio maps in HDF5 (written by build/channel map, and by tools/combine_maps): per cell of a grid
the path gain in dB, the number of rays that contributed and the standard error of the cell's value
in dB, with the cell centres and the run's configuration as attributes.

A combined map (tools/combine_maps) holds, on the same grid, the index of the strongest transmitter
(best server, -1 where none reaches), the strongest received power in dBm and the SINR in dB; its
path gain, rays and standard error are those of the best server.

The dataset and attribute names the tools read are all named here."""

import math
import os

from .errors import ToolError

HDF5_SIGNATURE = b"\x89HDF\r\n\x1a\n"

# Datasets of a map: field name -> dataset path; those marked optional may be absent.
PATH_GAIN = "map/path_gain_db"
RAYS = "map/rays"
STD_ERROR = "map/std_error_db"
X, Y, Z = "map/x", "map/y", "map/z"
BEST_SERVER = "map/best_server"
RECEIVED_POWER = "map/received_power_dbm"
SINR = "map/sinr_db"
# Attributes (of the file or of the /map group) the tools read.
TX_POWER_ATTRIBUTE = "tx_power_dbm"
FREQUENCY_ATTRIBUTE = "frequency"  # Hz
SCENE_ATTRIBUTE = "scene"  # the scene folder the map was made in
BANDWIDTH_ATTRIBUTE = "bandwidth_hz"
NOISE_FIGURE_ATTRIBUTE = "noise_figure_db"
SOURCES_ATTRIBUTE = "sources"  # a combined map's input maps, in best-server index order
SOURCE_POSITIONS_ATTRIBUTE = "source_tx_position"  # their transmitters (n x 3), when every map names one

# What a map can show, with its label and unit; "categorical" layers hold indices.
QUANTITIES = ("path-gain", "power", "sinr", "best-server", "rays", "std-error")
LABELS = {
    "path-gain": ("path gain [dB]", "dB"),
    "power": ("received power [dBm]", "dBm"),
    "sinr": ("SINR [dB]", "dB"),
    "best-server": ("best server (transmitter index)", "1"),
    "rays": ("rays per cell", "1"),
    "std-error": ("standard error [dB]", "dB"),
}
# Column and variable names of each layer when exported.
EXPORT_NAMES = {
    "path-gain": "path_gain_db",
    "power": "received_power_dbm",
    "sinr": "sinr_db",
    "best-server": "best_server",
    "rays": "rays",
    "std-error": "std_error_db",
}


def is_hdf5(path):
    """Whether a file starts as an HDF5 file does."""
    try:
        with open(path, "rb") as stream:
            return stream.read(8) == HDF5_SIGNATURE
    except OSError:
        return False


def _plain(value):
    import numpy
    if isinstance(value, bytes):
        return value.decode(errors="replace")
    if isinstance(value, numpy.ndarray):
        if value.dtype == object or value.dtype.kind == "S":
            return [v.decode(errors="replace") if isinstance(v, bytes) else v for v in value.tolist()]
        return value.tolist() if value.size != 1 else value.reshape(-1)[0].item()
    if isinstance(value, numpy.generic):
        return value.item()
    return value


class RadioMap:
    """A map read from its file: xs (nx), ys (ny) cell centres; z (ny x nx); the layers path_gain_db,
    rays and std_error_db (ny x nx; rays and std_error_db may be None), and for a combined map
    best_server, received_power_dbm and sinr_db; the attributes as plain Python values."""

    def __init__(self, path, xs, ys, z, layers, attributes):
        self.path, self.xs, self.ys, self.z = path, xs, ys, z
        self.path_gain_db = layers.get("path_gain_db")
        self.rays = layers.get("rays")
        self.std_error_db = layers.get("std_error_db")
        self.best_server = layers.get("best_server")
        self.received_power_dbm = layers.get("received_power_dbm")
        self.sinr_db = layers.get("sinr_db")
        self.attributes = attributes

    @property
    def combined(self):
        return self.best_server is not None

    @property
    def shape(self):
        return len(self.ys), len(self.xs)

    def steps(self):
        """The cell size along x and y (the spacing of the centres; 1 for a single cell)."""
        def step(values):
            return float((values[-1] - values[0]) / (len(values) - 1)) if len(values) > 1 else 1.0
        return step(self.xs), step(self.ys)

    def attribute(self, name):
        return self.attributes.get(name)

    def number_attribute(self, name):
        value = self.attributes.get(name)
        try:
            value = float(value[0] if isinstance(value, list) else value)
        except (TypeError, ValueError, IndexError):
            return None
        return value if math.isfinite(value) else None

    def energy(self):
        """Which cells received energy: a finite path gain (and rays, where counted)."""
        import numpy
        if self.combined:
            good = self.best_server >= 0
        else:
            good = numpy.isfinite(self.path_gain_db)
        if self.rays is not None:
            good &= self.rays > 0
        return good

    def power_dbm(self, tx_power_dbm=None):
        """The received power in dBm: a combined map's strongest power, else the transmit power
        (given, or the map's attribute) plus the path gain."""
        if self.combined:
            return self.received_power_dbm
        power = tx_power_dbm if tx_power_dbm is not None else self.number_attribute(TX_POWER_ATTRIBUTE)
        if power is None:
            raise ToolError(f"{self.path} has no {TX_POWER_ATTRIBUTE} attribute: give the transmit power "
                            "(--tx-power-dbm)")
        return power + self.path_gain_db

    def layer(self, quantity, tx_power_dbm=None):
        """The cells' values of a quantity (ny x nx floats, NaN where there is no value)."""
        import numpy
        energy = self.energy()
        if quantity == "path-gain":
            values = self.path_gain_db
        elif quantity == "power":
            values = self.power_dbm(tx_power_dbm)
        elif quantity in ("sinr", "best-server"):
            if not self.combined:
                raise ToolError(f"{self.path} is the map of one transmitter: --quantity {quantity} needs a "
                                "combined map (tools/combine_maps)")
            values = self.sinr_db if quantity == "sinr" else self.best_server
        elif quantity == "rays":
            if self.rays is None:
                raise ToolError(f"{self.path} has no dataset /{RAYS}")
            return self.rays.astype(float)
        elif quantity == "std-error":
            if self.std_error_db is None:
                raise ToolError(f"{self.path} has no dataset /{STD_ERROR}")
            values = self.std_error_db
        else:
            raise ToolError(f"a map has no quantity {quantity!r}; it has {', '.join(QUANTITIES)}")
        values = numpy.array(values, dtype=float)
        values[~energy] = numpy.nan
        return values

    def uncertain(self, max_error_db):
        """The cells with energy whose standard error exceeds the limit (NaN errors count as over)."""
        import numpy
        if self.std_error_db is None:
            raise ToolError(f"{self.path} has no dataset /{STD_ERROR}: it cannot be masked by its error")
        error = numpy.asarray(self.std_error_db, dtype=float)
        return self.energy() & ~(error <= max_error_db)

    def wavelength(self):
        frequency = self.number_attribute(FREQUENCY_ATTRIBUTE)
        return 299792458.0 / frequency if frequency and frequency > 0 else None


def _read_dataset(stream, name, path, required=True, kind=float):
    """A dataset as numbers of `kind`; one that is missing (where required), not a dataset or not
    numbers is refused."""
    import h5py
    import numpy
    if name not in stream:
        if required:
            raise ToolError(f"{path} is no radio map: it has no dataset /{name}")
        return None
    item = stream[name]
    if not isinstance(item, h5py.Dataset):
        raise ToolError(f"{path}: /{name} is not a dataset")
    try:
        return numpy.asarray(item[()], dtype=kind)
    except (TypeError, ValueError, OSError) as error:
        raise ToolError(f"{path}: /{name} does not hold numbers ({error})") from None


def load(path):
    """Reads a radio map; every dataset checked against the grid's shape."""
    import h5py
    import numpy
    try:
        stream = h5py.File(path, "r")
    except OSError as error:
        raise ToolError(f"cannot read the radio map {path}: {error}") from None
    with stream:
        xs = _read_dataset(stream, X, path).reshape(-1)
        ys = _read_dataset(stream, Y, path).reshape(-1)
        if not (numpy.isfinite(xs).all() and numpy.isfinite(ys).all()):
            raise ToolError(f"{path}: the cell centres /{X} and /{Y} are not all finite numbers")
        shape = (len(ys), len(xs))
        if not len(xs) or not len(ys):
            raise ToolError(f"the radio map {path} has no cells")
        if (numpy.diff(xs) <= 0).any() or (numpy.diff(ys) <= 0).any():
            raise ToolError(f"{path}: the cell centres /{X} and /{Y} do not increase")
        layers = {}
        combined = BEST_SERVER in stream
        for name, dataset, required in (("path_gain_db", PATH_GAIN, not combined), ("rays", RAYS, False),
                                        ("std_error_db", STD_ERROR, False), ("best_server", BEST_SERVER, False),
                                        ("received_power_dbm", RECEIVED_POWER, combined),
                                        ("sinr_db", SINR, combined)):
            value = _read_dataset(stream, dataset, path, required)
            if value is None:
                continue
            if value.shape != shape:
                raise ToolError(f"{path}: /{dataset} has shape {value.shape}, the grid of /{X} and /{Y} is "
                                f"{shape[0]} x {shape[1]}")
            layers[name] = value
        if "best_server" in layers:
            layers["best_server"] = numpy.where(numpy.isfinite(layers["best_server"]), layers["best_server"],
                                                -1).astype(numpy.int64)
        if "path_gain_db" not in layers:
            layers["path_gain_db"] = numpy.full(shape, numpy.nan)
        z = _read_dataset(stream, Z, path, False)
        z = numpy.zeros(shape) if z is None else z
        if z.size == 1:
            z = numpy.full(shape, float(z.reshape(-1)[0]))
        if z.shape != shape:
            raise ToolError(f"{path}: /{Z} has shape {z.shape}, the grid is {shape[0]} x {shape[1]}")
        attributes = {key: _plain(value) for key, value in stream.attrs.items()}
        if "map" in stream:
            attributes.update({key: _plain(value) for key, value in stream["map"].attrs.items()})
    return RadioMap(path, xs, ys, z, layers, attributes)


def write(path, xs, ys, z, layers, attributes):
    """Writes a map whole: `layers` maps dataset paths to ny x nx arrays."""
    import h5py
    import numpy
    from . import outputs

    def fill(stream):
        stream[X] = numpy.asarray(xs, dtype=float)
        stream[Y] = numpy.asarray(ys, dtype=float)
        stream[Z] = numpy.asarray(z, dtype=float)
        for name, values in layers.items():
            stream[name] = values
        for key, value in attributes.items():
            if isinstance(value, (list, tuple)) and value and all(isinstance(v, str) for v in value):
                value = numpy.array(value, dtype=h5py.string_dtype())
            stream.attrs[key] = value

    outputs.write_bytes_whole(path, outputs.hdf5_bytes(fill))


def scene_frame_file(radio_map):
    """The scene.json of the scene folder a map names (relative to the working folder or to the
    map's folder), else one in the map's folder or the folder above it, or None."""
    folder = os.path.dirname(os.path.abspath(radio_map.path))
    scene = radio_map.attribute(SCENE_ATTRIBUTE)
    candidates = []
    if isinstance(scene, str) and scene:
        candidates += [os.path.join(scene, "scene.json"), os.path.join(folder, scene, "scene.json")]
    candidates += [os.path.join(folder, "scene.json"), os.path.join(os.path.dirname(folder), "scene.json")]
    for candidate in candidates:
        if os.path.isfile(candidate):
            return candidate
    return None


def cell_of(radio_map, x, y):
    """The (row, column) of the cell that holds the point, or None outside the map."""
    sx, sy = radio_map.steps()
    column = int(math.floor((x - radio_map.xs[0]) / sx + 0.5)) if len(radio_map.xs) > 1 else 0
    row = int(math.floor((y - radio_map.ys[0]) / sy + 0.5)) if len(radio_map.ys) > 1 else 0
    if not (0 <= column < len(radio_map.xs) and 0 <= row < len(radio_map.ys)):
        return None
    if abs(x - radio_map.xs[column]) > abs(sx) / 2 * (1 + 1e-9) or abs(y - radio_map.ys[row]) > abs(sy) / 2 * (1 + 1e-9):
        return None
    return row, column
