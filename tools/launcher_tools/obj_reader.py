"""Wavefront OBJ meshes read into faces in metres: vertices scaled and turned to z-up, faces with
their vertex order kept (or reversed), sorted into building and terrain faces by object or group,
degenerate faces skipped and non-planar ones skipped or split into triangles."""

from . import geometry
from .errors import ToolError, warn


class Face:
    def __init__(self, points, label, terrain):
        self.points = points  # (x, y, z) tuples, no repeated first point
        self.label = label
        self.terrain = terrain


class Mesh:
    def __init__(self):
        self.faces = []
        self.read = 0  # face lines read
        self.skipped = 0


def vertex_reference(token, count, number):
    """The 0-based vertex of a face token ("7", "7/1", "7//1", "-1"), given `count` vertices so far."""
    text = token.split("/")[0]
    try:
        index = int(text)
    except ValueError:
        raise ToolError(f"line {number}: {token!r} is not a vertex reference") from None
    resolved = index - 1 if index > 0 else count + index
    if index == 0 or not 0 <= resolved < count:
        raise ToolError(f"line {number}: vertex {index} does not exist (the file has {count} vertices so far)")
    return resolved


def usable_faces(points, planarity_tolerance, triangulate):
    """The faces to keep of one mesh face: itself when planar, its fan of triangles when it is not
    planar and `triangulate` is set; with a reason when nothing is kept."""
    unique = geometry.without_repeats(points)
    if len(unique) < 3 or geometry.length(geometry.area_vector(unique)) == 0:
        return [], "degenerate face (fewer than three distinct vertices or no area)"
    deviation = geometry.plane_deviation(unique)
    if deviation <= planarity_tolerance:
        return [unique], None
    if not triangulate:
        return [], (f"face is not planar (a vertex lies {deviation:.3g} off its plane); "
                    "--triangulate splits such faces")
    triangles = [[unique[0], unique[k], unique[k + 1]] for k in range(1, len(unique) - 1)]
    return [t for t in triangles if geometry.length(geometry.area_vector(t)) > 0], None


def read_obj(path, scale=1.0, up="z", flip=False, terrain_groups=(), planarity_tolerance=1e-3, triangulate=False):
    """The mesh's faces; warnings name the line of every face that is skipped."""
    mesh = Mesh()
    vertices = []
    group = ""
    terrain_groups = set(terrain_groups)
    found_terrain = False
    try:
        stream = open(path, "r", encoding="utf-8", errors="replace")
    except OSError as error:
        raise ToolError(f"cannot read {path}: {error.strerror}") from None
    with stream:
        for number, line in enumerate(stream, start=1):
            fields = line.split("#", 1)[0].split()
            if not fields:
                continue
            keyword = fields[0]
            if keyword == "v":
                try:
                    x, y, z = (float(v) * scale for v in fields[1:4])
                except ValueError:
                    raise ToolError(f"{path} line {number}: a vertex needs three numbers: {line.strip()!r}") from None
                vertices.append((x, -z, y) if up == "y" else (x, y, z))
            elif keyword in ("o", "g"):
                group = " ".join(fields[1:])
            elif keyword == "f":
                try:
                    indices = [vertex_reference(t, len(vertices), number) for t in fields[1:]]
                except ToolError as error:
                    raise ToolError(f"{path} {error}") from None
                if flip:
                    indices.reverse()
                mesh.read += 1
                label = f"{path} line {number}"
                terrain = group in terrain_groups
                faces, reason = usable_faces([vertices[i] for i in indices], planarity_tolerance, triangulate)
                if reason:
                    warn(f"{label}: {reason}; skipped")
                    mesh.skipped += 1
                for face in faces:
                    mesh.faces.append(Face(face, label, terrain))
                    found_terrain = found_terrain or terrain
    if terrain_groups and not found_terrain:
        warn(f"no face of {path} is in the terrain group(s) {', '.join(sorted(terrain_groups))}")
    return mesh
