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
    """The rays of a dump as numpy arrays in dump order: origins and directions (n x 3), energies
    (n) and statuses (n, integers)."""

    def __init__(self, origins, directions, energies, statuses):
        self.origins = origins
        self.directions = directions
        self.energies = energies
        self.statuses = statuses

    def __len__(self):
        return len(self.origins)


def read_ray_dump(path):
    """Reads a ray dump with numpy; a file that is not a dump is refused with the first line that
    does not fit."""
    import warnings

    import numpy
    try:
        with open(path, "rb") as stream:
            data = stream.read()
    except OSError as error:
        raise ToolError(f"cannot read ray dump {path}: {error.strerror}") from None
    table = None
    if data.strip():
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                table = numpy.loadtxt(data.decode("ascii", errors="replace").splitlines(), dtype=float, ndmin=2)
        except ValueError:
            table = None
        if table is None or table.shape[1] != 8 or not numpy.array_equal(table[:, 7], numpy.round(table[:, 7])):
            _refuse_ray_lines(path, data)
    else:
        table = numpy.zeros((0, 8))
    return RayDump(table[:, 0:3].copy(), table[:, 3:6].copy(), table[:, 6].copy(), table[:, 7].astype(int))


def _refuse_ray_lines(path, data):
    for number, line in enumerate(data.decode("ascii", errors="replace").splitlines(), start=1):
        fields = line.split()
        if not fields:
            continue
        if len(fields) != 8:
            raise ToolError(f"{path} line {number}: a ray line has 8 fields, this one has {len(fields)}")
        try:
            [float(f) for f in fields[:7]]
            int(fields[7])
        except ValueError:
            raise ToolError(f"{path} line {number}: not a ray line: {line.strip()!r}") from None
    raise ToolError(f"{path} is not a ray dump")


def segment_ends(dump, stub):
    """The drawn end of every ray: a traced ray's whole segment, a stub of length `stub` along the
    direction of escaped and unfinished rays."""
    import numpy
    traced = (dump.statuses == TRACED)[:, None]
    return dump.origins + numpy.where(traced, dump.directions, dump.directions * stub)


def _tolerance(origins, directions):
    """How far a successor's printed origin may lie from its parent's computed end point: the dump
    holds six significant digits of the origin and of the segment."""
    import numpy
    scale = numpy.maximum(1.0, numpy.maximum(numpy.abs(origins).max(axis=1), numpy.abs(directions).max(axis=1)))
    return 2e-5 * scale


def ray_lineage(dump):
    """The generation and the parent index (-1 for the initial fan) of every ray of a dump, from the
    order the simulator writes them in: the initial fan first (the leading rays that share the first
    ray's origin), then the successors of each generation in the order of their parents. A successor
    starts where its parent's traced segment ends, so each generation is the run of rays that match,
    in order, the end points of the traced rays of the generation before."""
    import numpy
    count = len(dump)
    generation = numpy.zeros(count, dtype=int)
    parent = numpy.full(count, -1, dtype=int)
    if count == 0:
        return generation, parent
    origins, directions, statuses = dump.origins, dump.directions, dump.statuses
    same = numpy.all(origins == origins[0], axis=1)
    end = count if same.all() else int(numpy.argmin(same))
    start, current = 0, 0
    while end < count:
        parents = start + numpy.flatnonzero(statuses[start:end] == TRACED)
        ends = origins[parents] + directions[parents]
        tolerance = _tolerance(origins[parents], directions[parents])
        # Usually every traced parent has one successor: then the next block matches as a whole.
        block = min(len(parents), count - end)
        close = numpy.all(numpy.abs(ends[:block] - origins[end:end + block]) <= tolerance[:block, None], axis=1)
        if block and close.all():
            matched = list(zip(parents[:block], range(end, end + block)))
        else:
            matched = _match_in_order(parents, ends, tolerance, origins, end, count)
        if not matched:
            # Nothing matched (a dump edited by hand): count the rest as one more generation.
            generation[end:] = current + 1
            break
        for p, child in matched:
            parent[child] = p
        generation[end:end + len(matched)] = current + 1
        start, end, current = end, end + len(matched), current + 1
    return generation, parent


def _match_in_order(parents, ends, tolerance, origins, first, count):
    """Successors from `first` on matched greedily, in order, with the end points of the parents
    (some parents have none)."""
    import numpy
    matched = []
    index, p = first, 0
    while index < count and p < len(parents):
        close = numpy.all(numpy.abs(ends[p:] - origins[index]) <= tolerance[p:, None], axis=1)
        hits = numpy.flatnonzero(close)
        if len(hits) == 0:
            break
        q = p + int(hits[0])
        matched.append((int(parents[q]), index))
        p = q + 1
        index += 1
    return matched


def ray_generations(dump):
    """The generation of every ray of a dump, as a list (see ray_lineage)."""
    return ray_lineage(dump)[0].tolist()


def passing_within(dump, point, radius):
    """Which rays pass within `radius` of the point: a traced ray's segment, an escaped ray's
    half-line ahead of its origin; unfinished rays never do."""
    import numpy
    point = numpy.asarray(point, dtype=float)
    relative = point - dump.origins
    lengths = numpy.linalg.norm(dump.directions, axis=1)
    with numpy.errstate(invalid="ignore", divide="ignore"):
        unit = dump.directions / lengths[:, None]
        along = numpy.einsum("ij,ij->i", relative, unit)
        limit = numpy.where(dump.statuses == TRACED, lengths, numpy.inf)
        foot = numpy.clip(along, 0.0, limit)
        distance = numpy.linalg.norm(relative - unit * foot[:, None], axis=1)
    return (dump.statuses != ACTIVE) & (lengths > 0) & (distance <= radius)


def with_ancestors(selected, parent):
    """The selected rays and all their ancestors, as a boolean mask."""
    import numpy
    keep = numpy.array(selected, dtype=bool)
    frontier = numpy.flatnonzero(keep)
    while len(frontier):
        up = parent[frontier]
        up = up[up >= 0]
        up = up[~keep[up]]
        keep[up] = True
        frontier = numpy.unique(up)
    return keep


def finite_positive(value):
    return value > 0 and math.isfinite(value)
