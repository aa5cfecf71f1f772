"""What makes a run meaningless, found before it runs: the inputs as the run reads them (dumped by
the build's run_inputs program through the simulator's own readers), checked for a transmitter
inside a building or below the ground, receivers there, polygons the simulator cannot use or
orient, coordinates near its far point and edge files that do not match their polygons."""

import math
import os
from collections import Counter

import numpy

from . import footprints, geometry, receivers
from .errors import ToolError

FAR_POINT = 100000.0
NEAR_FAR_POINT = 90000.0  # coordinates from here on come within a tenth of the far point
SHOWN = 3  # offenders named per finding
# A point is inside a closed surface when a ray from it crosses the surface an odd number of times.
# The ray goes up, tilted by an odd small amount, so that it passes between the corners and sides
# of a scene's triangles instead of through them (a grid receiver below a roof's diagonal, say).
TILT = (1.234567e-4 * math.sqrt(2.0), 2.345678e-4 * math.sqrt(3.0))


class RunInputs:
    """What a run reads: transmitter, receiver description and points, the four files' entries."""

    def __init__(self):
        self.transmitter = None
        self.receiver = None  # receivers.ReceiverDescription
        self.points = []
        self.files = {}  # name -> list of entries (lists of doubles), in file order


def read_dump(path):
    """The dump written by run_inputs."""
    inputs = RunInputs()
    with open(path, "r", encoding="ascii") as stream:
        lines = iter(stream.read().split("\n"))

    def values(text):
        return [float.fromhex(v) for v in text.split()]

    try:
        inputs.transmitter = tuple(values(next(lines).split(" ", 1)[1]))
        fields = next(lines).split()
        code, bounds = int(fields[1]), values(" ".join(fields[2:]))
        inputs.receiver = receivers.ReceiverDescription(code, *bounds)
        count = int(next(lines).split()[1])
        inputs.points = [tuple(values(next(lines))) for _ in range(count)]
        for _ in range(4):
            _, name, count = next(lines).split()
            entries = []
            for _ in range(int(count)):
                size, *numbers = next(lines).split(" ")
                entries.append(values(" ".join(numbers)) if int(size) else [])
            inputs.files[name] = entries
        if next(lines) != "end":
            raise ValueError("no end")
    except (StopIteration, ValueError, IndexError) as error:
        raise ToolError(f"the run's inputs could not be read back from {path}: {error}") from None
    return inputs


def receiver_points(inputs, limit=5_000_000):
    """The run's receiver points as an array, the grids walked the way the run walks them."""
    description = inputs.receiver
    if description.code in (receivers.GRID_2D, receivers.GRID_3D):
        xs, ys = description.x_values(), description.y_values()
        zs = [description.zmin] if description.code == receivers.GRID_2D else description.z_values()
        if len(xs) * len(ys) * len(zs) > limit:
            raise ToolError(f"the receiver grid has {len(xs) * len(ys) * len(zs)} points; check_scene walks at most "
                            f"{limit}")
        z, y, x = numpy.meshgrid(numpy.array(zs), numpy.array(ys), numpy.array(xs), indexing="ij")
        return numpy.stack([x.ravel(), y.ravel(), z.ravel()], axis=1)
    return numpy.array(inputs.points, dtype=float).reshape(-1, 3)


# ----------------------------------------------------------------------------- surfaces as triangles

def polygon_triangles(vertices):
    """Triangles (3 x 3 arrays) covering a planar polygon (vertices without the closing repeat),
    cut in the plane of its two widest axes; none when it has no area."""
    normal = geometry.area_vector(vertices)
    if geometry.length(normal) == 0:
        return []
    if len(vertices) == 3:
        return [numpy.array(vertices, dtype=float)]
    drop = max(range(3), key=lambda k: abs(normal[k]))
    keep = [k for k in range(3) if k != drop]
    flat = [(p[keep[0]], p[keep[1]]) for p in vertices]
    try:
        pieces = footprints.triangulate(flat, [])
    except Exception:  # a polygon the triangulation cannot cut (crossing itself) gives no surface
        return []
    lookup = {}
    for p, q in zip(flat, vertices):
        lookup.setdefault(p, q)
    return [numpy.array([lookup[tuple(c)] for c in piece]) for piece in pieces]


class Surfaces:
    """Triangles of a set of polygons with the polygon each came from, for the crossing counts."""

    def __init__(self, polygons, cut=None):
        """`polygons` are (index, vertices) pairs; `cut` may give the triangles of an index."""
        triangles, owners = [], []
        for index, polygon in polygons:
            for triangle in (cut[index] if cut is not None else polygon_triangles(polygon)):
                triangles.append(triangle)
                owners.append(index)
        self.triangles = numpy.array(triangles, dtype=float).reshape(-1, 3, 3)
        self.owners = numpy.array(owners, dtype=int)
        # Sheared so that the tilted ray runs straight up: x' = x - a z, y' = y - b z.
        shear = self.triangles.copy()
        shear[:, :, 0] -= TILT[0] * shear[:, :, 2]
        shear[:, :, 1] -= TILT[1] * shear[:, :, 2]
        self.sheared = shear

    def __len__(self):
        return len(self.triangles)

    def crossings(self, points):
        """Per point, how many triangles the ray from it (up, tilted) crosses, and the first polygon
        it crosses (-1 for none)."""
        counts, first, _ = self.crossings_and_distance(points)
        return counts, first

    def crossings_and_distance(self, points):
        """crossings() and, per point, the height up to the first triangle crossed (inf for none)."""
        points = numpy.asarray(points, dtype=float).reshape(-1, 3)
        counts = numpy.zeros(len(points), dtype=int)
        first = numpy.full(len(points), -1, dtype=int)
        nearest = numpy.full(len(points), numpy.inf)
        if not len(points) or not len(self):
            return counts, first, nearest
        px = points[:, 0] - TILT[0] * points[:, 2]
        py = points[:, 1] - TILT[1] * points[:, 2]
        order = numpy.argsort(px, kind="stable")
        sorted_x = px[order]
        # The points in each triangle's x range, found for all triangles at once.
        lows = numpy.searchsorted(sorted_x, self.sheared[:, :, 0].min(axis=1), side="left")
        highs = numpy.searchsorted(sorted_x, self.sheared[:, :, 0].max(axis=1), side="right")
        y_low = self.sheared[:, :, 1].min(axis=1)
        y_high = self.sheared[:, :, 1].max(axis=1)
        for t in numpy.nonzero(highs > lows)[0]:
            tri = self.sheared[t]
            candidates = order[lows[t]:highs[t]]
            y = py[candidates]
            candidates = candidates[(y >= y_low[t]) & (y <= y_high[t])]
            if not len(candidates):
                continue
            (x0, y0, z0), (x1, y1, z1), (x2, y2, z2) = tri
            det = (y1 - y2) * (x0 - x2) + (x2 - x1) * (y0 - y2)
            if det == 0:
                continue  # seen edge-on along the ray
            x, y = px[candidates], py[candidates]
            l0 = ((y1 - y2) * (x - x2) + (x2 - x1) * (y - y2)) / det
            l1 = ((y2 - y0) * (x - x2) + (x0 - x2) * (y - y2)) / det
            l2 = 1.0 - l0 - l1
            inside = (l0 >= 0) & (l1 >= 0) & (l2 >= 0)
            height = l0 * z0 + l1 * z1 + l2 * z2 - points[candidates, 2]
            hit = inside & (height > 0)
            hits = candidates[hit]
            counts[hits] += 1
            closer = height[hit] < nearest[hits]
            nearest[hits[closer]] = height[hit][closer]
            first[hits[closer]] = self.owners[t]
        return counts, first, nearest


# ------------------------------------------------------------------------------------ findings

class Finding:
    """One check's result: how many offenders, the first few described, and whether it makes the
    run meaningless."""

    def __init__(self, title, count, total=None, offenders=(), fatal=False, detail="", warning=False):
        self.title = title
        self.count = count
        self.total = total
        self.offenders = list(offenders)[:SHOWN]
        self.fatal = fatal and count > 0
        self.warning = warning and count > 0 and not self.fatal
        self.detail = detail

    def mark(self):
        if self.fatal:
            return "MEANINGLESS"
        if self.warning:
            return "warning"
        return "found" if self.count else "ok"

    def text(self):
        share = ""
        if self.total:
            share = f" of {self.total} ({100.0 * self.count / self.total:.1f}%)"
        line = f"{self.title}: {self.count}{share}"
        if self.detail:
            line += f" {self.detail}"
        if self.offenders:
            line += "; first: " + "; ".join(self.offenders)
        return line


def point_text(p):
    return "(" + ", ".join(f"{v:g}" for v in p) + ")"


def whole_vertices(entry):
    return [tuple(entry[3 * k:3 * k + 3]) for k in range(len(entry) // 3)]


def polygon_findings(name, entries, planarity_tolerance):
    """Polygons with fewer than three vertices, open outlines, non-planar polygons of one file."""
    short, open_outlines, bent = [], [], []
    largest = 0.0
    for line, entry in enumerate(entries, start=1):
        vertices = whole_vertices(entry)
        if len(vertices) < 3:
            short.append(f"{name} line {line} ({len(vertices)} vertices)")
            continue
        if vertices[0] != vertices[-1]:
            open_outlines.append(f"{name} line {line}")
        outline = geometry.without_repeats(vertices)
        deviation = geometry.plane_deviation(outline) if len(outline) >= 3 else None
        if deviation is not None and deviation > planarity_tolerance:
            bent.append((deviation, line))
            largest = max(largest, deviation)
    bent_text = [f"{name} line {line} ({deviation:.3g} off its plane)" for deviation, line in bent]
    return [
        Finding(f"{name}: polygons with fewer than three vertices (never hit)", len(short), offenders=short),
        Finding(f"{name}: open outlines (the last vertex is not the first; no side closes them)", len(open_outlines),
                offenders=open_outlines),
        Finding(f"{name}: non-planar polygons (a vertex more than {planarity_tolerance:g} off the plane)", len(bent),
                offenders=bent_text, detail=f"(largest distance {largest:.3g})" if bent else ""),
    ]


def far_point_finding(inputs, points):
    offenders = []
    count = 0
    for name in ("buildings", "terrain", "buildings_edges", "terrain_edges"):
        for line, entry in enumerate(inputs.files[name], start=1):
            values = entry[:6] if name.endswith("edges") else entry  # an edge's normals are no coordinates
            near = [v for v in values if not abs(v) < NEAR_FAR_POINT]  # NaN too
            if near:
                count += len(near)
                offenders.append(f"{name} line {line} ({near[0]:g})")
    for label, array in (("transmitter", numpy.array([inputs.transmitter])), ("receiver", points)):
        near = ~(numpy.abs(array) < NEAR_FAR_POINT)  # NaN too
        if near.any():
            count += int(near.sum())
            offenders.append(f"{label} {point_text(array[numpy.argmax(near.any(axis=1))])}")
    return Finding(f"coordinates of {NEAR_FAR_POINT:g} or more in size, or not numbers (inside tests are right "
                   f"only below {FAR_POINT:g})", count, offenders=offenders)


def _shells(polygons):
    """Groups of building polygons joined by shared sides that enclose a volume, open at most at
    their lowest height (a floor left out): lists of (index, vertices)."""
    parent = list(range(len(polygons)))

    def root(i):
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    sides = {}
    rings = []
    for k, (_, vertices) in enumerate(polygons):
        ring = geometry.without_repeats(vertices)
        rings.append(ring)
        for i in range(len(ring)):
            side = frozenset((ring[i], ring[(i + 1) % len(ring)]))
            if side in sides:
                parent[root(k)] = root(sides[side][0])
                sides[side].append(k)
            else:
                sides[side] = [k]
    groups = {}
    for k in range(len(polygons)):
        groups.setdefault(root(k), []).append(k)
    shells = []
    for key, members in groups.items():
        if len(members) < 4:
            continue
        low = min(p[2] for k in members for p in rings[k])
        ok = True
        for k in members:
            ring = rings[k]
            for i in range(len(ring)):
                a, b = ring[i], ring[(i + 1) % len(ring)]
                n = len(sides[frozenset((a, b))])
                if n != 2 and not (n == 1 and a[2] == low and b[2] == low):
                    ok = False
                    break
            if not ok:
                break
        if ok:
            shells.append([polygons[k] for k in members])
    return shells


def inward_normal_finding(inputs):
    """Faces of closed buildings whose normal, as the simulator computes it, points into the building."""
    entries = inputs.files["buildings"]
    polygons = [(line, whole_vertices(e)) for line, e in enumerate(entries, start=1) if len(e) // 3 >= 3]
    shells = _shells(polygons)
    inward, faces = [], 0
    buildings_inward = 0
    for shell in shells:
        cut = {line: polygon_triangles(geometry.without_repeats(v)) for line, v in shell}
        surfaces = Surfaces([(line, None) for line, _ in shell], cut)
        probes, lines = [], []
        for line, vertices in shell:
            normal = geometry.simulator_normal([c for p in vertices for c in p])
            triangles = cut[line]
            if not triangles or not all(math.isfinite(c) for c in normal):
                continue
            triangle = max(triangles, key=lambda t: geometry.length(geometry.area_vector([tuple(p) for p in t])))
            centre = triangle.mean(axis=0)
            size = max(1.0, float(numpy.abs(triangle).max()))
            step = 1e-6 * size  # off the face, far above rounding, far below any building's size
            probes.append(centre + step * numpy.array(normal))
            lines.append(line)
        faces += len(lines)
        counts, _ = surfaces.crossings(numpy.array(probes).reshape(-1, 3))
        wrong = [line for line, count in zip(lines, counts) if count % 2 == 1]
        if wrong:
            buildings_inward += 1
            inward.extend(f"buildings line {line}" for line in wrong)
    return Finding("closed buildings with faces whose normal points inward", buildings_inward, total=len(shells) or None,
                   offenders=inward, detail=f"({len(inward)} faces)" if inward else "")


def inside_findings(inputs, points):
    """The transmitter and the receivers inside buildings or below the ground: the transmitter's
    two findings first, then the receivers'."""
    transmitter_findings, receiver_findings = [], []
    transmitter = numpy.array([inputs.transmitter])
    for name, what in (("buildings", "inside a building"), ("terrain", "below the ground")):
        entries = inputs.files[name]
        surfaces = Surfaces([(line, geometry.without_repeats(whole_vertices(e)))
                             for line, e in enumerate(entries, start=1) if len(e) // 3 >= 3])
        if not len(surfaces):
            transmitter_findings.append(Finding(f"transmitter {what}", 0, detail=f"(no {name} polygons)"))
            continue
        counts, first = surfaces.crossings(transmitter)
        offenders = [f"{point_text(inputs.transmitter)} under {name} line {first[0]}"] if counts[0] % 2 else []
        transmitter_findings.append(Finding(f"transmitter {what}", int(counts[0] % 2), offenders=offenders,
                                            fatal=True))
        counts, first = surfaces.crossings(points)
        odd = numpy.nonzero(counts % 2 == 1)[0]
        offenders = [f"{point_text(points[i])} under {name} line {first[i]}" for i in odd[:SHOWN]]
        # Every receiver under the ground: the map holds nothing of the world above it.
        all_under = name == "terrain" and len(points) > 0 and len(odd) == len(points)
        receiver_findings.append(Finding(f"receivers {what}", len(odd), total=len(points), offenders=offenders,
                                         fatal=all_under, detail="(all of them)" if all_under else ""))
    return transmitter_findings + receiver_findings


def edge_findings(inputs, expected):
    """Per edge file, the edges that are not what extract_edges finds in its polygon file (stale)
    and those it finds that the file lacks. `expected` maps the edge file's name to the entries
    extract_edges writes for the polygon file."""
    findings = []
    for name in ("buildings_edges", "terrain_edges"):
        # The run reads the first twelve values of a line; shorter lines are blank ones it drops.
        present = [(line, tuple(e[:12])) for line, e in enumerate(inputs.files[name], start=1) if len(e) >= 12]
        wanted = Counter(tuple(e[:12]) for e in expected[name] if len(e) >= 12)
        if not present and wanted:
            findings.append(Finding(f"{name}: empty while extract_edges finds {sum(wanted.values())} edges (no "
                                    "diffraction in this run)", 0))
            continue
        stale = []
        remaining = Counter(wanted)
        for line, edge in present:
            if remaining[edge] > 0:
                remaining[edge] -= 1
            else:
                stale.append(f"{name} line {line}")
        missing = sum(remaining.values())
        findings.append(Finding(f"{name}: edges that extract_edges does not find in the polygon file (stale)",
                                len(stale) + missing, offenders=stale, fatal=True,
                                detail=f"({len(stale)} not found, {missing} missing)" if stale or missing else ""))
    return findings


# ------------------------------------------------------------------- the run's settings and folders

RAYS, GENERATIONS, CAPTURE = 15, 16, 17  # arguments 16, 17 and 18
PI = 3.14159  # as the fan's spacing is computed


def atoi(text):
    """The C library's atoi: leading blanks, a sign and the digits that follow; 0 without digits."""
    rest = text.lstrip(" \t\n\v\f\r")
    sign = ""
    if rest[:1] in ("+", "-"):
        sign, rest = rest[0], rest[1:]
    digits = ""
    for character in rest:
        if character not in "0123456789":
            break
        digits += character
    return int(sign + digits) if digits else 0


def run_folders(buildings_path, transmitter_text):
    """Report lines on the run identifier and the folders the run derives from the building path:
    the identifier is the path component after its first "tmp/"."""
    position = buildings_path.find("tmp/")
    if position < 0:
        return []
    rest = buildings_path[position + 4:]
    identifier = rest.split("/")[0]
    work = buildings_path[:position + 4] + identifier + "/"
    lines = [f"run identifier {identifier!r} (the folder after the first \"tmp/\" of {buildings_path!r}); "
             f"coverage file {work}coverage/{transmitter_text}.txt; run log tmp/{identifier}/logs/"
             f"{identifier}_launcher.log below the current folder"]
    others = []
    start = position + 1
    while True:
        found = buildings_path.find("tmp/", start)
        if found < 0:
            break
        others.append(found)
        start = found + 1
    if others:
        lines.append(f"note: the building path holds \"tmp/\" {len(others) + 1} times; the first one (character "
                     f"{position + 1}, ending {buildings_path[:position + 4]!r}) decides the identifier and the work "
                     f"folder {work}, not the last one (character {others[-1] + 1})")
    return lines


def scene_bounds(inputs):
    """(low, high) corners of every building and terrain vertex, or None for an empty scene."""
    values = [v for name in ("buildings", "terrain") for e in inputs.files[name] for v in e[:len(e) // 3 * 3]]
    if not values:
        return None
    vertices = numpy.array(values, dtype=float).reshape(-1, 3)
    vertices = vertices[numpy.isfinite(vertices).all(axis=1)]
    if not len(vertices):
        return None
    return vertices.min(axis=0), vertices.max(axis=0)


def fan_spacing(rays):
    """The initial fan's angular spacing for RAY_NUM rays: 3.14159 / int(sqrt(N / 2)); None without rows."""
    rows = int(math.sqrt(rays / 2)) if rays > 0 else 0
    return PI / rows if rows > 0 else None


def setting_findings(inputs, points, arguments, folder_exists=os.path.isdir):
    """What the run's numbers and folders make meaningless (no rays, receivers all outside the
    scene, a transmitter far away or not a number, a coverage folder that is missing) or doubtful
    (a fan too sparse for the receivers at the scene's far corner, capture spheres that reach
    under the ground)."""
    findings = []
    counted = [(label, arguments[k], atoi(arguments[k])) for label, k in (("RAY_NUM (argument 16)", RAYS),
                                                                        ("MAX_ITERATIONS (argument 17)", GENERATIONS))]
    zero = [f"{label} {text!r} reads as {value}" for label, text, value in counted if value <= 0]
    findings.append(Finding("zero rays or generations", len(zero), offenders=zero, fatal=True))

    transmitter = numpy.array(inputs.transmitter, dtype=float)
    bad = [f"{axis} {value!r}" for axis, value in zip("xyz", inputs.transmitter) if not math.isfinite(value)]
    findings.append(Finding("transmitter coordinates that are not numbers (NaN or infinite)", len(bad),
                            offenders=bad, fatal=True))

    bounds = scene_bounds(inputs)
    if bounds is not None and len(points):
        low, high = bounds
        xy = numpy.asarray(points, dtype=float)[:, :2]
        outside = ~((xy >= low[:2]) & (xy <= high[:2])).all(axis=1)
        count = int(outside.sum())
        offenders = [point_text(points[i]) for i in numpy.nonzero(outside)[0][:SHOWN]]
        findings.append(Finding(f"receivers outside the scene's bounds (x {low[0]:g} to {high[0]:g}, y {low[1]:g} "
                                f"to {high[1]:g})", count, total=len(points), offenders=offenders,
                                fatal=count == len(points),
                                detail="(all of them)" if count == len(points) else ""))
        # Across the ground only: a transmitter high above a scene (a mast, a drone) is no fault.
        size = float(max(high[0] - low[0], high[1] - low[1]))
        gap = numpy.maximum(numpy.maximum(low[:2] - transmitter[:2], transmitter[:2] - high[:2]), 0.0)
        distance = float(numpy.sqrt((gap * gap).sum())) if not bad else 0.0
        far = distance > size
        findings.append(Finding("transmitter outside the scene's bounds by more than the scene's size", int(far),
                                offenders=[f"{point_text(inputs.transmitter)} is {distance:.6g} from the bounds, "
                                           f"the scene {size:.6g} across"] if far else [], fatal=True))

    coverage = run_folders_path(arguments[0])
    if coverage is not None and not folder_exists(coverage):
        findings.append(Finding("output folders missing (the run could not write its result)", 1,
                                offenders=[f"coverage folder {coverage}"], fatal=True))

    rays, capture = atoi(arguments[RAYS]), _atof(arguments[CAPTURE])
    spacing = fan_spacing(rays)
    if spacing is not None and capture > 0 and len(points) and not bad:
        findings.append(sparse_fan_finding(inputs, points, bounds, spacing, capture))
    if capture > 0 and len(points):
        findings.append(clearance_finding(inputs, points, capture))
    return findings


def _atof(text):
    from .textnumbers import atof
    return atof(text)


def run_folders_path(buildings_path):
    position = buildings_path.find("tmp/")
    if position < 0:
        return None
    identifier = buildings_path[position + 4:].split("/")[0]
    return buildings_path[:position + 4] + identifier + "/coverage/"


def sparse_fan_finding(inputs, points, bounds, spacing, capture):
    """The rule for a map without holes: neighbouring rays Δ · d apart stay within √2 · r of every
    receiver, d the farthest corner of the scene (at the receivers' height) or the farthest receiver."""
    transmitter = numpy.array(inputs.transmitter, dtype=float)
    points = numpy.asarray(points, dtype=float)
    height = float(numpy.median(points[:, 2]))
    if bounds is not None:
        low, high = bounds
        corners = numpy.array([(x, y, height) for x in (low[0], high[0]) for y in (low[1], high[1])])
        where = "the scene's far corner"
    else:
        corners = points
        where = "the farthest receiver"
    distances = numpy.sqrt(((corners - transmitter) ** 2).sum(axis=1))
    corner = corners[int(numpy.argmax(distances))]
    d = float(distances.max())
    gap, allowed = spacing * d, math.sqrt(2.0) * capture
    sparse = gap >= allowed
    detail = ""
    if sparse:
        rows = math.ceil(PI * d / allowed)
        detail = (f"(at {where} {point_text(corner)}, {d:.4g} from the transmitter, neighbouring rays are "
                  f"{gap:.4g} apart, more than sqrt(2) x the capture distance {capture:g} = {allowed:.4g}: "
                  f"receivers there catch no ray; about {2 * rows * rows} rays keep the map without holes)")
    return Finding("fan too sparse for the receivers", int(sparse), detail=detail, warning=True)


def clearance_finding(inputs, points, capture):
    """Receivers nearer the ground below them than the capture distance: their capture spheres reach
    under the ground (the height above the terrain below, else above the scene's lowest point 0)."""
    points = numpy.asarray(points, dtype=float)
    entries = inputs.files["terrain"]
    ground = Surfaces([(line, geometry.without_repeats([(x, y, -z) for x, y, z in whole_vertices(e)]))
                       for line, e in enumerate(entries, start=1) if len(e) // 3 >= 3])
    if len(ground):
        mirrored = points * numpy.array([1.0, 1.0, -1.0])
        _, _, clearance = ground.crossings_and_distance(mirrored)
        under = numpy.isfinite(clearance)
    else:
        clearance, under = points[:, 2], numpy.ones(len(points), dtype=bool)
    low = under & (clearance < capture)
    count = int(low.sum())
    offenders = [f"{point_text(points[i])}, {clearance[i]:.3g} above the ground" for i in numpy.nonzero(low)[0][:SHOWN]]
    return Finding(f"receivers nearer the ground than the capture distance {capture:g} (their capture spheres reach "
                   "under it)", count, total=len(points), offenders=offenders, warning=True)
