"""The materials file of an imported scene (tmp/ID/materials.toml): each scene file's material and,
for the building polygons whose footprint names one, a material per line of buildings.txt, all as
the ITU-R P.2040 material names the physical engine knows. OpenStreetMap's building:material
(walls and floors) and roof:material (roofs) are mapped onto those names."""

from .errors import warn
from .wholefile import write_text_whole

FILE_NAME = "materials.toml"
BUILDINGS_DEFAULT = "concrete"
TERRAIN_DEFAULT = "medium_dry_ground"

# OpenStreetMap material values and the ITU-R P.2040 material that stands for each: stone and
# fibre cement are dielectrics like concrete (no stone in the table); roof tiles are fired clay
# like brick; thatch is plant fibre, nearest to wood.
OSM_MATERIALS = {
    "concrete": "concrete", "reinforced_concrete": "concrete", "cement": "concrete", "cement_block": "concrete",
    "concrete_block": "concrete", "stone": "concrete", "sandstone": "concrete", "limestone": "concrete",
    "granite": "concrete", "marble": "concrete", "slate": "concrete", "eternit": "concrete",
    "fibre_cement": "concrete",
    "brick": "brick", "bricks": "brick", "clay": "brick", "tile": "brick", "tiles": "brick", "roof_tiles": "brick",
    "glass": "glass", "mirror": "glass",
    "wood": "wood", "timber": "wood", "timber_framing": "wood", "bamboo": "wood", "thatch": "wood",
    "metal": "metal", "steel": "metal", "aluminium": "metal", "aluminum": "metal", "copper": "metal",
    "zinc": "metal", "tin": "metal", "lead": "metal", "metal_sheet": "metal", "metal_plates": "metal",
    "plaster": "plasterboard", "plasterboard": "plasterboard", "gypsum": "plasterboard",
}


def _mapped(properties, key, label):
    value = properties.get(key)
    if value in (None, ""):
        return None
    text = str(value).strip().lower().replace(" ", "_")
    name = OSM_MATERIALS.get(text)
    if name is None:
        warn(f"{label}: {key} {value!r} has no material of the table (see docs/tools.md); "
             f"the scene's {BUILDINGS_DEFAULT} is kept")
    return name


def building_materials(properties, label):
    """(walls and floors, roof): the material names a footprint's tags give, None where they give none.
    A roof without roof:material takes the building's material."""
    walls = _mapped(properties or {}, "building:material", label)
    roof = _mapped(properties or {}, "roof:material", label)
    return walls, roof if roof is not None else walls


def _ranges(line_materials):
    """(first, last, material) runs of consecutive lines with one material, in line order."""
    runs = []
    for line in sorted(line_materials):
        name = line_materials[line]
        if runs and runs[-1][1] == line - 1 and runs[-1][2] == name:
            runs[-1][1] = line
        else:
            runs.append([line, line, name])
    return runs


def materials_text(line_materials):
    """The materials file: the defaults of both scene files and the lines that have their own."""
    text = ("# Materials of the scene's polygons (ITU-R P.2040 names), written by import_scene.\n"
            f'terrain = "{TERRAIN_DEFAULT}"\n\n'
            "[buildings]\n"
            f'material = "{BUILDINGS_DEFAULT}"\n')
    runs = _ranges(line_materials)
    if runs:
        text += "\n# Lines of buildings.txt (from 1) whose footprint names a material.\n[buildings.lines]\n"
        for first, last, name in runs:
            key = str(first) if first == last else f"{first}-{last}"
            text += f'{key} = "{name}"\n'
    return text


def write_materials(path, line_materials):
    write_text_whole(path, materials_text(line_materials))
