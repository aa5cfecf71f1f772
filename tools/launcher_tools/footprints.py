"""Building footprints turned into the simulator's polygons: a ring cleaned of repeated and
straight-through vertices, checked for self-crossing, turned counter-clockwise, and extruded to
walls and a roof whose normals point out of the building."""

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


def _segments_cross(p1, p2, q1, q2):
    def side(a, b, c):
        value = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])
        return (value > 0) - (value < 0)

    d1, d2 = side(q1, q2, p1), side(q1, q2, p2)
    d3, d4 = side(p1, p2, q1), side(p1, p2, q2)
    if d1 != d2 and d3 != d4 and 0 not in (d1, d2, d3, d4):
        return True

    def on_segment(a, b, c):
        return min(a[0], b[0]) <= c[0] <= max(a[0], b[0]) and min(a[1], b[1]) <= c[1] <= max(a[1], b[1])

    return ((d1 == 0 and on_segment(q1, q2, p1)) or (d2 == 0 and on_segment(q1, q2, p2))
            or (d3 == 0 and on_segment(p1, p2, q1)) or (d4 == 0 and on_segment(p1, p2, q2)))


def crosses_itself(ring):
    """Whether two sides of the ring that are not neighbours touch or cross."""
    count = len(ring)
    for i in range(count):
        for j in range(i + 2, count):
            if i == 0 and j == count - 1:
                continue  # the closing side neighbours the first
            if _segments_cross(ring[i], ring[(i + 1) % count], ring[j], ring[(j + 1) % count]):
                return True
    return False


def counter_clockwise(ring):
    return ring if signed_area(ring) > 0 else list(reversed(ring))


def extrude(ring, base, top):
    """Walls and roof of a prism over a clean counter-clockwise ring. A wall runs along its side at
    the base and back at the top, so by the right-hand rule its normal points to the right of the
    side, out of the building; the roof keeps the ring's order and faces up. Returns (walls, roof);
    the roof is None when no start vertex gives it the upward normal in the simulator."""
    walls = []
    for k in range(len(ring)):
        a, b = ring[k], ring[(k + 1) % len(ring)]
        walls.append(geometry.closed_outline([(a[0], a[1], base), (b[0], b[1], base),
                                              (b[0], b[1], top), (a[0], a[1], top)]))
    roof = geometry.oriented_outline([(p[0], p[1], top) for p in ring])
    return walls, roof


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
