#!/usr/bin/python3
"""Writes a city of building footprints as GeoJSON in local metres, for the benchmarks:

    bench/footprints_geojson.py --polygons N [--seed S] OUT.geojson

Footprints of any orientation on a jittered grid of lots 30 m apart: irregular convex outlines of
four to nine corners and L-shaped ones, each turned by its own angle, with a height property from
6 to 45 m. tools/import_scene --crs local --ground extrudes each footprint of k corners into k
walls and a roof and lays ground tiles of 50 m under the city; the number of footprints is chosen
so that walls, roofs and tiles come to about N polygons."""

import argparse
import json
import math
import random
import sys

PITCH = 30.0  # lot spacing
TILE = 50.0  # the importer's default ground tile
MARGIN = 20.0  # the importer's default margin around the scene


def convex_outline(rng, cx, cy, radius):
    corners = rng.randint(4, 9)
    turn = rng.uniform(0, 2 * math.pi)
    angles = sorted(rng.uniform(0, 2 * math.pi) for _ in range(corners))
    # keep the corners apart, so no side is tiny
    step = 2 * math.pi / corners
    angles = [turn + k * step + 0.35 * step * (a / (2 * math.pi) - 0.5) for k, a in enumerate(angles)]
    return [(cx + radius * rng.uniform(0.75, 1.0) * math.cos(a), cy + radius * rng.uniform(0.75, 1.0) * math.sin(a))
            for a in angles]


def l_outline(rng, cx, cy, radius):
    a, b = radius * rng.uniform(1.0, 1.4), radius * rng.uniform(1.0, 1.4)
    ca, cb = a * rng.uniform(0.35, 0.6), b * rng.uniform(0.35, 0.6)
    shape = [(-a / 2, -b / 2), (a / 2, -b / 2), (a / 2, -b / 2 + cb), (-a / 2 + ca, -b / 2 + cb), (-a / 2 + ca, b / 2),
             (-a / 2, b / 2)]
    turn = rng.uniform(0, 2 * math.pi)
    c, s = math.cos(turn), math.sin(turn)
    return [(cx + c * x - s * y, cy + s * x + c * y) for x, y in shape]


def city(polygons, seed):
    rng = random.Random(seed)
    # About 7.3 polygons per footprint (its walls and roof) and the tiles under its lot
    per_lot = 7.3 + (PITCH * PITCH) / (TILE * TILE)
    lots = max(1, round(polygons / per_lot))
    columns = max(1, round(math.sqrt(lots)))
    features = []
    for n in range(lots):
        i, j = n % columns, n // columns
        cx = (i + 0.5) * PITCH + rng.uniform(-2, 2)
        cy = (j + 0.5) * PITCH + rng.uniform(-2, 2)
        radius = rng.uniform(6, 11)
        ring = l_outline(rng, cx, cy, radius) if rng.random() < 0.25 else convex_outline(rng, cx, cy, radius)
        ring = [[round(x, 3), round(y, 3)] for x, y in ring]
        ring.append(ring[0])
        features.append({
            "type": "Feature",
            "properties": {"id": f"b{n}", "height": round(rng.uniform(6, 45), 1)},
            "geometry": {"type": "Polygon", "coordinates": [ring]},
        })
    return {"type": "FeatureCollection", "features": features}


def main(argv):
    parser = argparse.ArgumentParser(prog="footprints_geojson", description=__doc__.splitlines()[0])
    parser.add_argument("--polygons", type=int, required=True, help="polygons in all after the import (about)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("out", metavar="OUT.geojson")
    args = parser.parse_args(argv)
    if args.polygons < 1:
        parser.error("--polygons must be at least 1")
    with open(args.out, "w", encoding="utf-8") as out:
        json.dump(city(args.polygons, args.seed), out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
