"""The simulator's result files: the coverage file (one text line per receiver row, each value
followed by one blank) and the ray dump (one ray per line: origin, direction, energy, status)."""

import math

from .errors import ToolError

ACTIVE, ESCAPED, TRACED = 0, 1, 2


def read_coverage(path):
    """The rows of a coverage file as lists of floats."""
    try:
        with open(path, "r", encoding="ascii", errors="replace") as stream:
            text = stream.read()
    except OSError as error:
        raise ToolError(f"cannot read coverage file {path}: {error.strerror}") from None
    rows = []
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for number, line in enumerate(lines, start=1):
        row = []
        for piece in line.split():
            try:
                row.append(float(piece))
            except ValueError:
                raise ToolError(f"{path} line {number}: {piece!r} is not a number") from None
        rows.append(row)
    return rows


class RayDump:
    """The rays of a dump as parallel lists, in dump order."""

    def __init__(self, origins, directions, energies, statuses):
        self.origins = origins
        self.directions = directions
        self.energies = energies
        self.statuses = statuses

    def __len__(self):
        return len(self.origins)


def read_ray_dump(path):
    origins, directions, energies, statuses = [], [], [], []
    try:
        stream = open(path, "r", encoding="ascii", errors="replace")
    except OSError as error:
        raise ToolError(f"cannot read ray dump {path}: {error.strerror}") from None
    with stream:
        for number, line in enumerate(stream, start=1):
            fields = line.split()
            if not fields:
                continue
            if len(fields) != 8:
                raise ToolError(f"{path} line {number}: a ray line has 8 fields, this one has {len(fields)}")
            try:
                values = [float(f) for f in fields[:7]]
                status = int(fields[7])
            except ValueError:
                raise ToolError(f"{path} line {number}: not a ray line: {line.strip()!r}") from None
            origins.append(tuple(values[0:3]))
            directions.append(tuple(values[3:6]))
            energies.append(values[6])
            statuses.append(status)
    return RayDump(origins, directions, energies, statuses)


def _end_point(origin, direction):
    """The end of a traced segment and how far a successor's printed origin may lie from it: the
    dump holds six significant digits of the origin and of the segment, so the end point computed
    from them is close to, not equal to, the successor's origin."""
    end = tuple(origin[k] + direction[k] for k in range(3))
    scale = max(1.0, *(abs(v) for v in origin), *(abs(v) for v in direction))
    return end, 2e-5 * scale


def _close(end, tolerance, point):
    return all(abs(end[k] - point[k]) <= tolerance for k in range(3))


def ray_generations(dump):
    """The generation of every ray of a dump, from the order the simulator writes them in: the
    initial fan first (the leading rays that share the first ray's origin), then the successors of
    each generation in the order of their parents. A successor starts where its parent's traced
    segment ends, so each generation is the run of rays that match, in order, the end points of the
    traced rays of the generation before."""
    count = len(dump)
    generation = [0] * count
    if count == 0:
        return generation
    end = 1
    while end < count and dump.origins[end] == dump.origins[0]:
        end += 1
    start, current = 0, 0
    while end < count:
        parents = [i for i in range(start, end) if dump.statuses[i] == TRACED]
        ends = [_end_point(dump.origins[i], dump.directions[i]) for i in parents]
        index, p = end, 0
        while index < count and p < len(ends):
            q = p
            while q < len(ends) and not _close(*ends[q], dump.origins[index]):
                q += 1
            if q == len(ends):
                break
            generation[index] = current + 1
            p = q + 1
            index += 1
        if index == end:
            # Nothing matched (a dump edited by hand): count the rest as one more generation.
            for i in range(end, count):
                generation[i] = current + 1
            break
        start, end, current = end, index, current + 1
    return generation


def finite_positive(value):
    return value > 0 and math.isfinite(value)
