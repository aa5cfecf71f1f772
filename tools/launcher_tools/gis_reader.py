"""Shapefile and GeoPackage building footprints, read through the GIS library into the same
features as the GeoJSON reader gives: polygons in the file's coordinates, attributes as properties,
the file's coordinate reference system."""

from .errors import ToolError
from .geojson_reader import FeatureSource, add_feature, outlines_drawn_by_parts

# A Shapefile's attribute names have at most ten characters (the GIS library turns ':' into '_'
# and cuts the rest), so the OpenStreetMap keys that the height rules read come back shortened.
_SHAPEFILE_NAMES = {"building_l": "building:levels", "building_m": "building:min_level"}


def read_gis_file(path, layer=None):
    try:
        import fiona
    except ImportError:
        raise ToolError("fiona is not installed (Debian package python3-fiona; scripts/install-deps.sh installs it)")
    try:
        collection = fiona.open(path, layer=layer) if layer else fiona.open(path)
    except Exception as error:  # the library raises its own error kinds for unreadable files
        raise ToolError(f"cannot read {path}: {error}") from None
    with collection:
        wkt = collection.crs_wkt
        source = FeatureSource(wkt or None)
        for number, feature in enumerate(collection, start=1):
            shape = feature.geometry
            geometry_object = {"type": shape.type, "coordinates": shape.coordinates} if shape is not None else None
            # The file's own feature ids are only row numbers; labels take an id or name attribute.
            properties = dict(feature.properties or {})
            if collection.driver == "ESRI Shapefile":
                for short, full in _SHAPEFILE_NAMES.items():
                    if short in properties and full not in properties:
                        properties[full] = properties.pop(short)
            add_feature(source, number, None, geometry_object, properties)
    outlines_drawn_by_parts(source)
    return source
