"""Numbers in the text forms the simulator reads: the decimal pattern (optional sign, digits with
an optional decimal point, optional exponent) once for every tool, and the C library's atof."""

import re

# A decimal number as atof and formatted stream extraction read it completely.
DECIMAL = r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?"
_WHOLE = re.compile(DECIMAL + r"\Z")
_ATOF_PREFIX = re.compile(r"[ \t\n\v\f\r]*(" + DECIMAL + ")")
_ATOF_SPECIAL = re.compile(r"[ \t\n\v\f\r]*([+-]?(?:inf(?:inity)?|nan))", re.IGNORECASE)


def is_decimal(text):
    """Whether the whole text is one decimal number (no blanks, nothing after it)."""
    return _WHOLE.match(text) is not None


def atof(text):
    """The numeric prefix of the text, or 0 when it has none (decimal forms and inf/nan)."""
    match = _ATOF_PREFIX.match(text)
    if match:
        return float(match.group(1))
    match = _ATOF_SPECIAL.match(text)
    if match:
        return float(match.group(1))
    return 0.0
