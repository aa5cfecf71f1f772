"""OpenStreetMap building footprints (.osm XML or .osm.pbf, read through the OSM library): closed
ways tagged building, and multipolygon relations tagged building whose outer and inner member ways
are joined into rings; longitude/latitude, with the tags as properties."""

from . import footprints
from .errors import ToolError, warn
from .geojson_reader import Feature, FeatureSource

OSM_CRS = "EPSG:4326"


def is_building(tags):
    return tags.get("building", "no") != "no"


def _label(kind, identifier, tags):
    name = tags.get("name")
    return f"{kind} {identifier}" + (f" ({name})" if name else "")


def _osmium():
    try:
        import osmium
    except ImportError:
        raise ToolError("pyosmium is not installed (Debian package python3-pyosmium; scripts/install-deps.sh "
                        "installs it)") from None
    return osmium


def _read_relations(osmium, path):
    relations = {}  # relation id -> (tags, [(way id, role)])

    class Relations(osmium.SimpleHandler):
        def relation(self, relation):
            tags = {tag.k: tag.v for tag in relation.tags}
            if tags.get("type") == "multipolygon" and is_building(tags):
                members = [(m.ref, m.role) for m in relation.members if m.type == "w"]
                relations[relation.id] = (tags, members)

    Relations().apply_file(path)
    return relations


def _read_ways(osmium, path, wanted):
    ways = {}  # way id -> (tags, [(lon, lat)] or None when a node has no location)

    class Ways(osmium.SimpleHandler):
        def way(self, way):
            tags = {tag.k: tag.v for tag in way.tags}
            if way.id in wanted or is_building(tags):
                points = []
                for node in way.nodes:
                    if not node.location.valid():
                        points = None
                        break
                    points.append((node.lon, node.lat))
                ways[way.id] = (tags, points)

    Ways().apply_file(path, locations=True)
    return ways


def _rings(lines):
    """The closed rings that the member ways join into, and whether some did not close."""
    from shapely.geometry import LineString, MultiLineString
    from shapely.ops import linemerge

    if not lines:
        return [], False
    merged = linemerge(MultiLineString([LineString(line) for line in lines if len(line) >= 2]))
    parts = list(merged.geoms) if merged.geom_type == "MultiLineString" else [merged]
    rings = [list(part.coords) for part in parts if part.is_closed and len(part.coords) >= 4]
    return rings, len(rings) < len(parts)


def _relation_polygons(label, members, ways):
    from shapely.geometry import Polygon

    lines = {"outer": [], "inner": []}
    for way_id, role in members:
        role = role if role in ("outer", "inner") else "outer"
        found = ways.get(way_id)
        if found is None or found[1] is None:
            warn(f"{label}: member way {way_id} is missing from the file or has nodes without a location; "
                 "its rings may not close")
            continue
        lines[role].append(found[1])
    outers, open_outer = _rings(lines["outer"])
    inners, open_inner = _rings(lines["inner"])
    if open_outer or open_inner:
        warn(f"{label}: member ways that do not join into closed rings are left out")
    polygons = [[outer] for outer in outers]
    for inner in inners:
        inside = Polygon(inner).representative_point()
        for polygon in polygons:
            if footprints.point_in_ring((inside.x, inside.y), polygon[0]):
                polygon.append(inner)
                break
        else:
            warn(f"{label}: an inner ring lies in no outer ring; left out")
    return polygons


def read_osm(path):
    """The building footprints of an OpenStreetMap file."""
    osmium = _osmium()
    try:
        relations = _read_relations(osmium, path)
        wanted = {way_id for _, members in relations.values() for way_id, _ in members}
        ways = _read_ways(osmium, path, wanted)
    except RuntimeError as error:  # the library's reading errors
        raise ToolError(f"cannot read {path}: {error}") from None
    source = FeatureSource(OSM_CRS)
    outer_members = {way_id for _, members in relations.values() for way_id, role in members if role != "inner"}
    for way_id in sorted(ways):
        tags, points = ways[way_id]
        if not is_building(tags) or way_id in outer_members:
            continue  # a building drawn by its relation
        label = _label("way", way_id, tags)
        source.read += 1
        if points is None:
            warn(f"{label}: nodes without a location in the file; skipped")
            source.skipped += 1
        elif len(points) < 4 or points[0] != points[-1]:
            warn(f"{label}: the way is not closed; skipped")
            source.skipped += 1
        else:
            source.features.append(Feature(label, [[points]], tags))
    for relation_id in sorted(relations):
        tags, members = relations[relation_id]
        label = _label("relation", relation_id, tags)
        source.read += 1
        polygons = _relation_polygons(label, members, ways)
        if not polygons:
            warn(f"{label}: no closed outer ring; skipped")
            source.skipped += 1
            continue
        source.features.append(Feature(label, polygons, tags))
    return source
