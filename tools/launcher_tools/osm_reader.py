"""OpenStreetMap building footprints (.osm XML or .osm.pbf, read through the OSM library): closed
ways tagged building or building:part, and multipolygon relations tagged so whose outer and inner
member ways are joined into rings; longitude/latitude, with the tags as properties. A building
part has its own height and base; a building outline with parts inside it is drawn by its parts
(as 3-D maps of OpenStreetMap draw it), so that the two do not overlap. Closed ways and
multipolygons of other kinds (leisure=park) are counted by kind."""

from . import footprints
from .errors import ToolError, warn
from .geojson_reader import Feature, FeatureSource, not_building_kind, outlines_drawn_by_parts

OSM_CRS = "EPSG:4326"


def is_building(tags):
    """A building outline or a building part."""
    return tags.get("building", "no") != "no" or tags.get("building:part", "no") != "no"


def other_kind(tags):
    """The kind of an area that is no building ("leisure=park"), or None."""
    return None if is_building(tags) else not_building_kind(tags)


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
            if tags.get("type") == "multipolygon" and (is_building(tags) or other_kind(tags)):
                members = [(m.ref, m.role) for m in relation.members if m.type == "w"]
                relations[relation.id] = (tags, members)

    Relations().apply_file(path)
    return relations


def _read_ways(osmium, path, wanted):
    ways = {}  # way id -> (tags, [(lon, lat)] or None when a node has no location)
    closed_others = {}  # way id -> the kind of a closed way that is no building

    class Ways(osmium.SimpleHandler):
        def way(self, way):
            tags = {tag.k: tag.v for tag in way.tags}
            kind = other_kind(tags)
            if kind and len(way.nodes) >= 4 and way.nodes[0].ref == way.nodes[-1].ref:
                closed_others[way.id] = kind
            if way.id in wanted or is_building(tags):
                points = []
                for node in way.nodes:
                    if not node.location.valid():
                        points = None
                        break
                    points.append((node.lon, node.lat))
                ways[way.id] = (tags, points)

    Ways().apply_file(path, locations=True)
    return ways, closed_others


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
        ways, closed_others = _read_ways(osmium, path, wanted)
    except RuntimeError as error:  # the library's reading errors
        raise ToolError(f"cannot read {path}: {error}") from None
    source = FeatureSource(OSM_CRS)
    outer_members = {way_id for tags, members in relations.values() if is_building(tags)
                     for way_id, role in members if role != "inner"}
    for way_id in sorted(closed_others):
        if way_id not in outer_members:
            source.read += 1
            source.skip_kind(closed_others[way_id])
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
        if not is_building(tags):
            source.skip_kind(other_kind(tags))
            continue
        polygons = _relation_polygons(label, members, ways)
        if not polygons:
            warn(f"{label}: no closed outer ring; skipped")
            source.skipped += 1
            continue
        source.features.append(Feature(label, polygons, tags))
    outlines_drawn_by_parts(source)
    return source
