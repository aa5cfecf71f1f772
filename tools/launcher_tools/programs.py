"""Where the tools find the built programs, and which version of the source built them.

The build folder is the one given explicitly, else $LAUNCHER_DIR, else the folder of $LAUNCHER,
else this project's build/. The build writes VERSION (the source's `git describe`) beside the
programs."""

import os

PROJECT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = os.path.join(PROJECT, "tools")


def build_folder(explicit=None):
    if explicit:
        return explicit
    if os.environ.get("LAUNCHER_DIR"):
        return os.environ["LAUNCHER_DIR"]
    if os.environ.get("LAUNCHER"):
        return os.path.dirname(os.environ["LAUNCHER"])
    return os.path.join(PROJECT, "build")


def program(name, folder=None):
    """The path of a built program (launcher, extract_edges, ...)."""
    return os.path.join(build_folder(folder), name)


def launcher():
    """The simulator: $LAUNCHER, else launcher in the build folder."""
    return os.environ.get("LAUNCHER") or program("launcher")


def tool(name):
    """The path of a tool of this project (tools/NAME)."""
    return os.path.join(TOOLS, name)


def version_of(program_path):
    """The source version recorded beside a built program (its folder's VERSION), or None."""
    try:
        with open(os.path.join(os.path.dirname(os.path.abspath(program_path)), "VERSION"), encoding="utf-8") as f:
            text = f.read().strip()
    except (OSError, UnicodeDecodeError):
        return None
    return text or None
