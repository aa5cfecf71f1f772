"""Building footprints turned into the simulator's polygons: a footprint (outer ring and the inner
rings of its courtyards) checked and repaired by the geometry library, its rings cleaned of
repeated and straight-through vertices and oriented (outer counter-clockwise, inner clockwise),
and extruded to walls and a roof whose normals point out of the building: out of the outer ring,
into each courtyard and up (and a floor facing down when the building does not stand on the
ground). A roof with courtyards is cut into triangles, since one polygon cannot hold a hole."""

from . import geometry


def signed_area(ring):
    """Twice the signed x-y area of a ring (points without the repeated first one); positive when
    the ring runs counter-clockwise seen from above."""
    total = 0.0
    for k in range(len(ring)):
        a, b = ring[k], ring[(k + 1) % len(ring)]
        total += a[0] * b[1] - b[0] * a[1]
    return total


def clean_ring(ring):
    """The ring without its closing point, repeated points and points where it runs straight on."""
    unique = geometry.without_repeats(ring)
    changed = True
    while changed and len(unique) >= 3:
        changed = False
        for k in range(len(unique)):
            a, b, c = unique[k - 1], unique[k], unique[(k + 1) % len(unique)]
            if (b[0] - a[0]) * (c[1] - b[1]) - (b[1] - a[1]) * (c[0] - b[0]) == 0:
                del unique[k]
                changed = True
                break
    return unique


def counter_clockwise(ring):
    return ring if signed_area(ring) > 0 else list(reversed(ring))


def clockwise(ring):
    return ring if signed_area(ring) < 0 else list(reversed(ring))


def _polygon_parts(shape):
    if shape.geom_type == "Polygon":
        return [shape]
    if shape.geom_type in ("MultiPolygon", "GeometryCollection"):
        return [part for member in shape.geoms for part in _polygon_parts(member)]
    return []


def valid_footprints(outer, holes):
    """The footprints to extrude for one outer ring and its inner rings, as (outer, holes) with the
    outer ring counter-clockwise and the inner ones clockwise, and a note: None for a valid
    footprint, else why it was repaired or (with no footprints) why it is unusable. A ring that
    crosses itself is repaired into the parts it encloses where the geometry library can."""
    from shapely.geometry import Polygon
    from shapely.validation import explain_validity, make_valid

    outer = clean_ring(outer)
    if len(outer) < 3:
        return [], "degenerate ring (fewer than three distinct corners or no area)"
    holes = [h for h in (clean_ring(h) for h in holes) if len(h) >= 3 and signed_area(h) != 0]
    shape = Polygon(outer, holes)
    note = None
    if not shape.is_valid:
        reason = explain_validity(shape)
        pieces = [p for p in _polygon_parts(make_valid(shape)) if p.area > 0]
        if not pieces:
            return [], f"invalid footprint ({reason}) that cannot be repaired"
        note = f"invalid footprint ({reason}) repaired into {len(pieces)} part(s)"
    else:
        pieces = [shape]
    footprints = []
    for piece in pieces:
        ring = clean_ring(piece.exterior.coords)
        if len(ring) < 3 or signed_area(ring) == 0:
            continue
        inner = [clean_ring(r.coords) for r in piece.interiors]
        inner = [clockwise(r) for r in inner if len(r) >= 3 and signed_area(r) != 0]
        footprints.append((counter_clockwise(ring), inner))
    if not footprints:
        return [], "no footprint with an area is left after the repair"
    return footprints, note


def _walls(ring, base, top):
    walls = []
    for k in range(len(ring)):
        a, b = ring[k], ring[(k + 1) % len(ring)]
        walls.append(geometry.closed_outline([(a[0], a[1], base), (b[0], b[1], base),
                                              (b[0], b[1], top), (a[0], a[1], top)]))
    return walls


def triangulate(outer, holes):
    """Counter-clockwise triangles (as x-y point triples) that cover the outer ring less the holes."""
    import mapbox_earcut
    import numpy

    rings = [outer] + list(holes)
    points = numpy.array([p[:2] for ring in rings for p in ring], dtype=numpy.float64)
    ends = numpy.cumsum([len(ring) for ring in rings]).astype(numpy.uint32)
    indices = mapbox_earcut.triangulate_float64(points, ends)
    triangles = []
    for k in range(0, len(indices), 3):
        triangle = [tuple(points[i]) for i in indices[k:k + 3]]
        if signed_area(triangle) != 0:
            triangles.append(counter_clockwise(triangle))
    return triangles


def extrude_footprint(outer, holes, base, top):
    """(walls, roof, floor): the polygons of a building over a footprint from valid_footprints.
    Walls run from base to top along every ring (facing out of the outer ring and into every
    courtyard); the roof faces up (one polygon, or triangles around courtyards); the floor, only
    when base > 0, faces down. None when a roof or floor piece gets no start corner that gives it
    the right normal in the simulator."""
    walls = _walls(outer, base, top)
    for hole in holes:
        walls.extend(_walls(hole, base, top))
    pieces = triangulate(outer, holes) if holes else [outer]
    surfaces = {1: [], -1: []}
    for z, facing in [(top, 1)] + ([(base, -1)] if base > 0 else []):
        for piece in pieces:
            ring = piece if facing > 0 else list(reversed(piece))
            outline = geometry.oriented_outline([(p[0], p[1], z) for p in ring])
            if outline is None:
                return None
            surfaces[facing].append(outline)
    return walls, surfaces[1], surfaces[-1]


def point_in_ring(point, ring):
    """Even-odd test of an x-y point against a ring (points without the repeated first one)."""
    inside = False
    x, y = point[0], point[1]
    for k in range(len(ring)):
        a, b = ring[k], ring[(k + 1) % len(ring)]
        if (a[1] > y) != (b[1] > y):
            crossing = a[0] + (y - a[1]) * (b[0] - a[0]) / (b[1] - a[1])
            if x < crossing:
                inside = not inside
    return inside
