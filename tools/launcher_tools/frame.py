"""The scene's frame: the projection of the input to metres, the shift to a local origin that
keeps every coordinate below the simulator's limit, and the frame file scene.json that maps scene
coordinates back to the input (scene = projected - offset)."""

import json
import math
import re

from .errors import ToolError
from .wholefile import write_text_whole

# The simulator decides inside or outside by counting crossings towards a far point at 100000 on
# every axis, which is right only while the whole scene stays below that coordinate.
COORDINATE_LIMIT = 100000.0
FRAME_FILE = "scene.json"


class Projection:
    """project(x, y) gives metres; `crs` is the input's coordinate reference system as given
    (None when unknown), `projection` the metric frame as a PROJ string or WKT (None when the
    input is taken as metres), `description` a sentence for the user."""

    def __init__(self, project, crs, projection, description):
        self.project = project
        self.crs = crs
        self.projection = projection
        self.description = description


def identity(crs=None):
    return Projection(lambda x, y: (x, y), crs, None, "none (coordinates taken as metres)")


def parse_crs(text, unknown):
    """pyproj's CRS for a name, PROJ string or WKT; `unknown` is the message for a text it cannot read."""
    try:
        from pyproj import CRS
    except ImportError:
        raise ToolError("pyproj is not installed (Debian package python3-pyproj; scripts/install-deps.sh installs it)")
    try:
        return CRS.from_user_input(text)
    except Exception:  # pyproj raises its own error kinds for texts it cannot read
        raise ToolError(unknown) from None


def mesh_frame(crs_name):
    """A mesh's frame: its coordinates (scaled and upright) are taken as they are; with a named
    projected system that system is the frame's projection."""
    if not crs_name or crs_name == "local":
        return identity(crs_name)
    source = parse_crs(crs_name, f"unknown coordinate reference system {crs_name!r}")
    if source.is_geographic:
        raise ToolError(f"--crs {crs_name} is longitude/latitude; a mesh's coordinates need a projected system")
    return Projection(lambda x, y: (x, y), crs_name, source.to_wkt(), f"none (the mesh's coordinates in {crs_name})")


def projection_for(points, crs_name):
    """The projection of input points (x, y) in `crs_name` to metres: geographic coordinates to a
    transverse Mercator projection centred on the points, projected ones scaled to metres, 'local'
    kept as they are."""
    if crs_name == "local":
        return identity("local")
    source = parse_crs(crs_name, f"unknown coordinate reference system {crs_name!r}")
    from pyproj import CRS, Transformer
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    if source.is_geographic:
        if not xs or min(ys) < -90 or max(ys) > 90 or min(xs) < -180 or max(xs) > 180:
            raise ToolError(f"coordinates are not longitude/latitude in {crs_name}; give the input's --crs "
                            "(for example --crs EPSG:25832), or --crs local for coordinates in metres")
        # The centre to 1e-7 degrees (about a centimetre), so that the frame's text shows no float noise
        lon0, lat0 = round((min(xs) + max(xs)) / 2, 7), round((min(ys) + max(ys)) / 2, 7)
        proj = f"+proj=tmerc +lat_0={lat0!r} +lon_0={lon0!r} +k=1 +x_0=0 +y_0=0 +ellps=WGS84 +units=m +no_defs"
        transformer = Transformer.from_crs(source, CRS.from_proj4(proj), always_xy=True)
        return Projection(transformer.transform, crs_name, proj,
                          f"transverse Mercator centred at longitude {lon0!r}, latitude {lat0!r}")
    factor = source.axis_info[0].unit_conversion_factor if source.axis_info else 1.0
    if factor == 1.0:
        projection = source.to_wkt()
    else:
        # The same projection with metres as its unit (PROJ's offsets are in metres anyway).
        proj = re.sub(r"\s*\+(units|to_meter|vunits|vto_meter)=\S+", "", source.to_proj4())
        projection = proj + " +units=m"
    return Projection(lambda x, y: (x * factor, y * factor), crs_name, projection,
                      f"{crs_name} (projected, unit factor {factor!r})")


def local_offset(points, margin, shift=True):
    """(offset, low, high): the shift that puts the lower-left corner of the points, less the
    margin, at the origin and the lowest point at height 0 (no shift without `shift`), and the
    corners of the scene's box with the margin after the shift. Refuses a scene that would not stay
    below the coordinate limit."""
    points = list(points)
    if not points:
        raise ToolError("the input holds nothing to import")
    low = [min(p[k] for p in points) for k in range(3)]
    high = [max(p[k] for p in points) for k in range(3)]
    if not all(math.isfinite(v) for v in low + high):
        raise ToolError("the input has coordinates that are not finite numbers")
    offset = (low[0] - margin, low[1] - margin, low[2]) if shift else (0.0, 0.0, 0.0)
    box_low = (low[0] - margin - offset[0], low[1] - margin - offset[1], low[2] - offset[2])
    box_high = (high[0] + margin - offset[0], high[1] + margin - offset[1], high[2] - offset[2])
    size = [box_high[k] - box_low[k] for k in range(3)]
    if max(size) >= COORDINATE_LIMIT:
        raise ToolError(f"the scene spans {size[0]:.1f} x {size[1]:.1f} x {size[2]:.1f} (with the margin); the "
                        f"simulator's inside test is only right for coordinates below {COORDINATE_LIMIT:g}, so "
                        "even shifted to a local origin it cannot fit: import smaller parts")
    if max(abs(v) for v in box_low + box_high) >= COORDINATE_LIMIT:
        raise ToolError(f"without the shift the scene reaches from ({box_low[0]:.1f}, {box_low[1]:.1f}, "
                        f"{box_low[2]:.1f}) to ({box_high[0]:.1f}, {box_high[1]:.1f}, {box_high[2]:.1f}); the "
                        f"simulator's inside test is only right for coordinates below {COORDINATE_LIMIT:g}: "
                        "leave out --no-shift")
    return offset, box_low, box_high


def frame_document(source, source_format, projection, offset, extra=None):
    """The content of scene.json."""
    document = {
        "source": source,
        "format": source_format,
        "crs": projection.crs,
        "projection": projection.projection,
        "offset": [float(v) for v in offset],
        "units": "m",
    }
    document.update(extra or {})
    return document


def write_frame(path, document):
    write_text_whole(path, json.dumps(document, indent=2) + "\n")
