"""One way for every tool to stop on bad input: one clear message on standard error, status 1."""

import os
import sys


class ToolError(Exception):
    """A failure the user caused (bad input, missing file); the tool reports it and exits 1."""


def run_main(main):
    """Runs main(argv) and turns a ToolError into one message and exit status 1."""
    name = os.path.basename(sys.argv[0])
    try:
        status = main(sys.argv[1:])
    except ToolError as error:
        print(f"{name}: error: {error}", file=sys.stderr)
        sys.exit(1)
    except KeyboardInterrupt:
        print(f"{name}: interrupted", file=sys.stderr)
        sys.exit(130)
    sys.exit(status or 0)


def warn(message):
    name = os.path.basename(sys.argv[0])
    print(f"{name}: warning: {message}", file=sys.stderr)
