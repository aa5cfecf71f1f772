"""The polygon normal exactly as the simulator computes it (the normal of the first three vertices
by the right-hand rule, turned over when most consecutive vertex triples wind the other way), and
the plain geometry the importer needs to check that a polygon gets the orientation it means."""

import math


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def dot(a, b):
    return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]


def _negated_cross_at(p1, p2, p3):
    n = cross(sub(p1, p2), sub(p3, p2))
    return (-n[0], -n[1], -n[2])


def _normalized(v):
    s = (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]
    if abs(s - 1) > 1e-47:
        root = math.sqrt(s) if s >= 0 else float("nan")
        if root == 0:
            return (float("nan"),) * 3
        return (v[0] / root, v[1] / root, v[2] / root)
    return v


def simulator_normal(polygon):
    """The unit normal the simulator gives the coordinate list; (0, 0, 0) below three vertices,
    NaN components when the first three vertices lie on one line."""
    nv = len(polygon) // 3
    if len(polygon) <= 8:
        return (0.0, 0.0, 0.0)
    vertex = [tuple(polygon[3 * k:3 * k + 3]) for k in range(nv)]
    n = _normalized(_negated_cross_at(vertex[0], vertex[1], vertex[2]))
    votes_for, votes_against = 1, 0
    for i in range(nv - 2):
        n2 = _negated_cross_at(vertex[i], vertex[i + 1], vertex[i + 2])
        if dot(n, n2) > 0:
            votes_for += 1
        else:
            votes_against += 1
    if votes_against > votes_for:
        n = (-n[0], -n[1], -n[2])
    return n


def area_vector(points):
    """Newell's vector of a closed outline (points without the repeated first one): its direction is
    the outline's true normal by the right-hand rule, its length twice the area."""
    x = y = z = 0.0
    count = len(points)
    for k in range(count):
        a, b = points[k], points[(k + 1) % count]
        x += (a[1] - b[1]) * (a[2] + b[2])
        y += (a[2] - b[2]) * (a[0] + b[0])
        z += (a[0] - b[0]) * (a[1] + b[1])
    return (x, y, z)


def length(v):
    return math.sqrt(dot(v, v))


def plane_deviation(points):
    """The largest distance of a vertex from the plane through the first vertex along the outline's
    Newell normal; None for an outline without area."""
    normal = area_vector(points)
    size = length(normal)
    if size == 0:
        return None
    unit = (normal[0] / size, normal[1] / size, normal[2] / size)
    origin = points[0]
    return max(abs(dot(unit, sub(p, origin))) for p in points)


def without_repeats(points):
    """The points of an outline without consecutive repeats and without a last point that repeats
    the first (the outline's closing point), as tuples in their order."""
    unique = []
    for p in points:
        p = tuple(p)
        if not unique or unique[-1] != p:
            unique.append(p)
    if len(unique) > 1 and unique[0] == unique[-1]:
        unique.pop()
    return unique


def closed_outline(points):
    """The coordinate list of an outline, its first vertex repeated at the end."""
    values = []
    for p in list(points) + [points[0]]:
        values.extend((float(p[0]), float(p[1]), float(p[2])))
    return values


def oriented_outline(points, starts=None):
    """The closed coordinate list of a planar outline whose simulator normal agrees with its true
    normal: the outline starts at the first vertex for which that holds (turning the start keeps
    the outline and its orientation). None when no start works, or none of the first `starts`."""
    true_normal = area_vector(points)
    count = len(points) if starts is None else min(starts, len(points))
    for start in range(count):
        rotated = points[start:] + points[:start]
        values = closed_outline(rotated)
        if dot(simulator_normal(values), true_normal) > 0:
            return values
    return None
