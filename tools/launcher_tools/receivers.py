"""The receiver type string, read as the simulator reads it, and its grids walked point by point the
way the simulator walks them, so that a coverage file can be matched with its receiver points."""

import math
import re

from .errors import ToolError
from .textnumbers import DECIMAL

POINT, LINE, GRID_2D, GRID_3D, LIST = 0, 1, 2, 3, 4

# Formatted stream extraction takes the longest piece that looks like a number, then converts it;
# a piece that does not convert completely (such as "1e" or "-") reads as 0 and stops the reading.
_NUMBER_LIKE = re.compile(r"[+-]?[0-9]*(\.[0-9]*)?([eE][+-]?[0-9]*)?")
_DOUBLE = re.compile(DECIMAL + r"\Z")
_INT = re.compile(r"[+-]?[0-9]+")


class _Extractor:
    def __init__(self, text):
        self.text = text
        self.pos = 0
        self.failed = False

    def _skip_space(self):
        while self.pos < len(self.text) and self.text[self.pos] in " \t\n\v\f\r":
            self.pos += 1

    def read_int(self):
        if self.failed:
            return 0
        self._skip_space()
        match = _INT.match(self.text, self.pos)
        if not match:
            self.failed = True
            return 0
        self.pos = match.end()
        return int(match.group())

    def read_double(self):
        if self.failed:
            return 0.0
        self._skip_space()
        match = _NUMBER_LIKE.match(self.text, self.pos)
        piece = match.group()
        self.pos = match.end()
        if not _DOUBLE.match(piece):
            self.failed = True
            return 0.0
        return float(piece)


class ReceiverDescription:
    """The parsed receiver description: the code, the bounds and the steps."""

    def __init__(self, code, xmin=0.0, ymin=0.0, zmin=0.0, xmax=0.0, ymax=0.0, zmax=0.0, sx=0.0, sy=0.0, sz=0.0):
        self.code = code
        self.xmin, self.ymin, self.zmin = xmin, ymin, zmin
        self.xmax, self.ymax, self.zmax = xmax, ymax, zmax
        self.sx, self.sy, self.sz = sx, sy, sz

    def x_values(self):
        return axis_values(self.xmin, self.xmax, self.sx)

    def y_values(self):
        return axis_values(self.ymin, self.ymax, self.sy)

    def z_values(self):
        return axis_values(self.zmin, self.zmax, self.sz)


def parse_type_string(text):
    """Reads a receiver type string; raises ToolError for a code outside 0 to 4."""
    stream = _Extractor(text)
    code = stream.read_int()
    if code < 0 or code > 4:
        raise ToolError(f"receiver type string {text!r}: type code {code} is not one of 0 to 4")
    description = ReceiverDescription(code)
    if code == POINT:
        description.xmin, description.ymin, description.zmin = (stream.read_double() for _ in range(3))
    elif code == GRID_2D:
        values = [stream.read_double() for _ in range(7)]
        (description.xmin, description.ymin, description.xmax, description.ymax, description.zmin, description.sx,
         description.sy) = values
        description.zmax = description.zmin
    elif code == GRID_3D:
        values = [stream.read_double() for _ in range(9)]
        (description.xmin, description.ymin, description.zmin, description.xmax, description.ymax, description.zmax,
         description.sx, description.sy, description.sz) = values
    return description


def axis_values(lower, upper, step, limit=10_000_000):
    """The coordinates of one grid axis as the simulator visits them: from the lower bound, by
    repeated addition of the step (step + value, in that order), while the value is not above the
    upper bound. The count is whatever that accumulation gives, which is how the coverage file's
    rows are laid out."""
    values = []
    value = lower
    if value <= upper and not step > 0:
        raise ToolError(f"grid step {step!r} must be greater than 0")
    while value <= upper:
        values.append(value)
        if len(values) > limit:
            raise ToolError(f"grid axis from {lower!r} to {upper!r} by {step!r} has more than {limit} points")
        value = step + value
    return values


def _numbers(line, count):
    """`count` doubles read from the line by stream extraction; None when one is missing or unreadable."""
    stream = _Extractor(line)
    values = [stream.read_double() for _ in range(count)]
    return None if stream.failed else values


def _divided(a, b):
    """a / b with the IEEE result for b = 0 (infinity, or NaN for 0 / 0), as the simulator divides."""
    if b != 0 or math.isnan(b):
        return a / b
    if a == 0 or math.isnan(a):
        return math.nan
    return math.copysign(math.inf, a) * math.copysign(1.0, b)


def _length(v):
    return math.sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2])


def read_receiver_file(path, code, limit=10_000_000):
    """The receiver points of a list file (type 4: x y z per line, blank lines skipped) or of a line
    file (type 1: the first line's xa ya za xe ye ze s), in the simulator's order. Along a line the
    position advances by repeated addition of the normalised direction times the step, while its
    distance from the start is not above the line's length, as the simulator walks it."""
    try:
        with open(path, "r", encoding="ascii", errors="replace", newline="") as stream:
            text = stream.read()
    except OSError as error:
        raise ToolError(f"cannot read receiver file {path}: {error.strerror}") from None
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if code == LIST:
        points = []
        for number, line in enumerate(lines, start=1):
            if not line.strip(" \t\n\v\f\r"):
                continue
            values = _numbers(line, 3)
            if values is None:
                raise ToolError(f"receiver list file {path} line {number} does not hold three numbers x y z")
            points.append(tuple(values))
        return points
    values = _numbers(lines[0], 7) if lines else None
    if values is None or not values[6] > 0:
        raise ToolError(f"receiver line file {path}: its first line must hold xa ya za xe ye ze and a step "
                        "greater than 0")
    start, end, step = tuple(values[0:3]), tuple(values[3:6]), values[6]
    difference = tuple(end[k] - start[k] for k in range(3))
    length = _length(difference)
    direction = difference
    square = (direction[0] * direction[0] + direction[1] * direction[1]) + direction[2] * direction[2]
    if abs(square - 1) > 1e-47:
        root = math.sqrt(square)
        direction = tuple(_divided(c, root) for c in direction)
    step_vector = tuple(c * step for c in direction)
    axis = max(range(3), key=lambda k: abs(step_vector[k]))
    if length > 0 and start[axis] + step_vector[axis] == start[axis]:
        raise ToolError(f"receiver line file {path}: the step {step!r} does not move along the line")
    points = []
    current = start
    while _length(tuple(start[k] - current[k] for k in range(3))) <= length:
        points.append(current)
        if len(points) > limit:
            raise ToolError(f"receiver line file {path}: the line has more than {limit} points")
        current = tuple(current[k] + step_vector[k] for k in range(3))
    return points
