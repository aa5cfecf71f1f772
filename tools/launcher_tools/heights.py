"""Building heights from the properties of a footprint (GeoJSON properties, GIS attributes or
OpenStreetMap tags): `height` and `min_height` as lengths with or without a unit ("40 ft",
"12.5 m", "12,5" with a decimal comma, 12), else `building:levels` times a level height, else a
default height; every fallback that guesses says so, naming the feature."""

import math
import re
import warnings

from .errors import warn
from .textnumbers import DECIMAL

_FEET_INCHES = re.compile(r"([0-9]+(?:\.[0-9]+)?)\s*'\s*(?:([0-9]+(?:\.[0-9]+)?)\s*(?:\"|''))?")
_DECIMAL_COMMA = re.compile(r"([+-]?[0-9]+),([0-9]+)(\s*[^\s,0-9].*)?")
# A number and an optional unit name; nothing else (the units library would also evaluate
# expressions such as "12;15" or "2*3", which are no heights).
_NUMBER_UNIT = re.compile(r"(" + DECIMAL + r")\s*([A-Za-z_]+)?")
_units = None


def _registry():
    global _units
    if _units is None:
        with warnings.catch_warnings():
            # The library's own imports warn about deprecated calls they make; not the user's concern.
            warnings.simplefilter("ignore", DeprecationWarning)
            import pint
            _units = pint.UnitRegistry()
    return _units


def parse_length(value):
    """The length in metres that a property value gives, or None when it gives none. Numbers
    without a unit are metres; a unit is converted through the units library; a decimal comma
    reads as a decimal point; 12'6" is feet and inches."""
    if isinstance(value, bool) or value is None:
        return None
    if isinstance(value, (int, float)):
        metres = float(value)
    elif isinstance(value, str):
        metres = _parse_length_text(value.strip())
        if metres is None:
            return None
    else:
        return None
    return metres if math.isfinite(metres) else None


def _parse_length_text(text):
    match = _FEET_INCHES.fullmatch(text)
    if match:
        return float(match.group(1)) * 0.3048 + float(match.group(2) or 0) * 0.0254
    match = _DECIMAL_COMMA.fullmatch(text)
    if match:
        text = f"{match.group(1)}.{match.group(2)}{match.group(3) or ''}"
    match = _NUMBER_UNIT.fullmatch(text)
    if not match:
        return None
    number, unit = float(match.group(1)), match.group(2)
    if unit is None:
        return number
    try:
        quantity = _registry().Quantity(number, unit)
        if quantity.check("[length]"):
            return float(quantity.to("metre").magnitude)
    except Exception:  # the units library raises several kinds for a name it does not know
        return None
    return None


def parse_count(value):
    """A level count (a plain number, a decimal comma allowed), or None."""
    if isinstance(value, bool) or value is None:
        return None
    if isinstance(value, (int, float)):
        count = float(value)
    elif isinstance(value, str):
        text = value.strip().replace(",", ".", 1)
        try:
            count = float(text)
        except ValueError:
            return None
    else:
        return None
    return count if math.isfinite(count) else None


class HeightRules:
    """Which properties hold the heights and what to assume without them. A default height of
    None skips footprints without a height."""

    def __init__(self, height_property="height", level_height=3.0, default_height=10.0):
        self.height_property = height_property
        self.level_height = level_height
        self.default_height = default_height


def feature_heights(properties, rules, label):
    """(base, top) in metres above the ground for a footprint, or None (with a warning) when it is
    skipped."""
    properties = properties or {}
    top = _length_property(properties, rules.height_property, label)
    if top is None:
        levels = _count_property(properties, "building:levels", label)
        if levels is not None:
            top = levels * rules.level_height
    if top is None:
        if rules.default_height is None:
            warn(f"{label}: no usable {rules.height_property!r} or 'building:levels'; skipped "
                 "(--default-height gives such buildings a height)")
            return None
        top = rules.default_height
        warn(f"{label}: no usable {rules.height_property!r} or 'building:levels'; "
             f"given the default height {top:g} m (--default-height)")
    base = _length_property(properties, "min_height", label)
    if base is None:
        min_level = _count_property(properties, "building:min_level", label)
        base = min_level * rules.level_height if min_level is not None else 0.0
    if not top > base or base < 0:
        warn(f"{label}: height {top:g} m is not above the base {base:g} m; skipped")
        return None
    return base, top


def _length_property(properties, name, label):
    if name not in properties or properties[name] in (None, ""):
        return None
    value = parse_length(properties[name])
    if value is None or (value <= 0 and name != "min_height") or value < 0:
        warn(f"{label}: {name} {properties[name]!r} is not a usable length; ignored")
        return None
    return value


def _count_property(properties, name, label):
    if name not in properties or properties[name] in (None, ""):
        return None
    value = parse_count(properties[name])
    if value is None or value < 0 or (value == 0 and name == "building:levels"):
        warn(f"{label}: {name} {properties[name]!r} is not a usable level count; ignored")
        return None
    return value
