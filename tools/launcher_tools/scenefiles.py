"""Polygon files as the simulator reads them (one polygon per line, values split at every single
blank, each read like the C library's atof) and as the tools write them (values separated by single
blanks, each the shortest text that reads back to the same double)."""

from .errors import ToolError
from .textnumbers import atof
from .wholefile import write_text_whole


def parse_polygon_text(text):
    """The entries of a scene file's text: one list of doubles per line, in file order."""
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()  # the line feed that ends the last line opens no entry
    entries = []
    for line in lines:
        pieces = line.split(" ")
        if pieces and pieces[-1] == "":
            pieces.pop()  # one blank at the end of a line gives nothing more
        entries.append([atof(piece) for piece in pieces])
    return entries


def read_polygon_file(path):
    try:
        with open(path, "r", encoding="utf-8", errors="replace", newline="") as stream:
            return parse_polygon_text(stream.read())
    except OSError as error:
        raise ToolError(f"cannot read polygon file {path}: {error.strerror}") from None


def format_polygon(values):
    return " ".join(repr(float(v)) for v in values)


def write_polygon_file(path, polygons):
    write_text_whole(path, "".join(format_polygon(p) + "\n" for p in polygons))


def vertices(polygon):
    """The whole vertices of a coordinate list as (x, y, z) tuples; a remainder is dropped."""
    return [tuple(polygon[3 * k:3 * k + 3]) for k in range(len(polygon) // 3)]
