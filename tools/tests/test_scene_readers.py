"""The importer's readers and footprint rules as units: OBJ faces, GeoJSON, Shapefile/GeoPackage and
OpenStreetMap features, heights with units and levels, footprints checked, repaired and extruded
with courtyards kept open."""

import io
import unittest
from contextlib import redirect_stderr

import support
from support import FolderTest

from launcher_tools import footprints, frame, geometry, heights, scenefiles
from launcher_tools.errors import ToolError
from launcher_tools.geojson_reader import read_geojson
from launcher_tools.obj_reader import read_obj, usable_faces, vertex_reference
from launcher_tools.osm_reader import read_osm

SQUARE = [(0.0, 0.0), (10.0, 0.0), (10.0, 10.0), (0.0, 10.0)]
COURTYARD = [(3.0, 3.0), (7.0, 3.0), (7.0, 7.0), (3.0, 7.0)]


def quietly(function, *args):
    """The result of function(*args) and the warnings it wrote."""
    stream = io.StringIO()
    with redirect_stderr(stream):
        result = function(*args)
    return result, stream.getvalue()


def centre(polygon):
    points = scenefiles.vertices(polygon)[:-1]
    return tuple(sum(p[k] for p in points) / len(points) for k in range(3))


def in_roof(point, roofs):
    return any(footprints.point_in_ring(point, [p[:2] for p in scenefiles.vertices(r)[:-1]]) for r in roofs)


class HeightTest(unittest.TestCase):
    def test_lengths_with_units_and_decimal_commas(self):
        cases = [("40 ft", 12.192), ("12.5 m", 12.5), ("12,5", 12.5), ("12", 12.0), (12, 12.0), ("1,5 m", 1.5),
                 ("40ft", 12.192), ("12'6\"", 3.81), ("300 cm", 3.0), ("12 metres", 12.0),
                 ("tall", None), ("12;15", None), ("5 kg", None), ("m", None), ("", None), (True, None),
                 (float("nan"), None), ("2*3", None)]
        for value, metres in cases:
            with self.subTest(value=value):
                found = heights.parse_length(value)
                if metres is None:
                    self.assertIsNone(found)
                else:
                    self.assertAlmostEqual(found, metres, places=9)

    def test_height_rules(self):
        rules = heights.HeightRules(level_height=3.0, default_height=10.0)
        no_default = heights.HeightRules(default_height=None)
        cases = [
            (rules, {"height": "40 ft"}, (0.0, 12.192), None),
            (rules, {"height": "12,5", "min_height": "2,5"}, (2.5, 12.5), None),
            (rules, {"building:levels": "4"}, (0.0, 12.0), None),
            (rules, {"building:levels": "5", "building:min_level": "2"}, (6.0, 15.0), None),
            (rules, {"height": "tall", "building:levels": 2}, (0.0, 6.0), "height 'tall' is not a usable length"),
            (rules, {}, (0.0, 10.0), "given the default height 10 m"),
            (no_default, {}, None, "skipped"),
            (rules, {"height": 5, "min_height": 8}, None, "is not above the base"),
            (rules, {"height": "-3"}, (0.0, 10.0), "is not a usable length"),
        ]
        for rule, properties, expected, message in cases:
            with self.subTest(properties=properties):
                found, warnings = quietly(heights.feature_heights, properties, rule, "way 7")
                if expected is None:
                    self.assertIsNone(found)
                else:
                    self.assertEqual(len(found), 2)
                    for value, wanted in zip(found, expected):
                        self.assertAlmostEqual(value, wanted, places=9)
                if message:
                    self.assertIn("way 7: ", warnings)
                    self.assertIn(message, warnings)
                else:
                    self.assertEqual(warnings, "")


class FootprintTest(unittest.TestCase):
    def test_validity_and_repair(self):
        bow = [(0.0, 0.0), (10.0, 10.0), (10.0, 0.0), (0.0, 10.0)]
        cases = [
            (SQUARE, [], 1, None),
            (list(reversed(SQUARE)), [COURTYARD], 1, None),
            (bow, [], 2, "repaired into 2 part(s)"),
            ([(0.0, 0.0), (5.0, 0.0), (10.0, 0.0)], [], 0, "degenerate ring"),
            ([(0.0, 0.0), (5.0, 0.0), (5.0, 0.0), (0.0, 0.0)], [], 0, "degenerate ring"),
        ]
        for outer, holes, parts, note in cases:
            with self.subTest(outer=outer, holes=holes):
                found, why = footprints.valid_footprints(outer, holes)
                self.assertEqual(len(found), parts)
                if note is None:
                    self.assertIsNone(why)
                else:
                    self.assertIn(note, why)
                for ring, inner in found:
                    self.assertGreater(footprints.signed_area(ring), 0)
                    self.assertTrue(all(footprints.signed_area(r) < 0 for r in inner))

    def test_courtyard_stays_open_and_walls_face_into_it(self):
        (outer, holes), = footprints.valid_footprints(SQUARE, [list(reversed(COURTYARD))])[0]
        walls, roofs, floors = footprints.extrude_footprint(outer, holes, 0.0, 12.0)
        self.assertEqual((len(walls), floors), (8, []))
        self.assertFalse(in_roof((5.0, 5.0), roofs), "a point in the courtyard lies in no roof")
        for point in ((1.0, 1.0), (5.0, 1.5), (8.5, 9.0)):
            self.assertTrue(in_roof(point, roofs), point)
        for roof in roofs:
            self.assertGreater(geometry.simulator_normal(roof)[2], 0.999)
        # The building is the square less the courtyard: every wall faces away from it.
        def in_building(p):
            return footprints.point_in_ring(p, SQUARE) and not footprints.point_in_ring(p, COURTYARD)
        for wall in walls:
            n = geometry.simulator_normal(wall)
            c = centre(wall)
            self.assertAlmostEqual(n[2], 0.0)
            self.assertFalse(in_building((c[0] + 0.1 * n[0], c[1] + 0.1 * n[1])), wall)
            self.assertTrue(in_building((c[0] - 0.1 * n[0], c[1] - 0.1 * n[1])), wall)
        courtyard_walls = [w for w in walls if all(3 <= v <= 7 for v in (centre(w)[0], centre(w)[1]))]
        self.assertEqual(len(courtyard_walls), 4)

    def test_raised_building_gets_a_floor_facing_down(self):
        (outer, holes), = footprints.valid_footprints(SQUARE, [COURTYARD])[0]
        walls, roofs, floors = footprints.extrude_footprint(outer, holes, 4.0, 12.0)
        self.assertEqual(len(floors), len(roofs))
        for floor in floors:
            self.assertLess(geometry.simulator_normal(floor)[2], -0.999)
            self.assertEqual({floor[k] for k in range(2, len(floor), 3)}, {4.0})


class ObjReaderTest(FolderTest):
    def test_vertex_references(self):
        self.assertEqual(vertex_reference("2/5/1", 3, 1), 1)
        self.assertEqual(vertex_reference("-1", 3, 1), 2)
        for token in ("0", "4", "-4", "x"):
            with self.subTest(token=token), self.assertRaises(ToolError):
                vertex_reference(token, 3, 9)

    def test_usable_faces(self):
        bent = [(0, 0, 0), (1, 0, 0), (1, 1, 0.5), (0, 1, 0)]
        cases = [
            ([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 0, 0)], False, 1, None),
            ([(0, 0, 0), (1, 0, 0), (2, 0, 0)], False, 0, "degenerate face"),
            (bent, False, 0, "not planar"),
            (bent, True, 2, None),
        ]
        for points, triangulate, count, reason in cases:
            with self.subTest(points=points, triangulate=triangulate):
                faces, why = usable_faces(points, 1e-3, triangulate)
                self.assertEqual(len(faces), count)
                self.assertEqual(why is None, reason is None)
                if reason:
                    self.assertIn(reason, why)

    def test_groups_scale_and_up_axis(self):
        path = self.write("m.obj", "v 0 0 0\nv 1 0 0\nv 0 1 -1\no ground\nf 1 2 3\ng roof\nf 3 2 1\n")
        mesh, warnings = quietly(read_obj, path, 2.0, "y", False, ["ground"])
        self.assertEqual(warnings, "")
        self.assertEqual([f.terrain for f in mesh.faces], [True, False])
        self.assertEqual(mesh.faces[0].points, [(0.0, 0.0, 0.0), (2.0, 0.0, 0.0), (0.0, 2.0, 2.0)])
        self.assertEqual(mesh.faces[1].points, list(reversed(mesh.faces[0].points)))


class GeoJsonReaderTest(FolderTest):
    def test_features_labels_and_crs(self):
        path = self.write("f.geojson", """{"type": "FeatureCollection",
            "crs": {"type": "name", "properties": {"name": "EPSG:25832"}},
            "features": [
              {"type": "Feature", "id": 7, "properties": {"height": "9 m"},
               "geometry": {"type": "Polygon", "coordinates": [[[0,0],[4,0],[4,4],[0,0]], [[1,1],[2,1],[2,2],[1,1]]]}},
              {"type": "Feature", "properties": {"name": "hall"},
               "geometry": {"type": "MultiPolygon", "coordinates": [[[[0,0],[4,0],[4,4],[0,0]]], [[[9,9],[8,9],[8,8]]]]}},
              {"type": "Feature", "properties": {}, "geometry": {"type": "LineString", "coordinates": [[0,0],[1,1]]}},
              {"type": "Feature", "properties": {}, "geometry": {"type": "Polygon", "coordinates": [[[0,"a"]]]}}]}""")
        source, warnings = quietly(read_geojson, path)
        self.assertEqual(source.crs, "EPSG:25832")
        self.assertEqual((source.read, source.skipped), (4, 2))
        self.assertEqual([f.label for f in source.features], ["feature 1 (id 7)", "feature 2 (id hall)"])
        self.assertEqual([[len(rings) for rings in f.polygons] for f in source.features], [[2], [1, 1]])
        self.assertEqual(source.features[0].properties, {"height": "9 m"})
        self.assertIn("feature 3: geometry 'LineString' is not a footprint", warnings)
        self.assertIn("feature 4: unreadable coordinates", warnings)


class GisReaderTest(FolderTest):
    def test_shapefile_and_geopackage(self):
        import fiona
        from launcher_tools.gis_reader import read_gis_file
        schema = {"geometry": "Polygon", "properties": {"height": "str", "name": "str", "building:levels": "str"}}
        ring = [(500000.0, 5800000.0), (500010.0, 5800000.0), (500010.0, 5800010.0), (500000.0, 5800000.0)]
        for name, driver in (("b.shp", "ESRI Shapefile"), ("b.gpkg", "GPKG")):
            with self.subTest(driver=driver):
                path = self.path(name)
                with fiona.open(path, "w", driver=driver, crs="EPSG:25832", schema=schema) as sink:
                    sink.write({"geometry": {"type": "Polygon", "coordinates": [ring]},
                                "properties": {"height": "30 ft", "name": "depot", "building:levels": "4"}})
                source = read_gis_file(path)
                self.assertIn("25832", source.crs)
                (found,) = source.features
                self.assertEqual(found.properties["height"], "30 ft")
                # under its full name, though a shapefile keeps ten characters of it
                self.assertEqual(found.properties["building:levels"], "4")
                self.assertEqual(set(found.polygons[0][0]), set(ring))  # a shapefile may turn the ring
                self.assertIn("id depot", found.label)


class OsmReaderTest(FolderTest):
    def test_ways_and_multipolygons(self):
        source, warnings = quietly(read_osm, self.write("city.osm", support.CITY_OSM))
        self.assertEqual(source.crs, "EPSG:4326")
        self.assertEqual([f.label for f in source.features], ["way 100", "way 101", "way 105", "relation 200 (Hof)"])
        self.assertEqual((source.read, source.skipped, source.not_buildings), (6, 2, {"highway=path": 1}))
        self.assertIn("way 106: the way is not closed; skipped", warnings)
        way, _, _, relation = source.features
        self.assertEqual(way.properties["height"], "40 ft")
        self.assertEqual(way.polygons, [[[(13.4, 52.52), (13.4003, 52.52), (13.4003, 52.5202), (13.4, 52.5202),
                                          (13.4, 52.52)]]])
        (rings,) = relation.polygons  # the two outer ways joined into one ring, the courtyard inside it
        self.assertEqual([len(r) for r in rings], [5, 5])
        self.assertEqual(relation.properties["building:levels"], "4")


class FrameTest(unittest.TestCase):
    def test_offset_and_refusals(self):
        points = [(100.0, 200.0, 5.0), (150.0, 260.0, 25.0)]
        offset, low, high = frame.local_offset(points, 10.0)
        self.assertEqual(offset, (90.0, 190.0, 5.0))
        self.assertEqual((low, high), ((0.0, 0.0, 0.0), (70.0, 80.0, 20.0)))
        offset, low, high = frame.local_offset(points, 10.0, shift=False)
        self.assertEqual((offset, low, high), ((0.0, 0.0, 0.0), (90.0, 190.0, 5.0), (160.0, 270.0, 25.0)))
        for points, shift, message in (([(0.0, 0.0, 0.0), (100000.0, 0.0, 0.0)], True, "cannot fit"),
                                       ([(99995.0, 0.0, 0.0), (99999.0, 0.0, 0.0)], False, "leave out --no-shift"),
                                       ([], True, "nothing to import")):
            with self.subTest(points=points, shift=shift), self.assertRaisesRegex(ToolError, message):
                frame.local_offset(points, 10.0, shift)

    def test_projection_centre_without_float_noise(self):
        # (13.4 + 13.4013) / 2 and (52.5195 + 52.521) / 2 are 13.40065 and 52.520250000000004 in floats
        projection = frame.projection_for([(13.4, 52.5195, 0.0), (13.4013, 52.521, 0.0)], "EPSG:4326")
        self.assertIn("+lat_0=52.52025 +lon_0=13.40065 ", projection.projection)
        self.assertTrue(projection.description.endswith("longitude 13.40065, latitude 52.52025"))


if __name__ == "__main__":
    unittest.main()
