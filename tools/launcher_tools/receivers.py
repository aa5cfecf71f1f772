"""The receiver type string, read as the simulator reads it, and its grids walked point by point the
way the simulator walks them, so that a coverage file can be matched with its receiver points."""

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
