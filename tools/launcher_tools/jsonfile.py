"""Reading a JSON document that the user gave: one clear message for a file that cannot be read,
is not JSON, or is not an object."""

import json

from .errors import ToolError


def read_json_object(path, label=None):
    """The JSON object in `path`; `label` names the file in the messages (default: its path)."""
    label = label or path
    try:
        with open(path, "r", encoding="utf-8") as stream:
            document = json.load(stream)
    except OSError as error:
        raise ToolError(f"cannot read {label}: {error.strerror}") from None
    except (ValueError, UnicodeDecodeError) as error:
        raise ToolError(f"{label} is not JSON: {error}") from None
    if not isinstance(document, dict):
        raise ToolError(f"{label} is not a JSON object")
    return document
