"""A coverage file on its receiver grid, in the quantity a user asks for, and on the globe.

Quantities (`--quantity`):
- value: the coverage value as the run wrote it, the sum of the energies of the rays caught
  within the capture distance r; it has no physical unit and grows with r.
- path-gain: the capture-sphere estimate G = v * lambda^2 / (4 pi^2 r^2). A receiver of an
  isotropic fan of total energy 1 at distance d catches v = r^2 / (4 d^2) (the share of the sphere
  that its capture disc covers), which makes G the free-space (lambda / (4 pi d))^2.
- power: the received power in dBm, the transmitter's power in dBm plus G in dB.

The frame file scene.json (written by tools/import_scene beside the scene files) ties the scene
to the globe: scene coordinates = projected coordinates - `offset`, in the metric frame
`projection` (a PROJ string or WKT); `crs` names the input's system and `units` the length unit."""

import math
import os

from . import receivers, results, runrecords, textnumbers
from .errors import ToolError, warn
from .frame import parse_crs
from .jsonfile import read_json_object

QUANTITIES = ("value", "path-gain", "power")
INTERFERENCE = 21  # argument 22, on exactly when it reads (atoi) as 1
SYSTEM_PI = 3.14159  # the simulator's value of pi, which spaces its launch fan
# Labels of the quantities in decibels, as drawn and exported.
DECIBEL_LABELS = {
    "value": "coverage value [dB] (10·log10 of the summed ray energy)",
    "path-gain": "path gain [dB]",
    "power": "received power [dBm]",
}
_METRES = ("m", "metre", "metres", "meter", "meters")


def path_gain(values, wavelength, capture_distance):
    """G = v * lambda^2 / (4 pi^2 r^2), element by element."""
    return values * (wavelength * wavelength) / (4 * math.pi * math.pi * capture_distance * capture_distance)


def fan_bias(ray_count, elevation_degrees):
    """How much more energy per solid angle the launch fan carries towards a direction of the given
    elevation than an isotropic source of the same total energy. The fan's rows are equally spaced
    in both angles (spacing pi / n with n = int(sqrt(N / 2))), so a row holds as many rays near the
    poles as at the horizon: its density per solid angle is 1 / (spacing^2 cos(elevation)), each
    ray carrying 1 / N, against 1 / (4 pi) for an isotropic source. For N = 2 n^2 that is
    2 / (pi cos(elevation)): -1.96 dB at the horizon, 0 dB at about 50.5 degrees, +1.05 dB at 60."""
    spacing = fan_spacing(ray_count)
    return 4 * math.pi / (ray_count * spacing * spacing * math.cos(math.radians(elevation_degrees)))


def fan_spacing(ray_count):
    """The angle between neighbouring rays of the launch fan, in radians: pi / int(sqrt(N / 2))."""
    n = int(math.sqrt(ray_count / 2.0))
    return SYSTEM_PI / n if n > 0 else math.inf


def decibels(linear):
    """10 log10 of the positive finite values; NaN elsewhere (no signal)."""
    import numpy
    out = numpy.full(numpy.shape(linear), numpy.nan)
    good = numpy.isfinite(linear) & (linear > 0)
    out[good] = 10 * numpy.log10(linear[good])
    return out


class QuantitySettings:
    """What converting the coverage value needs, each from the command line or else from the
    run record beside the coverage file."""

    def __init__(self, quantity, wavelength=None, capture_distance=None, tx_power_dbm=None):
        self.quantity = quantity
        self.wavelength = wavelength
        self.capture_distance = capture_distance
        self.tx_power_dbm = tx_power_dbm

    def completed(self, record):
        if self.quantity == "value":
            return self
        arguments = (record or {}).get("arguments") or []
        if self.wavelength is None and len(arguments) == runrecords.ARGUMENT_COUNT:
            self.wavelength = textnumbers.atof(str(arguments[20]))
        if self.capture_distance is None and len(arguments) == runrecords.ARGUMENT_COUNT:
            self.capture_distance = textnumbers.atof(str(arguments[17]))
        if len(arguments) == runrecords.ARGUMENT_COUNT and int(textnumbers.atof(str(arguments[INTERFERENCE]))) == 1:
            warn("the run summed its rays with interference on (argument 22): its values are the magnitude of a "
                 "phase-weighted sum, not the energy that the path gain G = v*lambda^2/(4*pi^2*r^2) is made for")
        missing = [option for option, value in (("--wavelength", self.wavelength),
                                                ("--capture-distance", self.capture_distance)) if value is None]
        if self.quantity == "power" and self.tx_power_dbm is None:
            missing.append("--tx-power-dbm")
        if missing:
            raise ToolError(f"--quantity {self.quantity} needs {', '.join(missing)} (wavelength and capture distance "
                            "are taken from the run record beside the coverage file when there is one)")
        for option, value in (("--wavelength", self.wavelength), ("--capture-distance", self.capture_distance)):
            if not (math.isfinite(value) and value > 0):
                raise ToolError(f"{option} {value!r} must be a positive number")
        return self

    def linear(self, values):
        """The quantity as a linear number (value or G); power has no linear form here."""
        if self.quantity == "value":
            return values
        return path_gain(values, self.wavelength, self.capture_distance)

    def in_decibels(self, values):
        shown = decibels(self.linear(values))
        if self.quantity == "power":
            shown = shown + self.tx_power_dbm
        return shown

    def description(self):
        if self.quantity == "value":
            return "coverage value"
        text = f"path gain for wavelength {self.wavelength:g} and capture distance {self.capture_distance:g}"
        if self.quantity == "power":
            text = f"received power for {self.tx_power_dbm:g} dBm transmitted, " + text
        return text


class CoverageMap:
    """A coverage file read on its grid: xs, ys, zs (the receiver coordinates as the run visits
    them) and values[z layer, y row, x]."""

    def __init__(self, path, grid, xs, ys, zs, values, record):
        self.path, self.grid, self.xs, self.ys, self.zs = path, grid, xs, ys, zs
        self.values = values
        self.record = record


def record_beside(coverage_path):
    """The run record beside a coverage file when it belongs to that file, or None (a stale record
    is ignored with a warning)."""
    return runrecords.current_record(coverage_path, warn)


def load(path, type_string=None):
    """Reads a coverage file on the grid of `type_string` (by default the one of the run record
    beside the file) and checks that its shape fits."""
    import numpy
    try:
        with open(path, "rb"):
            pass
    except OSError as error:
        raise ToolError(f"cannot read coverage file {path}: {error.strerror}") from None
    record = record_beside(path)
    if type_string is None:
        arguments = (record or {}).get("arguments") or []
        if len(arguments) != runrecords.ARGUMENT_COUNT:
            raise ToolError(f"--grid is needed: there is no run record beside {path} to take it from")
        type_string = str(arguments[5])
    grid = receivers.parse_type_string(type_string)
    if grid.code not in (receivers.GRID_2D, receivers.GRID_3D):
        raise ToolError(f"receiver type string {type_string!r} is of type {grid.code}; "
                        "only grids (type 2, or type 3 by layer) can be drawn as a map")
    rows = results.read_coverage(path)
    xs, ys = grid.x_values(), grid.y_values()
    zs = grid.z_values() if grid.code == receivers.GRID_3D else [grid.zmin]
    expected_rows = len(zs) * len(ys)
    if len(rows) != expected_rows:
        raise ToolError(f"{path} has {len(rows)} rows, but the grid has {expected_rows} "
                        f"({len(zs)} z layer(s) of {len(ys)} y rows): is it the grid the run was given?")
    for number, row in enumerate(rows, start=1):
        if len(row) != len(xs):
            raise ToolError(f"{path} row {number} has {len(row)} values, but the grid has {len(xs)} x values "
                            "per row: is it the grid the run was given?")
    if not xs or not ys:
        raise ToolError(f"the grid of {path} has no receiver points")
    values = numpy.array(rows, dtype=float).reshape(len(zs), len(ys), len(xs))
    return CoverageMap(path, grid, numpy.array(xs), numpy.array(ys), numpy.array(zs), values, record)


def cell_edges(values, step):
    """Cell boundaries around receiver coordinates: halfway between neighbours, half a step beyond
    the ends."""
    import numpy
    values = numpy.asarray(values, dtype=float)
    if len(values) == 1:
        return numpy.array([values[0] - step / 2, values[0] + step / 2])
    middle = (values[:-1] + values[1:]) / 2
    return numpy.concatenate([[values[0] - (values[1] - values[0]) / 2], middle,
                              [values[-1] + (values[-1] - values[-2]) / 2]])


class Frame:
    """The scene's frame from scene.json: scene (x, y) to projected coordinates and to longitude
    and latitude."""

    def __init__(self, path, crs, projection, offset, units):
        self.path, self.crs, self.projection, self.offset, self.units = path, crs, projection, offset, units
        self._to_lonlat = None

    def to_projected(self, x, y):
        return x + self.offset[0], y + self.offset[1]

    def to_lonlat(self, x, y):
        import numpy
        if self._to_lonlat is None:
            from pyproj import CRS, Transformer
            self._to_lonlat = Transformer.from_crs(self.projection, CRS.from_epsg(4326), always_xy=True)
        px, py = self.to_projected(numpy.asarray(x, dtype=float), numpy.asarray(y, dtype=float))
        return self._to_lonlat.transform(px, py)

    def from_lonlat(self, lon, lat):
        """Scene (x, y) of longitude and latitude (degrees, WGS 84)."""
        import numpy
        from pyproj import CRS, Transformer
        transformer = Transformer.from_crs(CRS.from_epsg(4326), self.projection, always_xy=True)
        px, py = transformer.transform(numpy.asarray(lon, dtype=float), numpy.asarray(lat, dtype=float))
        return numpy.asarray(px) - self.offset[0], numpy.asarray(py) - self.offset[1]


def read_frame(path):
    """Reads scene.json defensively: every field checked, one clear message for what is missing."""
    try:
        document = read_json_object(path, f"frame file {path}")
    except RecursionError:
        raise ToolError(f"frame file {path} is not JSON a reader can take: it is nested too deeply") from None
    offset = document.get("offset", [0, 0, 0])
    if not (isinstance(offset, list) and len(offset) in (2, 3)
            and all(isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v) for v in offset)):
        raise ToolError(f"frame file {path}: offset {offset!r} is not a list of two or three numbers")
    units = document.get("units", "m")
    if not isinstance(units, str) or units.lower() not in _METRES:
        raise ToolError(f"frame file {path}: units {units!r}; only scenes in metres can be put on the globe")
    projection = document.get("projection")
    if not isinstance(projection, str) or not projection.strip():
        raise ToolError(f"frame file {path} has no projection: the scene is not tied to the globe "
                        f"(input CRS {document.get('crs')!r}; coordinates taken as local metres)")
    crs = parse_crs(projection, f"frame file {path}: projection {projection!r} is not a PROJ string or WKT pyproj can read")
    if not crs.is_projected:
        raise ToolError(f"frame file {path}: projection {projection!r} is not a metric (projected) frame")
    return Frame(path, document.get("crs"), crs, [float(v) for v in offset[:2]], units)


def output_format(path, allowed):
    """The format an output name asks for, by its extension; refuses the others."""
    extension = os.path.splitext(path)[1].lower().lstrip(".")
    if extension not in allowed:
        names = ", ".join(f".{e}" for e in allowed)
        raise ToolError(f"cannot tell the format of {path!r}: the output name must end in one of {names}")
    return extension
