"""import_scene: footprints and meshes become closed polygons whose normals, as the simulator
computes them, point out of the buildings; the scene is in metres at a local origin, refused when
it cannot fit; warnings name what was skipped; nothing is written half. And the whole way from a
GeoJSON file to a coverage picture, as the README shows it."""

import json
import math
import os
import re
import resource
import signal
import subprocess
import unittest

import support
from support import FolderTest, run_launcher, run_tool

from launcher_tools import footprints, geometry, scenefiles

LON, LAT = 13.4, 52.52


def feature(ring, height, identifier=None, holes=(), kind="Polygon"):
    coordinates = [[[LON + dx, LAT + dy] for dx, dy in ring + [ring[0]]]]
    coordinates += [[[LON + dx, LAT + dy] for dx, dy in hole + [hole[0]]] for hole in holes]
    geometry_object = {"type": kind, "coordinates": coordinates if kind == "Polygon" else [coordinates]}
    result = {"type": "Feature", "properties": {"height": height}, "geometry": geometry_object}
    if identifier is not None:
        result["id"] = identifier
    return result


def box_ring(x, y, w, h):
    return [(x, y), (x + w, y), (x + w, y + h), (x, y + h)]


# Footprints in degrees from (LON, LAT): k walls each, r of their vertical corners re-entrant (the
# courtyard's corners are re-entrant seen from the building).
CITY = [
    (feature(box_ring(0, 0, 0.0003, 0.0002), 12, "box"), 4, 0),
    # Clockwise L; its first corner is the re-entrant one.
    (feature([(0.0008, 0.0001), (0.0008, 0.0003), (0.0010, 0.0003), (0.0010, 0), (0.0006, 0), (0.0006, 0.0001)],
             "25 m", "L"), 6, 1),
    # U shape with a repeated corner, dropped.
    (feature([(0, 0.0005), (0.0003, 0.0005), (0.0003, 0.0005),
              (0.0003, 0.0008), (0.0002, 0.0008), (0.0002, 0.0006), (0.0001, 0.0006), (0.0001, 0.0008),
              (0, 0.0008)], 8.5, "U"), 8, 2),
    (feature(box_ring(0.0006, 0.0005, 0.0003, 0.0003), 30, "yard", holes=[box_ring(0.0007, 0.0006, 0.0001, 0.0001)],
             kind="MultiPolygon"), 8, 4),
]
UNUSABLE = [
    (feature([(0.002, 0.002), (0.0021, 0.002), (0.0021, 0.002), (0.002, 0.002)], 10, "flat"), "degenerate ring"),
    (feature(box_ring(0.003, 0.003, 0.0001, 0.0001), 5, "sunk") | {"properties": {"height": 5, "min_height": 8}},
     "is not above the base"),
    ({"type": "Feature", "id": "mast", "properties": {"height": 40},
      "geometry": {"type": "Point", "coordinates": [LON, LAT]}}, "is not a footprint"),
]


def write_geojson(test, name, features):
    return test.write(name, json.dumps({"type": "FeatureCollection", "features": features}))


def horizontal(polygon):
    zs = {polygon[k] for k in range(2, len(polygon), 3)}
    return len(zs) == 1


def ring_of(polygon):
    return [(polygon[k], polygon[k + 1]) for k in range(0, len(polygon) - 3, 3)]


def centre(polygon):
    points = scenefiles.vertices(polygon)[:-1]
    return tuple(sum(p[k] for p in points) / len(points) for k in range(3))


class RingTest(unittest.TestCase):
    def test_clean_ring_drops_repeats_and_straight_corners(self):
        square = [(0.0, 0.0), (2.0, 0.0), (2.0, 2.0), (0.0, 2.0)]
        cases = [
            (square + [(0.0, 0.0)], square),
            ([(0.0, 0.0), (1.0, 0.0), (2.0, 0.0), (2.0, 2.0), (2.0, 2.0), (0.0, 2.0), (0.0, 1.0)], square),
            ([(0.0, 0.0), (1.0, 0.0), (2.0, 0.0)], []),
            ([(0.0, 0.0), (1.0, 0.0), (0.0, 0.0)], []),
        ]
        for ring, expected in cases:
            with self.subTest(ring=ring):
                cleaned = footprints.clean_ring(ring)
                self.assertEqual(cleaned if len(cleaned) >= 3 else [], expected)

    def test_extruded_prism_faces_out(self):
        # Every start corner of a clockwise L, turned counter-clockwise first.
        ring = [(1.0, 1.0), (1.0, 2.0), (2.0, 2.0), (2.0, 0.0), (0.0, 0.0), (0.0, 1.0)]
        for start in range(len(ring)):
            turned = footprints.counter_clockwise(ring[start:] + ring[:start])
            walls, (roof,), floors = footprints.extrude_footprint(turned, [], 0.0, 3.0)
            self.assertEqual(floors, [])
            self.assertEqual(geometry.simulator_normal(roof), (-0.0, -0.0, 1.0))
            for wall in walls:
                n = geometry.simulator_normal(wall)
                c = centre(wall)
                self.assertFalse(footprints.point_in_ring((c[0] + 0.1 * n[0], c[1] + 0.1 * n[1]), turned))


class GeoJsonTest(FolderTest):
    def setUp(self):
        super().setUp()
        write_geojson(self, "city.geojson", [f for f, _, _ in CITY] + [f for f, _ in UNUSABLE])
        self.done = run_tool("import_scene", ["city.geojson", "out", "--run-id", "city", "--ground",
                                              "--launcher-dir", support.LAUNCHER_DIR], self.dir)
        self.assertEqual(self.done.returncode, 0, self.done.stderr)
        self.run_folder = self.path("out/tmp/city")
        self.buildings = scenefiles.read_polygon_file(os.path.join(self.run_folder, "buildings.txt"))
        self.terrain = scenefiles.read_polygon_file(os.path.join(self.run_folder, "terrain.txt"))
        self.roofs = [p for p in self.buildings if horizontal(p)]  # the yard's roof is cut into triangles
        self.walls = [p for p in self.buildings if not horizontal(p)]

    def test_run_folder_and_number_form(self):
        for folder in ("coverage", "rays"):
            self.assertTrue(os.path.isdir(os.path.join(self.run_folder, folder)))
        for name in ("buildings.txt", "terrain.txt"):
            with open(os.path.join(self.run_folder, name)) as stream:
                for line in stream.read().splitlines():
                    pieces = line.split(" ")
                    self.assertTrue(all(p == repr(float(p)) for p in pieces), line)
        for polygon in self.buildings + self.terrain:
            self.assertEqual(polygon[:3], polygon[-3:], "outlines are closed")
            self.assertTrue(all(0 <= v < 100000 for v in polygon))
        self.assertEqual(len(self.walls), sum(k for _, k, _ in CITY))
        self.assertIn(f"{len(self.buildings)} building polygons", self.done.stdout)

    def test_normals_point_out_of_the_buildings_and_the_ground_faces_up(self):
        # Out of the building is outside every roof piece, into the courtyard too.
        rings = [ring_of(roof) for roof in self.roofs]
        for roof in self.roofs:
            self.assertGreater(geometry.simulator_normal(roof)[2], 0.999)
        for wall in self.walls:
            normal = geometry.simulator_normal(wall)
            self.assertAlmostEqual(normal[2], 0.0)
            c = centre(wall)
            outside = (c[0] + 0.05 * normal[0], c[1] + 0.05 * normal[1])
            inside = (c[0] - 0.05 * normal[0], c[1] - 0.05 * normal[1])
            self.assertFalse(any(footprints.point_in_ring(outside, r) for r in rings), wall)
            self.assertTrue(any(footprints.point_in_ring(inside, r) for r in rings), wall)
        self.assertTrue(self.terrain)
        for tile in self.terrain:
            self.assertEqual(geometry.simulator_normal(tile)[2], 1.0)
            self.assertEqual({tile[k] for k in range(2, len(tile), 3)}, {0.0})

    def test_projected_to_metres_at_a_local_origin(self):
        box = ring_of(self.roofs[0])
        width = max(p[0] for p in box) - min(p[0] for p in box)
        depth = max(p[1] for p in box) - min(p[1] for p in box)
        # 0.0003 degrees of longitude and 0.0002 of latitude at 52.52 degrees north
        self.assertAlmostEqual(width, 20.35, delta=0.1)
        self.assertAlmostEqual(depth, 22.26, delta=0.1)
        self.assertEqual(self.roofs[0][2], 12.0)
        xs = [p[k] for p in self.buildings for k in range(0, len(p), 3)]
        ys = [p[k] for p in self.buildings for k in range(1, len(p), 3)]
        self.assertAlmostEqual(min(xs), 20.0, places=5)  # the default margin
        self.assertAlmostEqual(min(ys), 20.0, places=5)

    def test_edges_and_warnings(self):
        if not os.path.exists(support.EXTRACT_EDGES):
            self.fail(f"the edge tool {support.EXTRACT_EDGES} is not built")
        # An outward corner at every top side and every vertical corner that is not re-entrant; the
        # sides between the triangles of a roof are flat and give none.
        expected = sum(k + (k - r) for _, k, r in CITY)
        with open(os.path.join(self.run_folder, "buildings_edges.txt")) as stream:
            self.assertEqual(len(stream.read().splitlines()), expected)
        with open(os.path.join(self.run_folder, "terrain_edges.txt")) as stream:
            self.assertEqual(stream.read(), "")  # flat ground has no outward corner
        self.assertIn(f"{expected} building edges", self.done.stdout)
        for number, (_, message) in enumerate(UNUSABLE, start=len(CITY) + 1):
            self.assertRegex(self.done.stderr, rf"feature {number} \(id \w+\): [^\n]*{message}")
        self.assertNotIn("yard", self.done.stderr)


class RefusalTest(FolderTest):
    def test_bad_input_writes_no_run_folder(self):
        far = feature(box_ring(2.0, 0, 0.0003, 0.0002), 10, "far")
        write_geojson(self, "wide.geojson", [CITY[0][0], far])
        write_geojson(self, "metres.geojson", [CITY[0][0]])
        self.write("broken.geojson", "{\"type\": ")
        self.write("scene.dxf", "")
        write_geojson(self, "empty.geojson", [])
        os.makedirs(self.path("nothing"))
        cases = [
            (["wide.geojson"], "only right for coordinates below 100000"),
            (["metres.geojson", "--crs", "local", "--margin", "50000"], "only right for coordinates below 100000"),
            (["metres.geojson", "--crs", "EPSG:4326", "--launcher-dir", "nothing"], "edge tool"),
            (["broken.geojson"], "is not JSON"),
            (["scene.dxf"], "unknown input format"),
            (["empty.geojson"], "no footprint with a height"),
            (["missing.obj"], "cannot read missing.obj"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                done = run_tool("import_scene", [arguments[0], "out", "--run-id", "r",
                                                 "--launcher-dir", support.LAUNCHER_DIR] + arguments[1:], self.dir)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn(message, done.stderr)
                self.assertFalse(os.path.exists(self.path("out/tmp/r")))
        done = run_tool("import_scene", ["metres.geojson", "out", "--run-id", "../r"], self.dir)
        self.assertEqual(done.returncode, 2)
        done = run_tool("import_scene", ["--help"], self.dir)
        self.assertEqual(done.returncode, 0)
        self.assertIn("100000", done.stdout)


CUBE_OBJ = """# a cube of side 2 around (11, 21, 1), faces counter-clockwise seen from outside
o house
v 10 20 0
v 12 20 0
v 12 22 0
v 10 22 0
v 10 20 2
v 12 20 2
v 12 22 2
v 10 22 2
f 1 4 3 2
f 5 6 7 8
f 1 2 6 5
f 2/1 3/1 7/1 6/1
f 3//1 4//1 8//1 7//1
f -8 -4 -1 -5
f 1 2 7 5
f 1 1 2
v 11 20 2
f 5 9 6 7 8
o ground
v 0 0 0
v 30 0 0
v 30 30 0
v 0 30 0
f 10 11 12 13
"""


class ObjTest(FolderTest):
    def import_cube(self, *extra):
        self.write("cube.obj", CUBE_OBJ)
        done = run_tool("import_scene", ["cube.obj", "out", "--run-id", "cube", "--margin", "0", "--terrain-group",
                                         "ground", "--no-edges"] + list(extra), self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done, scenefiles.read_polygon_file(self.path("out/tmp/cube/buildings.txt")), \
            scenefiles.read_polygon_file(self.path("out/tmp/cube/terrain.txt"))

    def assert_normals(self, polygons, cube_centre, sign):
        for polygon in polygons:
            c = centre(polygon)
            outward = geometry.sub(c, cube_centre)
            self.assertGreater(sign * geometry.dot(geometry.simulator_normal(polygon), outward), 0, polygon)

    def test_faces_keep_their_orientation_and_flip_reverses_it(self):
        done, buildings, terrain = self.import_cube()
        self.assertEqual(len(buildings), 7)  # six sides and the top again with a corner on a straight side
        self.assertEqual(len(terrain), 1)
        # The ground starts at the origin, so nothing moves: the cube stays around (11, 21, 1).
        self.assert_normals(buildings, (11, 21, 1), +1)
        self.assertEqual(geometry.simulator_normal(terrain[0])[2], 1.0)
        self.assertRegex(done.stderr, r"cube.obj line 17: face is not planar")
        self.assertRegex(done.stderr, r"cube.obj line 18: degenerate face")
        self.assertIn("read 10 faces, skipped 2", done.stdout)
        # Vertex order is kept: the first face reads 1 4 3 2, closed.
        self.assertEqual(buildings[0], [10.0, 20.0, 0.0, 10.0, 22.0, 0.0, 12.0, 22.0, 0.0, 12.0, 20.0, 0.0,
                                        10.0, 20.0, 0.0])

        _, flipped, _ = self.import_cube("--flip")
        self.assert_normals(flipped, (11, 21, 1), -1)

    def test_y_up_meshes_are_turned_upright(self):
        self.write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 -1\nf 1 2 3\n")
        done = run_tool("import_scene", ["tri.obj", "out", "--run-id", "t", "--up", "y", "--margin", "0",
                                         "--no-edges"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        (triangle,) = scenefiles.read_polygon_file(self.path("out/tmp/t/buildings.txt"))
        self.assertEqual(triangle, [0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 0.0])


def write_pbf(xml_path, pbf_path):
    """The same data as the XML file, written as .osm.pbf by the OSM library."""
    import osmium

    writer = osmium.SimpleWriter(pbf_path)

    class Copy(osmium.SimpleHandler):
        def node(self, n):
            writer.add_node(n)

        def way(self, w):
            writer.add_way(w)

        def relation(self, r):
            writer.add_relation(r)

    Copy().apply_file(xml_path)
    writer.close()


class OsmTest(FolderTest):
    def import_osm(self, name, *extra):
        done = run_tool("import_scene", [name, "out", "--run-id", "osm", "--no-edges"] + list(extra), self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        buildings = scenefiles.read_polygon_file(self.path("out/tmp/osm/buildings.txt"))
        return done, buildings

    def test_heights_courtyard_and_normals(self):
        self.write("city.osm", support.CITY_OSM)
        write_pbf(self.path("city.osm"), self.path("city.osm.pbf"))
        _, from_pbf = self.import_osm("city.osm.pbf", "--default-height", "7")
        done, buildings = self.import_osm("city.osm", "--default-height", "7")
        self.assertEqual(buildings, from_pbf)
        self.assertRegex(done.stderr, r"way 105: no usable 'height' or 'building:levels'; given the default height 7 m")
        # way 106 is not closed, way 107 a closed path
        self.assertIn("read 6 features, skipped 2 (not buildings: 1 highway=path)", done.stdout)
        roofs = [p for p in buildings if horizontal(p)]
        walls = [p for p in buildings if not horizontal(p)]
        tops = sorted({roof[2] for roof in roofs})
        self.assertEqual(tops, [7.0, 12.0, 12.192, 12.5])  # default, 4 levels x 3 m, 40 ft, "12,5"
        self.assertEqual(len(walls), 4 + 4 + 4 + 4 + 3)
        self.assertEqual(len(roofs), 3 + 8)  # one roof each, the courtyard building's cut into triangles

        # The courtyard: the point between nodes 21 and 23 lies in no roof, points of the building do.
        def local(lon, lat):
            from pyproj import Transformer
            document = json.loads(self.read("out/tmp/osm/scene.json"))
            x, y = Transformer.from_crs(document["crs"], document["projection"], always_xy=True).transform(lon, lat)
            return x - document["offset"][0], y - document["offset"][1]

        rings = [ring_of(roof) for roof in roofs]
        def in_roofs(point):
            return any(footprints.point_in_ring(point, r) for r in rings)
        self.assertFalse(in_roofs(local(13.4008, 52.5202)))
        self.assertTrue(in_roofs(local(13.40065, 52.5202)))
        self.assertTrue(in_roofs(local(13.4008, 52.52005)))

        # Walls face out of the building, those around the courtyard into it.
        courtyard = [local(13.4007, 52.5201), local(13.4009, 52.5201), local(13.4009, 52.5203), local(13.4007, 52.5203)]
        into_courtyard = 0
        for wall in walls:
            normal = geometry.simulator_normal(wall)
            c = centre(wall)
            outside = (c[0] + 0.05 * normal[0], c[1] + 0.05 * normal[1])
            inside = (c[0] - 0.05 * normal[0], c[1] - 0.05 * normal[1])
            self.assertFalse(in_roofs(outside), wall)
            self.assertTrue(in_roofs(inside), wall)
            into_courtyard += footprints.point_in_ring(outside, courtyard)
        self.assertEqual(into_courtyard, 4)


class FailureTest(FolderTest):
    """Failures a user can cause end with one message and status 1, no traceback, nothing written."""

    def test_nested_input_and_a_file_that_cannot_grow(self):
        self.write("nested.geojson", '{"type": "FeatureCollection", "features": ' + "[" * 100000 + "]" * 100000 + "}")
        write_geojson(self, "city.geojson", [f for f, _, _ in CITY])

        def small_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))

        cases = [("nested.geojson", None, "the input is nested too deeply to read"),
                 ("city.geojson", small_files, "buildings.txt: File too large")]
        for name, limit, message in cases:
            with self.subTest(name=name):
                done = subprocess.run([support.PYTHON, support.tool("import_scene"), name, "out", "--run-id", "x",
                                       "--no-edges"], cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      text=True, timeout=120, preexec_fn=limit)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertFalse(os.path.exists(self.path("out/tmp/x")))
                self.assertEqual(os.listdir(self.path("out/tmp")) if os.path.exists(self.path("out/tmp")) else [], [])


class LargeFootprintTest(FolderTest):
    """One footprint of 200,000 corners (a comb of 50,000 teeth, exact in binary) imports with its
    edges: its roof is cut into small pieces, so that no test of a point against one polygon (the
    edge tool's, the simulator's) runs over all its corners, which made the import quadratic."""

    def test_comb_of_200000_corners(self):
        teeth, width, height = 50000, 0.5, 4.0
        ring = [(0.0, 0.0), (teeth * width, 0.0)]
        for k in range(teeth, 0, -1):
            x = k * width
            ring += [(x, height), (x, height + 1.0), (x - width / 2, height + 1.0), (x - width / 2, height)]
        ring = ring[:-1] + [(0.0, height)]  # the last tooth's foot is the ring's corner
        document = {"type": "FeatureCollection", "crs": {"type": "name", "properties": {"name": "local"}},
                    "features": [{"type": "Feature", "id": "comb", "properties": {"height": 9},
                                  "geometry": {"type": "Polygon", "coordinates": [[list(p) for p in ring + ring[:1]]]}}]}
        self.write("comb.geojson", json.dumps(document))
        done = run_tool("import_scene", ["comb.geojson", "out", "--run-id", "comb", "--launcher-dir",
                                         support.LAUNCHER_DIR], self.dir, timeout=600)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        buildings = scenefiles.read_polygon_file(self.path("out/tmp/comb/buildings.txt"))
        walls = [p for p in buildings if not horizontal(p)]
        self.assertEqual(len(walls), len(ring) - 1)  # the first corner lies on a straight side
        self.assertLessEqual(max(len(p) // 3 for p in buildings), footprints.LARGEST_SURFACE + 1)
        with open(self.path("out/tmp/comb/buildings_edges.txt")) as stream:
            edges = sum(1 for _ in stream)
        self.assertGreaterEqual(edges, len(walls))  # every wall's top side, and the outward vertical corners


# Way 400 a building outline holding two building:part ways: a tower of glass under a metal roof
# (401) and a raised wing of brick, its base at level 1 (402); relation 500 a building part of its
# own (a multipolygon of ways 403 and 404); way 405 a park and relation 501 a meadow, no buildings.
PARTS_OSM = """<?xml version="1.0" encoding="UTF-8"?>
<osm version="0.6" generator="hand">
  <node id="1" lat="52.5200" lon="13.4000"/><node id="2" lat="52.5200" lon="13.4004"/>
  <node id="3" lat="52.5203" lon="13.4004"/><node id="4" lat="52.5203" lon="13.4000"/>
  <node id="5" lat="52.5200" lon="13.4002"/><node id="6" lat="52.5203" lon="13.4002"/>
  <node id="11" lat="52.5200" lon="13.4010"/><node id="12" lat="52.5200" lon="13.4012"/>
  <node id="13" lat="52.5202" lon="13.4012"/><node id="14" lat="52.5202" lon="13.4010"/>
  <node id="21" lat="52.5206" lon="13.4000"/><node id="22" lat="52.5206" lon="13.4003"/>
  <node id="23" lat="52.5208" lon="13.4003"/><node id="24" lat="52.5208" lon="13.4000"/>
  <way id="400"><nd ref="1"/><nd ref="2"/><nd ref="3"/><nd ref="4"/><nd ref="1"/>
    <tag k="building" v="yes"/><tag k="height" v="10"/></way>
  <way id="401"><nd ref="1"/><nd ref="5"/><nd ref="6"/><nd ref="4"/><nd ref="1"/>
    <tag k="building:part" v="yes"/><tag k="height" v="30"/>
    <tag k="building:material" v="glass"/><tag k="roof:material" v="metal"/></way>
  <way id="402"><nd ref="5"/><nd ref="2"/><nd ref="3"/><nd ref="6"/><nd ref="5"/>
    <tag k="building:part" v="yes"/><tag k="building:levels" v="4"/><tag k="building:min_level" v="1"/>
    <tag k="building:material" v="brick"/></way>
  <way id="403"><nd ref="11"/><nd ref="12"/><nd ref="13"/></way>
  <way id="404"><nd ref="13"/><nd ref="14"/><nd ref="11"/></way>
  <way id="405"><nd ref="21"/><nd ref="22"/><nd ref="23"/><nd ref="24"/><nd ref="21"/>
    <tag k="leisure" v="park"/></way>
  <relation id="500">
    <member type="way" ref="403" role="outer"/><member type="way" ref="404" role="outer"/>
    <tag k="type" v="multipolygon"/><tag k="building:part" v="yes"/><tag k="height" v="20"/>
    <tag k="min_height" v="5"/><tag k="roof:material" v="roof_tiles"/>
  </relation>
  <relation id="501">
    <member type="way" ref="403" role="outer"/><member type="way" ref="404" role="outer"/>
    <tag k="type" v="multipolygon"/><tag k="landuse" v="meadow"/>
  </relation>
</osm>
"""


class BuildingPartTest(FolderTest):
    def test_parts_are_buildings_with_their_heights_and_materials(self):
        self.write("parts.osm", PARTS_OSM)
        done = run_tool("import_scene", ["parts.osm", "out", "--run-id", "parts", "--no-edges"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("read 6 features, skipped 3 (not buildings: 1 landuse=meadow, 1 leisure=park; "
                      "building outlines drawn by their building parts: 1)", done.stdout)
        buildings = scenefiles.read_polygon_file(self.path("out/tmp/parts/buildings.txt"))
        # Parts in the order of the file: way 401, way 402, relation 500; each four walls and a roof,
        # the raised ones a floor too.
        self.assertEqual(len(buildings), 5 + 6 + 6)
        heights = [(min(p[2::3]), max(p[2::3])) for p in buildings]
        self.assertEqual(heights[0:5], [(0.0, 30.0)] * 4 + [(30.0, 30.0)])
        self.assertEqual(heights[5:11], [(3.0, 12.0)] * 4 + [(12.0, 12.0), (3.0, 3.0)])
        self.assertEqual(heights[11:], [(5.0, 20.0)] * 4 + [(20.0, 20.0), (5.0, 5.0)])

        import tomllib
        with open(self.path("out/tmp/parts/materials.toml"), "rb") as stream:
            document = tomllib.load(stream)
        self.assertEqual(document, {"terrain": "medium_dry_ground", "buildings": {
            "material": "concrete",
            # walls of glass under a metal roof; walls, roof and floor of brick; the tiled roof alone
            "lines": {"1-4": "glass", "5": "metal", "6-11": "brick", "16": "brick"}}})

    def test_geojson_features_that_are_no_buildings_are_counted(self):
        park = feature(box_ring(0.001, 0.001, 0.0002, 0.0002), 10, "park")
        park["properties"] = {"leisure": "park", "name": "Green"}
        house = feature(box_ring(0, 0, 0.0001, 0.0001), 6, "house")
        house["properties"]["building:material"] = "Wood"
        shed = feature(box_ring(0.0003, 0, 0.0001, 0.0001), 3, "shed")
        shed["properties"].update({"building": "shed", "landuse": "allotments", "roof:material": "asphalt"})
        # An outline with a part inside it, as exports of OpenStreetMap give them: the part stands alone.
        outline = feature(box_ring(0.002, 0, 0.0002, 0.0002), 10, "outline")
        outline["properties"]["building"] = "yes"
        tower = feature(box_ring(0.002, 0, 0.0001, 0.0001), 30, "tower")
        tower["properties"]["building:part"] = "yes"
        write_geojson(self, "mixed.geojson", [park, house, shed, outline, tower])
        done = run_tool("import_scene", ["mixed.geojson", "out", "--run-id", "mixed", "--no-edges"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("read 5 features, skipped 2 (not buildings: 1 leisure=park; building outlines drawn by their "
                      "building parts: 1)", done.stdout)
        self.assertIn("feature 3 (id shed): roof:material 'asphalt' has no material of the table", done.stderr)
        buildings = scenefiles.read_polygon_file(self.path("out/tmp/mixed/buildings.txt"))
        self.assertEqual(len(buildings), 15)
        self.assertEqual(max(buildings[-1][2::3]), 30.0)
        self.assertIn('[buildings.lines]\n1-5 = "wood"\n', self.read("out/tmp/mixed/materials.toml"))


class FrameFileTest(FolderTest):
    def test_geojson_frame_maps_back_to_longitude_and_latitude(self):
        from pyproj import Transformer
        write_geojson(self, "b.geojson", [CITY[0][0]])
        done = run_tool("import_scene", ["b.geojson", "out", "--run-id", "g", "--no-edges"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        document = json.loads(self.read("out/tmp/g/scene.json"))
        self.assertEqual(document["crs"], "EPSG:4326")
        self.assertEqual(document["units"], "m")
        self.assertIn("+proj=tmerc", document["projection"])
        roof = [p for p in scenefiles.read_polygon_file(self.path("out/tmp/g/buildings.txt")) if horizontal(p)][0]
        back = Transformer.from_crs(document["projection"], document["crs"], always_xy=True)
        corners = {(round(lon, 9), round(lat, 9)) for lon, lat in
                   (back.transform(x + document["offset"][0], y + document["offset"][1]) for x, y in ring_of(roof))}
        expected = {(round(LON + dx, 9), round(LAT + dy, 9)) for dx, dy in box_ring(0, 0, 0.0003, 0.0002)}
        self.assertEqual(corners, expected)

    def test_obj_shift_recorded_and_no_shift(self):
        self.write("cube.obj", CUBE_OBJ)
        # The mesh's ground starts at the origin: the shift is the margin.
        cases = [([], [-5.0, -5.0, 0.0]), (["--no-shift"], [0.0, 0.0, 0.0])]
        for extra, offset in cases:
            with self.subTest(extra=extra):
                done = run_tool("import_scene", ["cube.obj", "out", "--run-id", "c", "--margin", "5", "--no-edges",
                                                 "--crs", "EPSG:25832"] + extra, self.dir)
                self.assertEqual(done.returncode, 0, done.stderr)
                document = json.loads(self.read("out/tmp/c/scene.json"))
                self.assertEqual(document["offset"], offset)
                self.assertEqual((document["crs"], document["format"], document["obj"]["scale"]),
                                 ("EPSG:25832", "obj", 1.0))
                self.assertIn('ID["EPSG",25832]', document["projection"])
                first = scenefiles.read_polygon_file(self.path("out/tmp/c/buildings.txt"))[0]
                self.assertEqual(first[:3], [10.0 - offset[0], 20.0 - offset[1], 0.0 - offset[2]])


class WorkflowTest(FolderTest):
    """GeoJSON file to coverage picture with the commands of the README."""

    def test_from_geojson_to_picture(self):
        support.needs_launcher(self)
        write_geojson(self, "buildings.geojson", [f for f, _, _ in CITY])
        done = run_tool("import_scene", ["buildings.geojson", ".", "--run-id", "city", "--ground",
                                         "--launcher-dir", support.LAUNCHER_DIR], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        grid = re.search(r'"(2 [^"]+)"', done.stdout).group(1)
        run_launcher(["tmp/city/buildings.txt", "tmp/city/terrain.txt", "tmp/city/buildings_edges.txt",
                      "tmp/city/terrain_edges.txt", "rays/", grid, "-", "-", "-", "-", "-", "-",
                      "40", "45", "20", "1000", "6", "1", "0", "1", "0.125", "0", "0", "0", "0", "0.5", "0", "60"],
                     self.dir)
        done = run_tool("plot_coverage", ["tmp/city/coverage/[40, 45, 20].txt", "--grid", grid, "--buildings",
                                          "tmp/city/buildings.txt", "-o", "coverage.png", "--dpi", "80"], self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        pixels = support.read_png(self.path("coverage.png"))
        self.assertEqual(pixels.shape[:2], (600, 640))
        self.assertGreater(float(pixels[:, :, :3].std()), 0.05)
        self.assertTrue(math.isfinite(float(pixels.mean())))


if __name__ == "__main__":
    unittest.main()
