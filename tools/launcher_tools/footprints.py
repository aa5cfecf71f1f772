"""Building footprints turned into the simulator's polygons: a footprint (outer ring and the inner
rings of its courtyards) checked and repaired by the geometry library, its rings cleaned of
repeated and straight-through vertices and oriented (outer counter-clockwise, inner clockwise),
and extruded to walls and a roof whose normals point out of the building: out of the outer ring,
into each courtyard and up (and a floor facing down when the building does not stand on the
ground). A roof with courtyards is cut into triangles, since one polygon cannot hold a hole, and so
is a roof of more than LARGEST_SURFACE corners."""

from . import geometry


# Roofs and floors of more corners than this are cut into triangles: every test of a point against
# one polygon (the edge tool's, the simulator's) takes time in its number of corners, so one surface
# of a huge footprint would make the edge search quadratic in it.
LARGEST_SURFACE = 256
CUT_STARTS = 8  # start corners tried for a piece of a cut roof before it is cut into triangles


def signed_area(ring):
    """Twice the signed x-y area of a ring (points without the repeated first one); positive when
    the ring runs counter-clockwise seen from above."""
    total = 0.0
    for k in range(len(ring)):
        a, b = ring[k], ring[(k + 1) % len(ring)]
        total += a[0] * b[1] - b[0] * a[1]
    return total


def _straight(a, b, c):
    return (b[0] - a[0]) * (c[1] - b[1]) - (b[1] - a[1]) * (c[0] - b[0]) == 0


def clean_ring(ring):
    """The ring without its closing point, repeated points and points where it runs straight on,
    in one pass over the ring (a point dropped can only make its neighbours straight)."""
    kept = []
    for p in geometry.without_repeats(ring):
        kept.append(p)
        while len(kept) >= 3 and _straight(kept[-3], kept[-2], kept[-1]):
            del kept[-2]
    # Where the ring closes, the last points and the first ones meet.
    start = 0
    while len(kept) - start >= 3:
        if _straight(kept[-2], kept[-1], kept[start]):
            kept.pop()
        elif _straight(kept[-1], kept[start], kept[start + 1]):
            start += 1
        else:
            break
    return kept[start:]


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
        # A sliver whose area rounds to 0 (either way of summing it) covers nothing and has no normal.
        if signed_area(triangle) != 0 and geometry.area_vector([(p[0], p[1], 0.0) for p in triangle])[2] != 0:
            triangles.append(counter_clockwise(triangle))
    return triangles


def surface_pieces(outer, holes):
    """Counter-clockwise pieces without holes, of at most LARGEST_SURFACE corners each, that cover
    the outer ring less the holes: a large footprint is halved across the longer side of its box
    until its parts are small (each halving costs time in the corners, so the whole takes n log n),
    and every part with holes is cut into triangles."""
    from shapely.geometry import Polygon

    pieces = []
    _halved(Polygon(outer, holes), pieces)
    return pieces


def _corner_count(shape):
    return len(shape.exterior.coords) - 1 + sum(len(ring.coords) - 1 for ring in shape.interiors)


def _halved(shape, pieces, depth=0):
    from shapely.ops import clip_by_rect

    if _corner_count(shape) <= LARGEST_SURFACE or depth >= 64:
        ring = clean_ring(shape.exterior.coords)
        if len(ring) < 3 or signed_area(ring) == 0:
            return
        inner = [clockwise(r) for r in (clean_ring(r.coords) for r in shape.interiors)
                 if len(r) >= 3 and signed_area(r) != 0]
        pieces.extend(triangulate(counter_clockwise(ring), inner) if inner else [counter_clockwise(ring)])
        return
    # The boxes reach beyond the shape but along the cut: sides lying on a box's border make the
    # geometry library's clipping quadratic in them.
    x0, y0, x1, y1 = shape.bounds
    pad = max(x1 - x0, y1 - y0, 1.0)
    if x1 - x0 >= y1 - y0:
        middle = (x0 + x1) / 2
        boxes = [(x0 - pad, y0 - pad, middle, y1 + pad), (middle, y0 - pad, x1 + pad, y1 + pad)]
    else:
        middle = (y0 + y1) / 2
        boxes = [(x0 - pad, y0 - pad, x1 + pad, middle), (x0 - pad, middle, x1 + pad, y1 + pad)]
    for box in boxes:
        for part in _polygon_parts(clip_by_rect(shape, *box)):
            if part.area > 0:
                _halved(part, pieces, depth + 1)


def extrude_footprint(outer, holes, base, top):
    """(walls, roof, floor): the polygons of a building over a footprint from valid_footprints.
    Walls run from base to top along every ring (facing out of the outer ring and into every
    courtyard); the roof faces up (one polygon, or triangles around courtyards); the floor, only
    when base > 0, faces down. None when a roof or floor piece gets no start corner that gives it
    the right normal in the simulator."""
    walls = _walls(outer, base, top)
    for hole in holes:
        walls.extend(_walls(hole, base, top))
    cut = bool(holes) or len(outer) > LARGEST_SURFACE
    pieces = surface_pieces(outer, holes) if cut else [outer]
    surfaces = {1: [], -1: []}
    for z, facing in [(top, 1)] + ([(base, -1)] if base > 0 else []):
        for piece in pieces:
            ring = piece if facing > 0 else list(reversed(piece))
            # The majority of a piece's corners decides its normal whatever the start, so a cut piece
            # that fails at a few starts goes to triangles at once.
            outline = geometry.oriented_outline([(p[0], p[1], z) for p in ring], None if not cut else CUT_STARTS)
            if outline is not None:
                surfaces[facing].append(outline)
                continue
            if not cut:
                return None
            # A piece whose corners are mostly re-entrant gets no normal by the majority of its
            # corners: its triangles do (a sliver that the rounding leaves without one covers nothing).
            for triangle in triangulate(piece, []):
                ring = triangle if facing > 0 else list(reversed(triangle))
                outline = geometry.oriented_outline([(p[0], p[1], z) for p in ring])
                if outline is not None:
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
