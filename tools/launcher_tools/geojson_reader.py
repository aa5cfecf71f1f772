"""GeoJSON building footprints read into features: each with a label that names it, its polygons
(outer ring first, then the inner rings of its courtyards) in the input's coordinates, and its
properties. Features that hold no footprint are skipped with a warning naming them; features whose
properties say they are something else than a building (leisure=park, landuse=grass) are skipped
and counted by that kind."""


from .errors import ToolError, warn
from .jsonfile import read_json_object


class Feature:
    def __init__(self, label, polygons, properties):
        self.label = label
        self.polygons = polygons  # [[outer ring, inner ring, ...], ...], rings as (x, y) lists
        self.properties = properties


class FeatureSource:
    """The features of one input file, its coordinate reference system (None when it names none)
    and the counts of features read and skipped."""

    def __init__(self, crs=None):
        self.features = []
        self.crs = crs
        self.read = 0
        self.skipped = 0
        self.not_buildings = {}  # kind ("leisure=park") -> count
        self.drawn_by_parts = 0  # building outlines left out for the building parts inside them

    def skip_kind(self, kind):
        self.skipped += 1
        self.not_buildings[kind] = self.not_buildings.get(kind, 0) + 1


# OpenStreetMap keys that make an area something else than a building when it has no building or
# building:part tag of its own (a park, a field, a lake, a school's grounds).
AREA_KEYS = ("leisure", "landuse", "natural", "amenity", "highway", "area:highway", "waterway", "water", "railway",
             "aeroway", "boundary", "place", "tourism", "barrier", "parking")


def _tag_on(properties, key):
    value = properties.get(key)
    return value not in (None, "", "no", False)


def is_part(properties):
    return _tag_on(properties, "building:part")


def not_building_kind(properties):
    """The kind ("leisure=park") of a feature whose properties say it is no building, else None: a
    feature with a building or building:part property (other than "no") is a building, and so is
    one without any of the area keys (a plain footprint file)."""
    if _tag_on(properties, "building") or _tag_on(properties, "building:part"):
        return None
    if properties.get("building") == "no" or properties.get("building:part") == "no":
        return "building=no"
    for key in AREA_KEYS:
        if _tag_on(properties, key):
            return f"{key}={properties[key]}"
    return None


def feature_label(number, identifier, properties):
    if identifier is None:
        identifier = properties.get("id", properties.get("name"))
    return f"feature {number}" + (f" (id {identifier})" if identifier is not None else "")


def _ring(points):
    ring = [(float(p[0]), float(p[1])) for p in points]
    if len(ring) < 3:
        raise ValueError("too short")
    return ring


def footprint_polygons(kind, coordinates):
    """The polygons of a Polygon or MultiPolygon geometry; None for other kinds. Raises ValueError
    for coordinates that are not rings of numbers."""
    if kind == "Polygon":
        parts = [coordinates]
    elif kind == "MultiPolygon":
        parts = coordinates
    else:
        return None
    if not isinstance(parts, (list, tuple)):
        raise ValueError("not a list")
    return [[_ring(ring) for ring in part] for part in parts if part]


def add_feature(source, number, identifier, geometry_object, properties):
    """Adds one feature of a GIS file to `source`, or warns and counts it as skipped."""
    properties = dict(properties or {})
    label = feature_label(number, identifier, properties)
    source.read += 1
    kind = geometry_object.get("type") if isinstance(geometry_object, dict) else None
    try:
        polygons = footprint_polygons(kind, geometry_object.get("coordinates") if kind else None)
    except (TypeError, ValueError, IndexError, KeyError):
        warn(f"{label}: unreadable coordinates; skipped")
        source.skipped += 1
        return
    if polygons is None:
        warn(f"{label}: geometry {kind!r} is not a footprint (Polygon or MultiPolygon); skipped")
        source.skipped += 1
        return
    other = not_building_kind(properties)
    if other is not None:
        source.skip_kind(other)
        return
    source.features.append(Feature(label, polygons, properties))


def read_geojson(path):
    document = read_json_object(path)
    kind = document.get("type")
    if kind == "FeatureCollection":
        features = document.get("features")
        if not isinstance(features, list):
            raise ToolError(f"{path}: the FeatureCollection has no list of features")
    elif kind == "Feature":
        features = [document]
    elif kind in ("Polygon", "MultiPolygon"):
        features = [{"type": "Feature", "geometry": document, "properties": {}}]
    else:
        raise ToolError(f"{path}: GeoJSON type {kind!r} holds no building footprints")
    crs = document.get("crs")
    name = None
    if isinstance(crs, dict) and isinstance(crs.get("properties"), dict) and crs["properties"].get("name"):
        name = crs["properties"]["name"]
    source = FeatureSource(name)
    for number, feature in enumerate(features, start=1):
        feature = feature if isinstance(feature, dict) else {}
        properties = feature.get("properties")
        add_feature(source, number, feature.get("id"), feature.get("geometry"),
                    properties if isinstance(properties, dict) else {})
    outlines_drawn_by_parts(source)
    return source


def outlines_drawn_by_parts(source):
    """Leaves out each building outline that holds a building part (a point inside the part lies in
    its outer ring), as 3-D maps of OpenStreetMap draw them, so that the outline's volume does not
    overlap its parts'; counted in the summary."""
    from shapely.geometry import Polygon
    from shapely.strtree import STRtree

    parts = [f for f in source.features if is_part(f.properties)]
    if not parts:
        return
    outlines = [f for f in source.features if not is_part(f.properties)]
    shapes = []
    for feature in outlines:
        try:
            shapes.append(Polygon(feature.polygons[0][0]).buffer(0))
        except ValueError:
            shapes.append(Polygon())
    tree = STRtree(shapes)
    index = {id(shape): k for k, shape in enumerate(shapes)}
    drawn = set()
    for part in parts:
        try:
            inside = Polygon(part.polygons[0][0]).buffer(0).representative_point()
        except ValueError:
            continue
        for shape in tree.query(inside):
            if shape.contains(inside):
                drawn.add(index[id(shape)])
    dropped = {id(outlines[k]) for k in drawn}
    source.skipped += len(dropped)
    source.drawn_by_parts += len(dropped)
    source.features = [f for f in source.features if id(f) not in dropped]
